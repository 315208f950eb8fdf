// The diagnostics options and the three reports (input out of range, no rule fired, empty
// output fuzzy set), handed to the host by name as warnings or errors, or not made at all.
#pragma once

#include <cstdint>

#include "model/fis_record.h"

namespace vondrel {

// Report modes: 2 warns, 3 raises an error, anything else reports nothing.
inline constexpr uint8_t kDiagnosticWarning = 2;
inline constexpr uint8_t kDiagnosticError = 3;

// DiagnosticOptions, the options record, is defined with the core entry's records
// (boundary/core_entry.h).

// Input number k (from 1), its value x and range [lo hi].
void throwOutOfRangeDiagnostic(double k, float x, const float range[2], const DiagnosticOptions* options);
// Output number o (from 1) and its crisp value y (the range midpoint).
void throwNoRuleFiredDiagnostic(double o, float y, const DiagnosticOptions* options);
// Output number o, its n aggregated degrees mu, the defuzzification method and the crisp value y.
// Reports only for "centroid" or "bisector" when the blocked sum of mu is exactly 0.
void throwEmptyFuzzySetDiagnostic(double o, const float* mu, int32_t n, const CharArray* method, float y,
                                  const DiagnosticOptions* options);
// The same report for a caller that has formed the blocked sum `area` of the degrees already.
void throwEmptyFuzzySetDiagnosticForArea(double o, float area, const CharArray* method, float y,
                                         const DiagnosticOptions* options);

// out = the host's "%g" text of v; out = "[%g %g]" of lo and hi.
void formatValue(float v, CharArray* out);
void formatRange(float lo, float hi, CharArray* out);

}  // namespace vondrel
