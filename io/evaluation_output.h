// An evaluation written as one JSON object: its results by name and its warnings.
#pragma once

#include <iosfwd>

#include "include/vondrel/vondrel.h"

namespace vondrel::io {

// Writes an evaluation as one JSON object: each result it holds under its name in kResultNames
// (a list of rows; "ruleFiringStrengths" a flat list), then "warnings", every warning in the
// order raised as {"identifier", "message", "row"} (the row from 1, null outside the rows).
void writeEvaluationJson(std::ostream& out, const Evaluation& evaluation);

}  // namespace vondrel::io
