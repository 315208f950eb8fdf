// A small C++ tokenizer and the scan of its tokens for host calls by name, names handed to the
// host and C library math routines, each with its enclosing function.
#include "tools/build_properties/source_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace vondrel::build {

namespace {

struct Token {
  enum Kind { Identifier, String, Number, Punctuation } kind;
  std::string text;  // for a string literal: its characters without quotes
  int32_t line;
};

bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits source text into tokens; comments, preprocessor lines and character literals vanish.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  int32_t line = 1;
  bool lineStart = true;  // only blanks since the last newline
  size_t i = 0;
  auto newline = [&] {
    ++line;
    lineStart = true;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      newline();
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#' && lineStart) {  // a directive runs to the end of the line, with continuations
      while (i < s.size() && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
          ++line;
          ++i;
        }
        ++i;
      }
      continue;
    }
    lineStart = false;
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      i += 2;
      while (i < s.size() && s.compare(i, 2, "*/") != 0) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      i = std::min(s.size(), i + 2);
      continue;
    }
    if (isIdentifierStart(c)) {
      const size_t start = i;
      while (i < s.size() && isIdentifierChar(s[i])) ++i;
      std::string word(s.substr(start, i - start));
      // A raw string literal: R"delimiter( ... )delimiter", with an optional encoding prefix.
      if (!word.empty() && word.back() == 'R' && i < s.size() && s[i] == '"') {
        const size_t open = s.find('(', i);
        if (open == std::string_view::npos) break;
        std::string close(1, ')');
        close.append(s.substr(i + 1, open - i - 1)).push_back('"');
        const size_t end = s.find(close, open);
        const size_t stop = end == std::string_view::npos ? s.size() : end;
        const int32_t startLine = line;
        for (size_t k = i; k < stop; ++k) line += s[k] == '\n';
        tokens.push_back({Token::String, std::string(s.substr(open + 1, stop - open - 1)), startLine});
        i = std::min(s.size(), stop + close.size());
        continue;
      }
      tokens.push_back({Token::Identifier, std::move(word), line});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      const size_t start = i;
      while (i < s.size()) {
        const char d = s[i];
        if (isIdentifierChar(d) || d == '.' || d == '\'') {
          ++i;
        } else if ((d == '+' || d == '-') && std::strchr("eEpP", s[i - 1]) != nullptr) {
          ++i;
        } else {
          break;
        }
      }
      tokens.push_back({Token::Number, std::string(s.substr(start, i - start)), line});
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string text;
      ++i;
      while (i < s.size() && s[i] != c && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          text.push_back(s[i + 1]);  // escapes kept as their second character; names hold none
          i += 2;
        } else {
          text.push_back(s[i++]);
        }
      }
      ++i;
      if (c == '"') tokens.push_back({Token::String, std::move(text), line});
      continue;
    }
    if (s.compare(i, 2, "::") == 0 || s.compare(i, 2, "->") == 0) {
      tokens.push_back({Token::Punctuation, std::string(s.substr(i, 2)), line});
      i += 2;
      continue;
    }
    tokens.push_back({Token::Punctuation, std::string(1, c), line});
    ++i;
  }
  return tokens;
}

struct MathRoutine {
  std::string_view name;
  std::string_view dominantType;
  std::string_view symbol;
  int32_t arity;
};

// The C library math routines the module may call, as std:: overloads or by their C names. The
// class is the one the module's arithmetic gives the routine; empty where both occur.
constexpr MathRoutine kStdMath[] = {
    {"exp", "single", "expf", 1},  {"pow", "single", "powf", 2},     {"fmin", "single", "fminf", 2},
    {"fmax", "single", "fmaxf", 2}, {"isnan", "single", "isnan", 1},  {"floor", "double", "floor", 1},
    {"ceil", "double", "ceil", 1}, {"isinf", "double", "isinf", 1},  {"fabs", "", "fabs", 1},
    {"abs", "", "fabs", 1},        {"sqrt", "", "sqrt", 1},          {"log", "", "log", 1},
    {"trunc", "", "trunc", 1}};
constexpr MathRoutine kCMath[] = {{"expf", "single", "expf", 1},
                                  {"powf", "single", "powf", 2},
                                  {"fminf", "single", "fminf", 2},
                                  {"fabsf", "single", "fabsf", 1}};

// The module's own routines, which resolve to the header that holds them.
constexpr MathRoutine kOwnMath[] = {{"vondrel_expf", "single", "numerics/exact_math.h:vondrel_expf", 1},
                                    {"vondrel_powf", "single", "numerics/exact_math.h:vondrel_powf", 2}};

const MathRoutine* findRoutine(const auto& table, const std::string& name) {
  for (const MathRoutine& r : table) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

bool isHostFunctionName(const std::string& text) {
  return std::find(std::begin(kHostFunctionNames), std::end(kHostFunctionNames), text) != std::end(kHostFunctionNames);
}

bool is(const std::vector<Token>& t, size_t i, std::string_view text) {
  return i < t.size() && t[i].kind == Token::Punctuation && t[i].text == text;
}

// Index of the bracket that closes the one at `open`, or t.size() when it never closes.
size_t matchingClose(const std::vector<Token>& t, size_t open) {
  const std::string opener = t[open].text;
  const std::string closer = opener == "(" ? ")" : opener == "[" ? "]" : "}";
  int depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    if (is(t, i, opener)) ++depth;
    if (is(t, i, closer) && --depth == 0) return i;
  }
  return t.size();
}

// Index of the bracket that opens the one at `close`, or t.size() when none does.
size_t matchingOpen(const std::vector<Token>& t, size_t close) {
  const std::string closer = t[close].text;
  const std::string opener = closer == ")" ? "(" : closer == "]" ? "[" : "{";
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (is(t, i, closer)) ++depth;
    if (is(t, i, opener) && --depth == 0) return i;
  }
  return t.size();
}

// The name of the function whose body the brace at `brace` opens, or empty when it opens
// something else (a namespace, a record, a lambda, a statement block, an initialiser).
std::string functionNameAt(const std::vector<Token>& t, size_t brace) {
  static const std::set<std::string> qualifiers = {"const", "noexcept", "override", "final", "mutable"};
  static const std::set<std::string> statements = {"if", "for", "while", "switch", "catch", "return", "sizeof",
                                                   "decltype", "alignof", "noexcept"};
  size_t i = brace;
  while (i > 0 && t[i - 1].kind == Token::Identifier && qualifiers.count(t[i - 1].text) > 0) --i;
  if (i == 0 || !is(t, i - 1, ")")) return {};
  const size_t open = matchingOpen(t, i - 1);
  if (open == t.size() || open == 0 || t[open - 1].kind != Token::Identifier) return {};
  if (statements.count(t[open - 1].text) > 0) return {};
  return t[open - 1].text;
}

// The outermost function enclosing each token (empty outside any function body).
std::vector<std::string> enclosingFunctions(const std::vector<Token>& t) {
  std::vector<std::string> enclosing(t.size());
  std::vector<std::string> braces;  // per open brace: the function it opens, or empty
  std::string current;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is(t, i, "{")) {
      braces.push_back(current.empty() ? functionNameAt(t, i) : std::string());
      if (current.empty()) current = braces.back();
    } else if (is(t, i, "}") && !braces.empty()) {
      if (!braces.back().empty()) current.clear();
      braces.pop_back();
    }
    enclosing[i] = current;
  }
  return enclosing;
}

// The last identifier of an argument that is a name (k, ns::k), or empty.
std::string nameArgument(const std::vector<Token>& t, size_t begin, size_t end) {
  if (begin >= end || t[end - 1].kind != Token::Identifier) return {};
  for (size_t i = begin; i < end; ++i) {
    const bool expected = (i - begin) % 2 == 0 ? t[i].kind == Token::Identifier : is(t, i, "::");
    if (!expected) return {};
  }
  return t[end - 1].text;
}

int32_t integerArgument(const std::vector<Token>& t, size_t begin, size_t end) {
  if (end != begin + 1 || t[begin].kind != Token::Number) return -1;
  const std::string& text = t[begin].text;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) return -1;
  return text.size() > 9 ? -1 : std::stoi(text);
}

}  // namespace

std::vector<ResolvedReference> scanSource(std::string_view text) {
  const std::vector<Token> t = tokenize(text);

  // Constants of the file that hold a string literal: k = "x"; k[] = "x"; k{"x"}.
  std::map<std::string, size_t> constants;
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind != Token::Identifier) continue;
    size_t j = i + 1;
    if (is(t, j, "[") && is(t, j + 1, "]")) j += 2;
    if ((is(t, j, "=") || is(t, j, "{")) && j + 2 < t.size() && t[j + 1].kind == Token::String &&
        (is(t, j + 2, ";") || is(t, j + 2, "}"))) {
      constants[t[i].text] = j + 1;
    }
  }

  // Tokens inside call-site and argument-path records, whose texts name places, not calls.
  std::vector<bool> quiet(t.size(), false);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Identifier || (t[i].text != "CallSite" && t[i].text != "ArgumentPath")) continue;
    size_t j = i + 1;
    if (j < t.size() && t[j].kind == Token::Identifier) ++j;
    if (is(t, j, "[")) j = matchingClose(t, j) + 1;
    if (is(t, j, "=")) ++j;
    if (!is(t, j, "{")) continue;
    const size_t end = matchingClose(t, j);
    for (size_t k = j; k < end && k < t.size(); ++k) quiet[k] = true;
  }

  const std::vector<std::string> enclosing = enclosingFunctions(t);
  std::vector<ResolvedReference> refs;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (quiet[i]) continue;
    if (tok.kind == Token::Identifier && tok.text == "hostCall" && is(t, i + 1, "(")) {
      const size_t close = matchingClose(t, i + 1);
      std::vector<std::pair<size_t, size_t>> args;
      size_t begin = i + 2;
      int depth = 0;
      for (size_t k = i + 2; k <= close && k < t.size(); ++k) {
        if (is(t, k, "(") || is(t, k, "[") || is(t, k, "{")) ++depth;
        if (is(t, k, ")") || is(t, k, "]") || is(t, k, "}")) --depth;
        if ((depth == 0 && is(t, k, ",")) || k == close) {
          args.emplace_back(begin, k);
          begin = k + 1;
        }
      }
      if (args.size() < 6) continue;
      auto [nameBegin, nameEnd] = args[5];
      std::string name;
      if (nameEnd == nameBegin + 1 && t[nameBegin].kind == Token::String) {
        name = t[nameBegin].text;
        quiet[nameBegin] = true;
      } else if (const std::string constant = nameArgument(t, nameBegin, nameEnd); constants.count(constant) > 0) {
        name = t[constants[constant]].text;
        quiet[constants[constant]] = true;
      }
      if (name.empty()) continue;
      refs.push_back({enclosing[i], tok.line, name, "", "host:" + name,
                      integerArgument(t, args[3].first, args[3].second),
                      integerArgument(t, args[1].first, args[1].second)});
      continue;
    }
    if (tok.kind == Token::Identifier && is(t, i + 1, "(")) {
      const MathRoutine* routine = nullptr;
      if (i >= 2 && is(t, i - 1, "::") && t[i - 2].kind == Token::Identifier && t[i - 2].text == "std") {
        routine = findRoutine(kStdMath, tok.text);
        if (routine == nullptr) routine = findRoutine(kCMath, tok.text);
      } else if (i == 0 || !(is(t, i - 1, "::") || is(t, i - 1, ".") || is(t, i - 1, "->"))) {
        routine = findRoutine(kCMath, tok.text);
      }
      if (routine != nullptr) {
        refs.push_back({enclosing[i], tok.line, std::string(routine->name), std::string(routine->dominantType),
                        "libm:" + std::string(routine->symbol), routine->arity, 1});
      } else if (const MathRoutine* own = findRoutine(kOwnMath, tok.text);
                 own != nullptr && (i == 0 || !(is(t, i - 1, "::") || is(t, i - 1, ".") || is(t, i - 1, "->")))) {
        refs.push_back({enclosing[i], tok.line, std::string(own->name), std::string(own->dominantType),
                        std::string(own->symbol), own->arity, 1});
      }
    }
  }

  // Names handed to the host by other means (as the first argument of "invoke", say), in a
  // second pass so that constants resolved by a hostCall later in the file stay quiet.
  std::vector<ResolvedReference> named;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!quiet[i] && t[i].kind == Token::String && isHostFunctionName(t[i].text)) {
      named.push_back({enclosing[i], t[i].line, t[i].text, "", "host:" + t[i].text, -1, -1});
    }
  }
  refs.insert(refs.end(), named.begin(), named.end());
  std::stable_sort(refs.begin(), refs.end(), [](const ResolvedReference& a, const ResolvedReference& b) {
    return a.line < b.line;
  });
  return refs;
}

}  // namespace vondrel::build
