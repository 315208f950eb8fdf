// The three diagnostic reports (input out of range, no rule fired, empty output fuzzy set) and
// the number formatting they use, all handed to the host through "feval".
#include "diagnostics/diagnostics.h"

#include <cstring>

#include "engine/blocked_summation.h"
#include "engine/host_values.h"
#include "host/module_context.h"

namespace vondrel {

namespace {

constexpr char kOutOfRangePath[] = "+fuzzy\\+internal\\+codegen\\private\\throwOutOfRangeDiagnostic";
constexpr char kNoRuleFiredPath[] = "+fuzzy\\+internal\\+codegen\\private\\throwNoRuleFiredDiagnostic";
constexpr char kEmptySetPath[] = "+fuzzy\\+internal\\+codegen\\private\\throwEmptyFuzzySetDiagnostic";

constexpr CallSite kOutOfRangeWarningSite = {13, 13, "throwOutOfRangeDiagnostic", kOutOfRangePath};
constexpr CallSite kOutOfRangeErrorSite = {17, 13, "throwOutOfRangeDiagnostic", kOutOfRangePath};
constexpr CallSite kNoRuleFiredWarningSite = {11, 9, "throwNoRuleFiredDiagnostic", kNoRuleFiredPath};
constexpr CallSite kNoRuleFiredErrorSite = {14, 9, "throwNoRuleFiredDiagnostic", kNoRuleFiredPath};
constexpr CallSite kEmptySetWarningSite = {14, 13, "throwEmptyFuzzySetDiagnostic", kEmptySetPath};
constexpr CallSite kEmptySetErrorSite = {18, 13, "throwEmptyFuzzySetDiagnostic", kEmptySetPath};
constexpr CallSite kSprintfSite = {52, 14, "sprintf", "strfun\\sprintf"};

// The name the host's check gives a formatted text in its messages.
constexpr ArgumentPath kFormattedTextPath = {"tmpStr", nullptr};

constexpr const char* kOptionFieldNames[] = {"DraxelDiagnostic",     "Model",       "Block",
                                             "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"};
constexpr int32_t kOptionFieldCount = 6;

constexpr char kOutOfRangeId[] = "diagEvalfis_OutOfRangeInput";
constexpr char kNoRuleFiredWarningId[] = "warnEvalfis_NoRuleFired";
constexpr char kNoRuleFiredErrorId[] = "errEvalfis_NoRuleFired";
constexpr char kEmptySetWarningId[] = "warnEvalfis_ZeroMembershipValue";
constexpr char kEmptySetErrorId[] = "errEvalfis_ZeroMembershipValue";

// The two defuzzification methods after which an empty aggregated set is reported.
constexpr char kCentroid[] = "centroid";
constexpr char kBisector[] = "bisector";

// Whether a mode makes a report at all.
bool reports(uint8_t mode) { return mode == kDiagnosticWarning || mode == kDiagnosticError; }

HostArray hostText(HostContext ctx, const char* text) {
  return hostCharRow(ctx, text, static_cast<int32_t>(std::strlen(text)));
}

HostArray hostByteScalar(HostContext ctx, uint8_t v) {
  HostArray value = hostCreateNumericMatrix(ctx, 1, 1, HostClass::UInt8);
  *static_cast<uint8_t*>(hostGetData(ctx, value)) = v;
  return value;
}

// A uint8 host array with the two extents of the byte row and a copy of its bytes.
HostArray hostByteRow(HostContext ctx, const ByteArray* bytes) {
  const int32_t dims[] = {bytes->size[0], bytes->size[1]};
  HostArray value = hostCreateNumericArray(ctx, 2, dims, HostClass::UInt8);
  const int64_t count = elementCount(bytes);
  if (count > 0) std::memcpy(hostGetData(ctx, value), bytes->data, static_cast<size_t>(count));
  return value;
}

// A new 1 x 1 host structure holding the six options, field by field in their order.
HostArray hostOptionsStructure(HostContext ctx, const DiagnosticOptions* options) {
  HostArray s = hostCreateStructMatrix(ctx, 1, 1, kOptionFieldCount, kOptionFieldNames);
  hostSetField(ctx, s, 0, kOptionFieldNames[0], hostByteScalar(ctx, options->DraxelDiagnostic));
  hostSetField(ctx, s, 0, kOptionFieldNames[1], hostByteRow(ctx, options->Model));
  hostSetField(ctx, s, 0, kOptionFieldNames[2], hostByteRow(ctx, options->Block));
  hostSetField(ctx, s, 0, kOptionFieldNames[3], hostByteScalar(ctx, options->OutOfRangeInputValue));
  hostSetField(ctx, s, 0, kOptionFieldNames[4], hostByteScalar(ctx, options->NoRuleFired));
  hostSetField(ctx, s, 0, kOptionFieldNames[5], hostByteScalar(ctx, options->EmptyOutputFuzzySet));
  return s;
}

// "throwWarning" for mode 2, "throwError" for mode 3.
const char* reportFunction(uint8_t mode) { return mode == kDiagnosticWarning ? "throwWarning" : "throwError"; }

// Hands a report to the host: "feval" with the report's inputs and no result. In error mode
// this does not return.
void makeReport(HostContext ctx, HostArray* inputs, int32_t count, const CallSite& site) {
  hostCall(ctx, 0, nullptr, count, inputs, "feval", &site);
}

// out = the host's "sprintf" of the format and the values, each passed as a 1 x 1 single. The
// result must be a char row (one row, any number of columns), else the host's check under
// "tmpStr" ends the call.
void formatNumbers(const char* format, const float* values, int32_t count, CharArray* out) {
  HostContext ctx = moduleContext();
  HostArray inputs[4];
  inputs[0] = hostText(ctx, "sprintf");
  inputs[1] = hostText(ctx, format);
  for (int32_t i = 0; i < count; ++i) inputs[2 + i] = hostSingleScalar(ctx, values[i]);
  HostArray text = nullptr;
  hostCall(ctx, 1, &text, 2 + count, inputs, "feval", &kSprintfSite);
  const int32_t bounds[] = {1, -1};
  const bool variable[] = {false, true};
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &kFormattedTextPath, text, HostClass::Char, 2, bounds, variable, dims);
  resizeArray(out, 1, dims[1]);
  if (dims[1] > 0) hostImportArray(ctx, text, out->data, sizeof(char));
  hostDestroyArray(ctx, &text);
}

// A host char row of a text that format(out) writes into a char array created in *slot and
// registered with the current scope, so that an error ending the call releases it. The array
// is released (and *slot nulled) before returning; the slot must live until the scope is left.
template <class Format>
HostArray hostFormattedText(HostContext ctx, CharArray** slot, Format format) {
  createScopedArray(slot, 2);
  format(*slot);
  HostArray value = hostCharRow(ctx, *slot);
  destroyArray(slot);
  return value;
}

HostArray hostFormattedValue(HostContext ctx, CharArray** slot, float v) {
  return hostFormattedText(ctx, slot, [v](CharArray* out) { formatValue(v, out); });
}

}  // namespace

void formatValue(float v, CharArray* out) { formatNumbers("%g", &v, 1, out); }

void formatRange(float lo, float hi, CharArray* out) {
  const float values[] = {lo, hi};
  formatNumbers("[%g %g]", values, 2, out);
}

// The report carries the input number, its range as "[%g %g]" and its value as "%g", with the
// same identifier in both modes. Like the other two it opens its own cleanup scope: the
// formatted texts' cleanup entries name slots in this function's frame, so they must not stay
// in the caller's scope after it returns.
void throwOutOfRangeDiagnostic(double k, float x, const float range[2], const DiagnosticOptions* options) {
  const uint8_t mode = options->OutOfRangeInputValue;
  if (!reports(mode)) return;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  CharArray* rangeText = nullptr;
  CharArray* valueText = nullptr;
  HostArray inputs[6];
  inputs[0] = hostText(ctx, reportFunction(mode));
  inputs[1] = hostOptionsStructure(ctx, options);
  inputs[2] = hostText(ctx, kOutOfRangeId);
  inputs[3] = hostCreateDoubleScalar(ctx, k);
  inputs[4] = hostFormattedText(ctx, &rangeText, [range](CharArray* out) { formatRange(range[0], range[1], out); });
  inputs[5] = hostFormattedValue(ctx, &valueText, x);
  makeReport(ctx, inputs, 6, mode == kDiagnosticWarning ? kOutOfRangeWarningSite : kOutOfRangeErrorSite);
  hostLeaveScope(ctx);
}

// The warning carries the output number and y as "%g"; the error only the output number.
void throwNoRuleFiredDiagnostic(double o, float y, const DiagnosticOptions* options) {
  const uint8_t mode = options->NoRuleFired;
  if (!reports(mode)) return;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  CharArray* valueText = nullptr;
  HostArray inputs[5];
  inputs[0] = hostText(ctx, reportFunction(mode));
  inputs[1] = hostOptionsStructure(ctx, options);
  if (mode == kDiagnosticWarning) {
    inputs[2] = hostText(ctx, kNoRuleFiredWarningId);
    inputs[3] = hostCreateDoubleScalar(ctx, o);
    inputs[4] = hostFormattedValue(ctx, &valueText, y);
    makeReport(ctx, inputs, 5, kNoRuleFiredWarningSite);
  } else {
    inputs[2] = hostText(ctx, kNoRuleFiredErrorId);
    inputs[3] = hostCreateDoubleScalar(ctx, o);
    makeReport(ctx, inputs, 4, kNoRuleFiredErrorSite);
  }
  hostLeaveScope(ctx);
}

// Only "centroid" and "bisector" (exact spelling) report, and only when the blocked sum of mu
// is exactly 0 (a NaN sum is not). The warning carries the method name, the output number and y
// as "%g"; the error the method name and the output number.
void throwEmptyFuzzySetDiagnostic(double o, const float* mu, int32_t n, const CharArray* method, float y,
                                  const DiagnosticOptions* options) {
  const uint8_t mode = options->EmptyOutputFuzzySet;
  if (!reports(mode)) return;
  if (!textEquals(method, kCentroid) && !textEquals(method, kBisector)) return;
  if (!(blockedSummation(mu, n) == 0.0f)) return;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  CharArray* valueText = nullptr;
  HostArray inputs[6];
  inputs[0] = hostText(ctx, reportFunction(mode));
  inputs[1] = hostOptionsStructure(ctx, options);
  if (mode == kDiagnosticWarning) {
    inputs[2] = hostText(ctx, kEmptySetWarningId);
    inputs[3] = hostCharRow(ctx, method);
    inputs[4] = hostCreateDoubleScalar(ctx, o);
    inputs[5] = hostFormattedValue(ctx, &valueText, y);
    makeReport(ctx, inputs, 6, kEmptySetWarningSite);
  } else {
    inputs[2] = hostText(ctx, kEmptySetErrorId);
    inputs[3] = hostCharRow(ctx, method);
    inputs[4] = hostCreateDoubleScalar(ctx, o);
    makeReport(ctx, inputs, 5, kEmptySetErrorSite);
  }
  hostLeaveScope(ctx);
}

}  // namespace vondrel
