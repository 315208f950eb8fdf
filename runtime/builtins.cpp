// The host's built-in named functions: "invoke", "transpose", "message", "warning",
// "throwWarning", "throwError" and "sprintf", and the membership functions of its own.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "runtime/host_state.h"
#include "runtime/number_text.h"

namespace vondrel::runtime {

namespace {

using Inputs = std::span<const ValuePtr>;
using Results = std::vector<ValuePtr>;

// Widths and precisions above this are refused by "sprintf" (they would only waste memory).
constexpr int kMaxFieldWidth = 4096;

[[noreturn]] void badArgument(std::string_view function, const std::string& what) {
  throw HostError(kBadArgument, std::string(function) + ": " + what);
}

// A char input; anything else is refused.
const Value& charValue(std::string_view function, Inputs inputs, size_t k, const char* role) {
  if (k >= inputs.size()) badArgument(function, std::string("expected ") + role + ", given no input " + std::to_string(k + 1));
  if (inputs[k]->cls() != HostClass::Char)
    badArgument(function, std::string("expected ") + role + " as a char row, found " + describeValue(*inputs[k]));
  return *inputs[k];
}

// The characters of a char value, not copied.
std::string_view charView(const Value& v) { return {v.as<char>(), v.numel()}; }

// The text of a char input.
std::string charInput(std::string_view function, Inputs inputs, size_t k, const char* role) {
  return charValue(function, inputs, k, role).text();
}

// A message argument as text: a char array's characters, a number's "%g", the elements of a
// numeric array separated by spaces.
std::string argumentText(std::string_view function, const Value& v) {
  if (v.cls() == HostClass::Char) return v.text();
  if (v.isStruct()) badArgument(function, "a message argument must be text or numbers, found " + describeValue(v));
  std::string text;
  for (size_t i = 0; i < v.numel(); ++i) {
    if (i > 0) text += ' ';
    text += formatNumber(elementAsDouble(v, i));
  }
  return text;
}

std::vector<std::string> argumentTexts(std::string_view function, Inputs inputs) {
  std::vector<std::string> texts;
  for (const ValuePtr& v : inputs) texts.push_back(argumentText(function, *v));
  return texts;
}

// A diagnostic report's inputs start with the options structure and the short identifier.
void checkDiagnosticReport(std::string_view function, Inputs inputs) {
  if (inputs.empty() || !inputs[0]->isStruct())
    badArgument(function, "expected the diagnostics options structure first");
  charValue(function, inputs, 1, "a diagnostic identifier");
}

// A message value: a 1x1 structure with the identifier and the catalogue's text.
ValuePtr messageValue(const std::string& identifier, const std::string& text) {
  ValuePtr m = Value::structure({1, 1}, {"identifier", "text"});
  m->setField(0, "identifier", Value::charRow(identifier));
  m->setField(0, "text", Value::charRow(text));
  return m;
}

Results invoke(int nOut, Inputs inputs) {
  const std::string name = charInput("invoke", inputs, 0, "the name of a function");
  return Host::instance().call(name, nOut, inputs.subspan(1));
}

Results transpose(int, Inputs inputs) {
  if (inputs.size() != 1) badArgument("transpose", "expected one input, given " + std::to_string(inputs.size()));
  const Value& in = *inputs[0];
  if (in.isStruct() || in.dims().size() != 2)
    badArgument("transpose", "expected a 2-D numeric, char or logical array, found " + describeValue(in));
  const int32_t rows = in.dims()[0];
  const int32_t cols = in.dims()[1];
  ValuePtr out = Value::make(in.cls(), {cols, rows});
  out->setComplex(in.isComplex());
  const size_t bytes = elementBytes(in.cls());
  const auto* src = static_cast<const unsigned char*>(in.data());
  auto* dst = static_cast<unsigned char*>(out->data());
  for (int32_t j = 0; j < cols; ++j)
    for (int32_t i = 0; i < rows; ++i)
      std::memcpy(dst + (static_cast<size_t>(j) + static_cast<size_t>(i) * cols) * bytes,
                  src + (static_cast<size_t>(i) + static_cast<size_t>(j) * rows) * bytes, bytes);
  return {out};
}

Results message(int, Inputs inputs) {
  const std::string identifier = charInput("message", inputs, 0, "a message identifier");
  return {messageValue(identifier, catalogueMessage(identifier, argumentTexts("message", inputs.subspan(1))))};
}

// "warning" takes a message value, or an identifier followed by the message's arguments.
Results warning(int, Inputs inputs) {
  if (!inputs.empty() && inputs[0]->isStruct()) {
    const Value& m = *inputs[0];
    ValuePtr identifier = m.field(0, "identifier");
    ValuePtr text = m.field(0, "text");
    if (inputs.size() != 1 || m.numel() != 1 || !identifier || !text || identifier->cls() != HostClass::Char ||
        text->cls() != HostClass::Char)
      badArgument("warning", "expected one message value with an identifier and a text");
    Host::instance().raiseWarning({identifier->text(), text->text()});
    return {};
  }
  const Value& identifier = charValue("warning", inputs, 0, "a message value or a message identifier");
  Host::instance().raiseReport("warning", "", charView(identifier), inputs.subspan(1));
  return {};
}

// The full identifier and the texts of a diagnostic report: options structure, short
// identifier, then the report's arguments. The options are not interpreted.
std::pair<std::string, std::vector<std::string>> diagnosticReport(std::string_view function, Inputs inputs) {
  checkDiagnosticReport(function, inputs);
  return {kDiagnosticPrefix + inputs[1]->text(), argumentTexts(function, inputs.subspan(2))};
}

// The warning is kept as its identifier and arguments: the catalogue forms its text only when
// someone reads it, which a summary of many warnings mostly does not.
Results throwWarning(int, Inputs inputs) {
  checkDiagnosticReport("throwWarning", inputs);
  Host::instance().raiseReport("throwWarning", kDiagnosticPrefix, charView(*inputs[1]), inputs.subspan(2));
  return {};
}

Results throwError(int, Inputs inputs) {
  auto [identifier, texts] = diagnosticReport("throwError", inputs);
  std::string text = catalogueErrorMessage(identifier, texts);
  raiseError(std::move(identifier), std::move(text));
}

[[noreturn]] void badFormat(const std::string& what) { throw HostError(kBadFormat, "sprintf: " + what); }

// snprintf of one conversion into a string.
template <class T>
std::string printOne(const std::string& directive, T value) {
  const int n = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (n < 0) badFormat("cannot format with '" + directive + "'");
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), directive.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Reads a decimal field (width or precision) at fmt[j...]; refuses one above kMaxFieldWidth.
void readField(const std::string& fmt, size_t& j, std::string& directive) {
  int value = 0;
  while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
    value = value * 10 + (fmt[j] - '0');
    if (value > kMaxFieldWidth) badFormat("a width or precision above " + std::to_string(kMaxFieldWidth));
    directive += fmt[j++];
  }
}

// The formats the diagnostic reports use ("%g", "[%g %g]") and the like: literal text, "%%"
// and plain "%g" conversions of single or double values, exactly as many values as conversions.
// Their text is formed here without snprintf (formatG gives its "%g" to the bit); null for any
// other format or values, which the general path formats or refuses.
ValuePtr plainSprintf(Inputs inputs) {
  if (inputs.empty() || inputs[0]->cls() != HostClass::Char) return nullptr;
  const std::string_view fmt = charView(*inputs[0]);
  size_t conversions = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (i + 1 >= fmt.size() || (fmt[i + 1] != 'g' && fmt[i + 1] != '%')) return nullptr;
    conversions += fmt[i + 1] == 'g' ? 1 : 0;
    ++i;
  }
  size_t values = 0;
  for (const ValuePtr& v : inputs.subspan(1)) {
    if (v->cls() != HostClass::Single && v->cls() != HostClass::Double) return nullptr;
    values += v->numel();
  }
  if (values != conversions) return nullptr;
  // Room for the text on the stack in the common case.
  constexpr size_t kStackText = 256;
  char stackText[kStackText];
  std::string heapText;
  char* out = stackText;
  if (fmt.size() + conversions * kMaxNumberText > kStackText) {
    heapText.resize(fmt.size() + conversions * kMaxNumberText);
    out = heapText.data();
  }
  size_t n = 0;
  size_t input = 1;
  size_t element = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out[n++] = fmt[i];
      continue;
    }
    ++i;
    if (fmt[i] == '%') {
      out[n++] = '%';
      continue;
    }
    while (element >= inputs[input]->numel()) {
      ++input;
      element = 0;
    }
    const Value& v = *inputs[input];
    const double x = v.cls() == HostClass::Single ? static_cast<double>(v.as<float>()[element]) : v.as<double>()[element];
    ++element;
    n += formatG(x, out + n);
  }
  return Value::charRow(std::string_view(out, n));
}

// %g, %f, %e (with flags, width and precision), %d and %%; every value is a double. %d of a
// value that is not a whole number prints it as %e, as the host does.
Results sprintfFunction(int, Inputs inputs) {
  if (ValuePtr plain = plainSprintf(inputs)) return {std::move(plain)};
  const std::string fmt = charInput("sprintf", inputs, 0, "a format");
  std::vector<double> values;
  for (const ValuePtr& v : inputs.subspan(1)) {
    if (v->isStruct()) badFormat("cannot format " + describeValue(*v));
    for (size_t i = 0; i < v->numel(); ++i) values.push_back(elementAsDouble(*v, i));
  }
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::string directive = "%";
    size_t j = i + 1;
    bool alternate = false;
    while (j < fmt.size() && std::strchr("-+ #0", fmt[j]) != nullptr) {
      alternate = alternate || fmt[j] == '#';
      directive += fmt[j++];
    }
    readField(fmt, j, directive);
    if (j < fmt.size() && fmt[j] == '.') {
      directive += fmt[j++];
      readField(fmt, j, directive);
    }
    if (j >= fmt.size()) badFormat("the format ends inside a conversion");
    const char conversion = fmt[j];
    if (std::strchr("gfed", conversion) == nullptr)
      badFormat(std::string("conversion '%") + conversion + "' is not supported; use %g, %f, %e, %d or %%");
    if (used >= values.size())
      badFormat("the format asks for more values than the " + std::to_string(values.size()) + " given");
    const double v = values[used++];
    if (conversion == 'd' && std::trunc(v) == v && std::fabs(v) < 9.2e18) {
      if (alternate) badFormat("the flag '#' does not apply to %d");
      out += printOne(directive + "lld", static_cast<long long>(v));
    } else {
      out += printOne(directive + (conversion == 'd' ? 'e' : conversion), v);
    }
    i = j;
  }
  if (used < values.size())
    badFormat(std::to_string(values.size()) + " values given; the format uses " + std::to_string(used));
  return {Value::charRow(out)};
}

}  // namespace

void registerBuiltIns(Host& host) {
  host.registerFunction("invoke", invoke);
  host.registerFunction("transpose", transpose);
  host.registerFunction("message", message);
  host.registerFunction("warning", warning);
  host.registerFunction("throwWarning", throwWarning);
  host.registerFunction("throwError", throwError);
  host.registerFunction("sprintf", sprintfFunction);
  registerMembershipFunctions(host);
}

}  // namespace vondrel::runtime
