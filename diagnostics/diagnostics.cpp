// The three diagnostic reports (input out of range, no rule fired, empty output fuzzy set) and
// the number formatting they use, all handed to the host through "invoke".
#include "diagnostics/diagnostics.h"


#include "model/blocked_summation.h"
#include "model/host_values.h"
#include "boundary/module_context.h"

namespace vondrel {

namespace {

constexpr char kOutOfRangePath[] = "vondrel\\core\\diagnostics\\throwOutOfRangeDiagnostic";
constexpr char kNoRuleFiredPath[] = "vondrel\\core\\diagnostics\\throwNoRuleFiredDiagnostic";
constexpr char kEmptySetPath[] = "vondrel\\core\\diagnostics\\throwEmptyFuzzySetDiagnostic";

constexpr CallSite kSprintfSite = {52, 14, "sprintf", "text\\sprintf"};

// The name the host's check gives a formatted text in its messages.
constexpr ArgumentPath kFormattedTextPath = {"tmpStr", nullptr};

constexpr const char* kOptionFieldNames[] = {"DraxelDiagnostic",     "Model",       "Block",
                                             "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"};
constexpr int32_t kOptionFieldCount = 6;

// The identifier and the call site of each mode of one report.
struct ReportKind {
  const char* warningId;
  const char* errorId;
  CallSite warningSite;
  CallSite errorSite;
};

constexpr ReportKind kOutOfRange = {"diagVondrel_OutOfRangeInput", "diagVondrel_OutOfRangeInput",
                                    {13, 13, "throwOutOfRangeDiagnostic", kOutOfRangePath},
                                    {17, 13, "throwOutOfRangeDiagnostic", kOutOfRangePath}};
constexpr ReportKind kNoRuleFired = {"warnVondrel_NoRuleFired", "errVondrel_NoRuleFired",
                                     {11, 9, "throwNoRuleFiredDiagnostic", kNoRuleFiredPath},
                                     {14, 9, "throwNoRuleFiredDiagnostic", kNoRuleFiredPath}};
constexpr ReportKind kEmptySet = {"warnVondrel_ZeroMembershipValue", "errVondrel_ZeroMembershipValue",
                                  {14, 13, "throwEmptyFuzzySetDiagnostic", kEmptySetPath},
                                  {18, 13, "throwEmptyFuzzySetDiagnostic", kEmptySetPath}};

// The two defuzzification methods after which an empty aggregated set is reported.
constexpr char kCentroid[] = "centroid";
constexpr char kBisector[] = "bisector";

// Whether a mode makes a report at all.
bool reports(uint8_t mode) { return mode == kDiagnosticWarning || mode == kDiagnosticError; }

// Whether an empty aggregated set is reported after the defuzzification method `method`.
bool reportsEmptySets(const CharArray* method) { return textEquals(method, kCentroid) || textEquals(method, kBisector); }

HostArray hostText(HostContext ctx, const char* text) {
  return hostCharRow(ctx, text, static_cast<int32_t>(std::strlen(text)));
}

HostArray hostByteScalar(HostContext ctx, uint8_t v) {
  HostArray value = hostCreateNumericMatrix(ctx, 1, 1, HostClass::UInt8);
  *static_cast<uint8_t*>(hostGetData(ctx, value)) = v;
  return value;
}

// A new 1 x 1 host structure holding the six options, field by field in their order.
HostArray hostOptionsStructure(HostContext ctx, const DiagnosticOptions* options) {
  HostArray s = hostCreateStructMatrix(ctx, 1, 1, kOptionFieldCount, kOptionFieldNames);
  hostSetField(ctx, s, 0, kOptionFieldNames[0], hostByteScalar(ctx, options->DraxelDiagnostic));
  hostSetField(ctx, s, 0, kOptionFieldNames[1], hostArrayCopy(ctx, options->Model, HostClass::UInt8));
  hostSetField(ctx, s, 0, kOptionFieldNames[2], hostArrayCopy(ctx, options->Block, HostClass::UInt8));
  hostSetField(ctx, s, 0, kOptionFieldNames[3], hostByteScalar(ctx, options->OutOfRangeInputValue));
  hostSetField(ctx, s, 0, kOptionFieldNames[4], hostByteScalar(ctx, options->NoRuleFired));
  hostSetField(ctx, s, 0, kOptionFieldNames[5], hostByteScalar(ctx, options->EmptyOutputFuzzySet));
  return s;
}

// out = the host's "sprintf" of the format and the values, each passed as a 1 x 1 single. The
// result must be a char row (one row, any number of columns), else the host's check under
// "tmpStr" ends the call.
void formatNumbers(HostContext ctx, const char* format, const float* values, int32_t count, CharArray* out) {
  HostArray inputs[4];
  inputs[0] = hostText(ctx, "sprintf");
  inputs[1] = hostText(ctx, format);
  for (int32_t i = 0; i < count; ++i) inputs[2 + i] = hostSingleScalar(ctx, values[i]);
  HostArray text = nullptr;
  hostCall(ctx, 1, &text, 2 + count, inputs, "invoke", &kSprintfSite);
  const int32_t bounds[] = {1, -1};
  const bool variable[] = {false, true};
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &kFormattedTextPath, text, HostClass::Char, 2, bounds, variable, dims);
  resizeArray(out, 1, dims[1]);
  if (dims[1] > 0) hostImportArray(ctx, text, out->data, sizeof(char));
  hostDestroyArray(ctx, &text);
}

// A char array for one formatted text whose record and extents live in the report's frame; only
// its characters come from the host's memory. Registered with the report's scope by its slot,
// so an error ending the call (a failing "sprintf", a refused result) frees the characters while
// the frame is still alive; the cleanup ignores the slot once the text was released.
struct ReportText {
  CharArray array;
  int32_t size[2];
  CharArray* slot;

  // Frees the characters of the text that `slot` (a CharArray** to a ReportText's array) names,
  // and nulls it; a null slot is skipped.
  static void release(HostContext ctx, CharArray** text) {
    if (*text == nullptr) return;
    if ((*text)->ownsData && (*text)->data != nullptr) hostFree(ctx, (*text)->data);
    (*text)->data = nullptr;
    *text = nullptr;
  }
  static void release(void* slot) { release(moduleContext(), static_cast<CharArray**>(slot)); }
  // An empty 1 x 0 char array, registered with the current scope.
  void open(HostContext ctx) {
    size[0] = 0;
    size[1] = 0;
    array = CharArray{nullptr, size, 0, 2, true};
    slot = &array;
    hostPushCleanup(ctx, &slot, static_cast<void (*)(void*)>(&ReportText::release));
  }
};

// The inputs of one report after its function name, options structure and identifier, and the
// char arrays that receive its formatted texts. The texts are registered with the report's
// scope, so an error ending the call releases them; their slots live here until it is left.
struct ReportInputs {
  HostContext ctx;
  HostArray values[6];
  int32_t count;
  ReportText texts[2];
  int32_t textCount;

  void add(HostArray value) { values[count++] = value; }
  // Adds the text that format(out) writes, as a host char row; its characters are released
  // once the row is made.
  template <class Format>
  void addFormatted(Format format) {
    ReportText& text = texts[textCount++];
    text.open(ctx);
    format(text.slot);
    add(hostCharRow(ctx, text.slot));
    ReportText::release(ctx, &text.slot);
  }
  void addValueText(float v) {
    addFormatted([this, v](CharArray* out) { formatNumbers(ctx, "%g", &v, 1, out); });
  }
  void addRangeText(const float range[2]) {
    addFormatted([this, range](CharArray* out) { formatNumbers(ctx, "[%g %g]", range, 2, out); });
  }
};

// Hands a report to the host in a cleanup scope of its own: "invoke" with "throwWarning" (mode 2)
// or "throwError" (mode 3), the options structure, the mode's identifier and what
// addArguments(inputs) adds, from the mode's call site. In error mode this does not return.
template <class Arguments>
void makeReport(uint8_t mode, const ReportKind& kind, const DiagnosticOptions* options, Arguments addArguments) {
  const bool warning = mode == kDiagnosticWarning;
  ReportInputs in{moduleContext(), {}, 0, {}, 0};
  hostEnterScope(in.ctx);
  in.add(hostText(in.ctx, warning ? "throwWarning" : "throwError"));
  in.add(hostOptionsStructure(in.ctx, options));
  in.add(hostText(in.ctx, warning ? kind.warningId : kind.errorId));
  addArguments(in);
  hostCall(in.ctx, 0, nullptr, in.count, in.values, "invoke", warning ? &kind.warningSite : &kind.errorSite);
  hostLeaveScope(in.ctx);
}

}  // namespace

void formatValue(float v, CharArray* out) { formatNumbers(moduleContext(), "%g", &v, 1, out); }

void formatRange(float lo, float hi, CharArray* out) {
  const float values[] = {lo, hi};
  formatNumbers(moduleContext(), "[%g %g]", values, 2, out);
}

// The report carries the input number, its range as "[%g %g]" and its value as "%g", with the
// same identifier in both modes. Like the other two it has its own cleanup scope, so the
// formatted texts' cleanup entries do not stay in the caller's scope after it returns.
void throwOutOfRangeDiagnostic(double k, float x, const float range[2], const DiagnosticOptions* options) {
  const uint8_t mode = options->OutOfRangeInputValue;
  if (!reports(mode)) return;
  makeReport(mode, kOutOfRange, options, [&](ReportInputs& in) {
    in.add(hostCreateDoubleScalar(in.ctx, k));
    in.addRangeText(range);
    in.addValueText(x);
  });
}

// The warning carries the output number and y as "%g"; the error only the output number.
void throwNoRuleFiredDiagnostic(double o, float y, const DiagnosticOptions* options) {
  const uint8_t mode = options->NoRuleFired;
  if (!reports(mode)) return;
  makeReport(mode, kNoRuleFired, options, [&](ReportInputs& in) {
    in.add(hostCreateDoubleScalar(in.ctx, o));
    if (mode == kDiagnosticWarning) in.addValueText(y);
  });
}

// Only "centroid" and "bisector" (exact spelling) report, and only when the blocked sum of mu
// is exactly 0 (a NaN sum is not). The warning carries the method name, the output number and y
// as "%g"; the error the method name and the output number. A silent mode forms no sum.
void throwEmptyFuzzySetDiagnostic(double o, const float* mu, int32_t n, const CharArray* method, float y,
                                  const DiagnosticOptions* options) {
  if (!reports(options->EmptyOutputFuzzySet) || !reportsEmptySets(method)) return;
  throwEmptyFuzzySetDiagnosticForArea(o, blockedSummation(mu, n), method, y, options);
}

void throwEmptyFuzzySetDiagnosticForArea(double o, float area, const CharArray* method, float y,
                                         const DiagnosticOptions* options) {
  const uint8_t mode = options->EmptyOutputFuzzySet;
  if (!reports(mode) || !reportsEmptySets(method)) return;
  if (!(area == 0.0f)) return;
  makeReport(mode, kEmptySet, options, [&](ReportInputs& in) {
    in.add(hostCharRow(in.ctx, method));
    in.add(hostCreateDoubleScalar(in.ctx, o));
    if (mode == kDiagnosticWarning) in.addValueText(y);
  });
}

}  // namespace vondrel
