// The host's built-in named functions: "invoke", "transpose", "message", "warning",
// "throwWarning", "throwError" and "sprintf".
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "runtime/host_state.h"

namespace vondrel::runtime {

namespace {

using Inputs = std::span<const ValuePtr>;
using Results = std::vector<ValuePtr>;

// Widths and precisions above this are refused by "sprintf" (they would only waste memory).
constexpr int kMaxFieldWidth = 4096;

[[noreturn]] void badArgument(std::string_view function, const std::string& what) {
  throw HostError(kBadArgument, std::string(function) + ": " + what);
}

// The text of a char input; anything else is refused.
std::string charInput(std::string_view function, Inputs inputs, size_t k, const char* role) {
  if (k >= inputs.size()) badArgument(function, std::string("expected ") + role + ", given no input " + std::to_string(k + 1));
  if (inputs[k]->cls() != HostClass::Char)
    badArgument(function, std::string("expected ") + role + " as a char row, found " + describeValue(*inputs[k]));
  return inputs[k]->text();
}

// "%g" of a double: std::to_chars with the general format and precision 6 is defined as
// printf's "%.6g", which "%g" is, without printf's parsing of its format (the diagnostic
// reports format every value they carry).
std::string formatNumber(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
  if (error != std::errc()) {
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  return std::string(text, end);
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
  const std::string identifier = charInput("warning", inputs, 0, "a message value or a message identifier");
  Host::instance().raiseWarning({identifier, catalogueMessage(identifier, argumentTexts("warning", inputs.subspan(1)))});
  return {};
}

// The full identifier and the texts of a diagnostic report: options structure, short
// identifier, then the report's arguments. The options are not interpreted.
std::pair<std::string, std::vector<std::string>> diagnosticReport(std::string_view function, Inputs inputs) {
  if (inputs.empty() || !inputs[0]->isStruct())
    badArgument(function, "expected the diagnostics options structure first");
  const std::string shortId = charInput(function, inputs, 1, "a diagnostic identifier");
  return {kDiagnosticPrefix + shortId, argumentTexts(function, inputs.subspan(2))};
}

Results throwWarning(int, Inputs inputs) {
  auto [identifier, texts] = diagnosticReport("throwWarning", inputs);
  Host::instance().raiseWarning({identifier, catalogueMessage(identifier, texts)});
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
  if constexpr (std::is_same_v<T, double>) {
    if (directive == "%g") return formatNumber(value);
  }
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

// %g, %f, %e (with flags, width and precision), %d and %%; every value is a double. %d of a
// value that is not a whole number prints it as %e, as the host does.
Results sprintfFunction(int, Inputs inputs) {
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
}

}  // namespace vondrel::runtime
