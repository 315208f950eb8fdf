// Temporary stand-ins until the diagnostic reports land.
#include "diagnostics/diagnostics.h"

#include "host/not_built_yet.h"

namespace vondrel {

void throwOutOfRangeDiagnostic(double, float, const float[2], const DiagnosticOptions*) { raiseNotBuilt("diagnostics"); }
void throwNoRuleFiredDiagnostic(double, float, const DiagnosticOptions*) { raiseNotBuilt("diagnostics"); }
void throwEmptyFuzzySetDiagnostic(double, const float*, int32_t, const CharArray*, float, const DiagnosticOptions*) {
  raiseNotBuilt("diagnostics");
}
void formatValue(float, CharArray*) { raiseNotBuilt("diagnostics"); }
void formatRange(float, float, CharArray*) { raiseNotBuilt("diagnostics"); }

}  // namespace vondrel
