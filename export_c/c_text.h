// C source text: float constants as hexadecimal literals, identifiers, comments and string
// literals that carry any name safely, and a rule as the words a reader expects.
#pragma once

#include <string>
#include <string_view>

#include <vondrel/vondrel.h>

namespace vondrel::exportc {

// A C expression of type float with exactly the value v: a hexadecimal literal ("0x1.8p+1f",
// "-0x0p+0f"), or for the values without one the macros `prefix`INF and `prefix`NAN, which
// the generated file defines from FLT_MAX.
std::string floatLiteral(float v, std::string_view prefix);
// Whether `v` needs the INF or NAN macro.
bool needsSpecialMacro(float v);

// The shortest decimal text that reads back to v ("0.5", "1e-07", "NaN", "Inf"), for comments.
std::string decimalText(float v);

// Whether `name` is an identifier C99 accepts in every compiler: an ASCII letter or underscore,
// then letters, digits or underscores.
bool isIdentifier(std::string_view name);

// `text` fit for the inside of a /* */ comment on one line: printable ASCII as it is, "*/"
// broken apart, every other byte as \xNN.
std::string commentText(std::string_view text);

// `text` as a C string literal, quotes included: printable ASCII as it is except the quote, the
// backslash and the question mark (no trigraph can form), every other byte as a three-digit
// octal escape.
std::string stringLiteral(std::string_view text);

// The name a reader knows a variable or term by: its own, or "input2", "mf3" for an unnamed one.
std::string inputName(const SystemDescription& d, size_t k);
std::string outputName(const SystemDescription& d, size_t o);
std::string termName(const VariableDescription& v, size_t j);

// Rule r in words: "if service is poor or food is not rancid then tip is cheap with 0.5".
std::string ruleText(const SystemDescription& d, size_t r);

}  // namespace vondrel::exportc
