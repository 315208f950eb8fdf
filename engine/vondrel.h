// The core entry: evaluates a fuzzy inference system for a batch of input rows and fills the six
// results (crisp outputs and the last row's intermediate results).
#pragma once

#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "boundary/export.h"

namespace vondrel {

// The core entry, exported with C linkage as "vondrel". inputs: numRows x c single matrix
// (c >= number of inputs). The six results are supplied empty by the caller and sized and
// filled here. Raises host errors; never returns one.
extern "C" VONDREL_EXPORT void vondrel(const SingleArray* inputs, const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                        double numSamples, SingleArray* crispOutputs, SingleArray* fuzzifiedInputs,
                        SingleArray* ruleOutputs, SingleArray* aggregatedOutputs, SingleArray* ruleFiringStrengths,
                        SingleArray* ruleOutputLevels);

// The prepared call's entries, exported with C linkage (boundary/core_entry.h says what each
// does): the preparation the core entry makes before its first row, kept; a run of it on one
// block of rows; its release.
extern "C" VONDREL_EXPORT CorePreparedCall* vondrel_prepare(const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                                                            double numSamples, int32_t numColumns);
extern "C" VONDREL_EXPORT void vondrel_run_prepared(CorePreparedCall* prepared, const CoreBlock* block);
extern "C" VONDREL_EXPORT void vondrel_release_prepared(CorePreparedCall* prepared);

// Refuses, with a host error naming the place, what the data model excludes before any row is
// evaluated: missing inputs, short antecedents or consequents, out-of-range indices, short
// parameter rows, too few input columns, a bad sample count.
void validateFuzzySystem(const SingleArray* inputs, const FuzzySystem* fis, double numSamples);

}  // namespace vondrel
