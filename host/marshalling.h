// Conversions between host values and the module's arrays and records: the checked imports of
// the gateway's arguments and the exports of its results.
#pragma once

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "boundary/host_runtime.h"

namespace vondrel {

// Every import consumes the handle it is given: it checks an alias of it against the class and
// size named, copies the elements once into the module's array (which it resizes), and releases
// the alias and the handle before it returns. A failed check raises the host's error naming the
// value by `path`; nothing is copied then.

// 1 x n char, single and uint8 rows; the array becomes 1 x n (a 0 x 0 value the host lets pass
// as a row gives 1 x 0).
void importCharRow(HostArray handle, const ArgumentPath* path, CharArray* array);
void importSingleRow(HostArray handle, const ArgumentPath* path, SingleArray* array);
void importByteRow(HostArray handle, const ArgumentPath* path, ByteArray* array);
// A one-dimensional single vector of any length; the array becomes one-dimensional with n elements.
void importSingleVector(HostArray handle, const ArgumentPath* path, SingleArray* array);
// Real scalars of the named class.
float importSingleScalar(HostArray handle, const ArgumentPath* path);
double importDoubleScalar(HostArray handle, const ArgumentPath* path);
uint8_t importByteScalar(HostArray handle, const ArgumentPath* path);

// The fuzzy inference system: a 1 x 1 structure with the ten fields of FuzzySystem in order, its
// texts, its inputs and outputs element by element and its rules. The record was made by
// createFuzzySystem; every element array created here hangs from it, so the record's cleanup
// releases whatever was imported before a failing check.
void importFuzzySystem(HostArray handle, const ArgumentPath* path, FuzzySystem* fis);
// A 1 x n structure array of variables ("name", "range", "mf") or of rules ("antecedent",
// "consequent", "weight", "connection") into a record array of n elements.
void importVariables(HostArray handle, const ArgumentPath* path, VariableArray* variables);
void importRules(HostArray handle, const ArgumentPath* path, RuleArray* rules);
// The diagnostics options: a 1 x 1 structure with the six fields of DiagnosticOptions in order;
// Model and Block must already be arrays.
void importDiagnostics(HostArray handle, const ArgumentPath* path, DiagnosticOptions* options);

// New host arrays holding a copy of the array's elements, with its two extents ("single" and
// "uint8").
HostArray exportSingleRow(const SingleArray* array);
HostArray exportByteRow(const ByteArray* array);
// A new "single" host array that takes over the array's buffer: the array's ownsData is cleared,
// so releasing the array afterwards frees only the array itself. A one-dimensional array of n
// elements reaches the host as an n x 1 column.
HostArray exportSingleArray(SingleArray* array);

}  // namespace vondrel
