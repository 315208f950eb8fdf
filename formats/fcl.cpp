// Reading and writing the Fuzzy Control Language (FCL).
//
// The reader first blanks out the comments (keeping every other byte where it was, so that
// offsets still give lines and columns), then cuts the text into statements: a statement ends at
// ";", and one without ";" ends where the next line opens another statement (fuzzylite ends rules
// at the end of their line) or at a blank line. Block keywords (FUZZIFY, END_VAR, ...) are
// statements of their own.
#include "formats/fcl.h"

#include <cctype>
#include <sstream>

#include "formats/description.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::formats {

using io::quotedName;
using io::parseFloat;
using io::FloatTextStatus;
using io::ParsedFloat;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first word of a statement: letters, digits and "_".
std::string_view firstWord(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  return s.substr(0, i);
}

constexpr std::string_view kBlockWords[] = {"FUNCTION_BLOCK", "END_FUNCTION_BLOCK", "VAR_INPUT", "VAR_OUTPUT",
                                            "END_VAR",        "FUZZIFY",            "END_FUZZIFY", "DEFUZZIFY",
                                            "END_DEFUZZIFY",  "RULEBLOCK",          "END_RULEBLOCK"};
constexpr std::string_view kStatementWords[] = {"TERM", "RANGE", "METHOD", "ACCU", "DEFAULT", "ACT", "RULE", "LOCK"};

bool isBlockWord(std::string_view w) {
  for (std::string_view k : kBlockWords)
    if (sameKeyword(w, k)) return true;
  return false;
}

// True when a line that starts with `s` opens a statement of its own.
bool opensStatement(std::string_view s) {
  const std::string_view w = firstWord(s);
  if (isBlockWord(w)) return true;
  for (std::string_view k : kStatementWords)
    if (sameKeyword(w, k)) return true;
  // "AND : MIN" and "OR : MAX"; a line that starts "OR x IS b" continues a rule.
  if (sameKeyword(w, "AND") || sameKeyword(w, "OR")) return trimBlanks(s.substr(w.size())).starts_with(":");
  return false;
}

struct Statement {
  std::string_view text;  // trimmed, within the comment-free copy of the source
  size_t offset = 0;      // of its first byte
};

// The source with every comment replaced by blanks, newlines kept.
std::string withoutComments(std::string_view text) {
  std::string out(text);
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '(' && i + 1 < out.size() && out[i + 1] == '*') {
      const size_t end = out.find("*)", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (size_t j = i; j < stop; ++j)
        if (out[j] != '\n') out[j] = ' ';
      i = stop;
    } else if (out[i] == '#' || (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/')) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<Statement> statements(std::string_view text) {
  std::vector<Statement> out;
  std::optional<size_t> pending;  // where an unfinished statement starts
  auto finish = [&](size_t end) {
    if (!pending) return;
    const std::string_view whole = text.substr(*pending, end - *pending);
    const std::string_view t = trimBlanks(whole);
    if (!t.empty()) out.push_back({t, static_cast<size_t>(t.data() - text.data())});
    pending.reset();
  };
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    const std::string_view content = trimBlanks(line);
    if (content.empty()) {
      finish(lineStart);
    } else {
      size_t at = static_cast<size_t>(content.data() - text.data());
      if (pending && opensStatement(content)) finish(at);
      const size_t stop = at + content.size();
      while (at < stop) {
        if (!pending) {
          while (at < stop && isBlank(text[at])) ++at;
          if (at >= stop) break;
          pending = at;
          if (isBlockWord(firstWord(text.substr(at, stop - at)))) {
            // A block keyword and its name fill the rest of the line (or up to a ";").
            const size_t semicolon = text.substr(at, stop - at).find(';');
            const size_t end = semicolon == std::string_view::npos ? stop : at + semicolon;
            finish(end);
            at = semicolon == std::string_view::npos ? stop : end + 1;
            continue;
          }
        }
        const size_t semicolon = text.substr(at, stop - at).find(';');
        if (semicolon == std::string_view::npos) {
          at = stop;
        } else {
          finish(at + semicolon);
          at += semicolon + 1;
        }
      }
    }
    lineStart = lineEnd + 1;
  }
  finish(text.size());
  return out;
}

class FclReader {
 public:
  FclReader(std::string_view original, const std::string& source, ConversionNotes& notes)
      : original_(original), text_(withoutComments(original)), source_(source), notes_(notes) {}

  SystemDescription read() {
    for (const Statement& s : statements(text_)) statement(s);
    // Outputs without an ACCU of their own take the rule block's.
    for (ImportedVariable& v : system_.outputs) {
      if (!blockAccu_) continue;
      if (v.aggregation && v.aggregation->first != blockAccu_->first) {
        line_ = v.aggregation->second;
        unsupported("output " + quotedName(v.name) + " accumulates with " + accuName(v.aggregation->first) +
                    " and the rule block with " + accuName(blockAccu_->first) + " (line " +
                    std::to_string(blockAccu_->second) + ")");
      }
      if (!v.aggregation) v.aggregation = blockAccu_;
    }
    return assembleImported(system_, source_, original_, notes_);
  }

 private:
  enum class Block { none, functionBlock, varInput, varOutput, fuzzify, defuzzify, ruleBlock };

  [[noreturn]] void syntax(const std::string& message) const {
    throw Error(std::string(kSyntax), placeOf(source_, line_) + message);
  }
  [[noreturn]] void unsupported(const std::string& message) const {
    throw Error(std::string(kUnsupported), placeOf(source_, line_) + message);
  }

  static std::string accuName(const std::string& ours) {
    return ours == "max" ? "MAX" : ours == "probor" ? "ASUM" : "SUM";
  }

  float number(std::string_view word) const {
    const ParsedFloat parsed = parseFloat(trimBlanks(word));
    if (parsed.status != FloatTextStatus::ok) syntax("expected a number, found " + quotedName(trimBlanks(word)));
    return parsed.value;
  }

  // "KEY : value" or "KEY := value": the value.
  std::string_view valueAfter(std::string_view s, std::string_view key, bool assignment) const {
    std::string_view rest = trimBlanks(s.substr(key.size()));
    if (assignment) {
      if (!rest.starts_with(":=")) syntax("expected \":=\" after " + std::string(key));
      rest.remove_prefix(2);
    } else {
      if (!rest.starts_with(":") || rest.starts_with(":=")) syntax("expected \":\" after " + std::string(key));
      rest.remove_prefix(1);
    }
    return trimBlanks(rest);
  }

  ImportedVariable* find(std::vector<ImportedVariable>& list, std::string_view name) {
    for (ImportedVariable& v : list)
      if (v.name == name) return &v;
    return nullptr;
  }

  std::string where() const {
    return std::string(block_ == Block::fuzzify ? "input " : "output ") + quotedName(current_->name);
  }

  // AND, OR, ACT and ACCU: standard names and fuzzylite's class names.
  std::optional<std::string> operatorName(std::string_view name, bool tNorm) const {
    if (tNorm) {
      if (sameKeyword(name, "MIN")) return "min";
      if (sameKeyword(name, "PROD")) return "prod";
      return tNormFromPeer(name);
    }
    if (sameKeyword(name, "MAX")) return "max";
    if (sameKeyword(name, "ASUM")) return "probor";
    if (sameKeyword(name, "SUM")) return "sum";
    return sNormFromPeer(name);
  }

  void blockOperator(std::optional<std::pair<std::string, size_t>>& slot, std::string_view key, std::string_view value,
                     bool tNorm) {
    const std::optional<std::string> name = operatorName(value, tNorm);
    if (!name)
      unsupported(std::string(key) + " " + quotedName(value) + " has no counterpart among the built-in methods (" +
                  (tNorm ? "MIN, PROD" : "MAX, ASUM, SUM") + ")");
    if (slot && slot->first != *name)
      unsupported(std::string(key) + " " + std::string(value) + " differs from an earlier rule block's (line " +
                  std::to_string(slot->second) + "): a system has one " + std::string(key) + " method for all its rules");
    slot = std::make_pair(*name, line_);
  }

  void statement(const Statement& s) {
    line_ = lineOf(text_, s.offset);
    const std::string_view word = firstWord(s.text);
    const std::string_view rest = trimBlanks(s.text.substr(word.size()));
    if (sameKeyword(word, "FUNCTION_BLOCK")) {
      system_.name = std::string(rest);
      block_ = Block::functionBlock;
      return;
    }
    if (sameKeyword(word, "END_FUNCTION_BLOCK")) {
      block_ = Block::none;
      return;
    }
    if (sameKeyword(word, "VAR_INPUT") || sameKeyword(word, "VAR_OUTPUT")) {
      block_ = sameKeyword(word, "VAR_INPUT") ? Block::varInput : Block::varOutput;
      return;
    }
    if (sameKeyword(word, "END_VAR") || sameKeyword(word, "END_FUZZIFY") || sameKeyword(word, "END_DEFUZZIFY") ||
        sameKeyword(word, "END_RULEBLOCK")) {
      block_ = Block::functionBlock;
      return;
    }
    if (sameKeyword(word, "FUZZIFY") || sameKeyword(word, "DEFUZZIFY")) {
      const bool output = sameKeyword(word, "DEFUZZIFY");
      current_ = find(output ? system_.outputs : system_.inputs, rest);
      if (current_ == nullptr)
        syntax(std::string(word) + " " + quotedName(rest) + ": no " + (output ? "VAR_OUTPUT" : "VAR_INPUT") +
               " declares it");
      block_ = output ? Block::defuzzify : Block::fuzzify;
      return;
    }
    if (sameKeyword(word, "RULEBLOCK")) {
      block_ = Block::ruleBlock;
      return;
    }
    switch (block_) {
      case Block::varInput:
      case Block::varOutput: return declaration(s);
      case Block::fuzzify:
      case Block::defuzzify: return variableStatement(s, word);
      case Block::ruleBlock: return ruleBlockStatement(s, word);
      default: syntax("unexpected " + quotedName(s.text.substr(0, std::min<size_t>(s.text.size(), 40))));
    }
  }

  void declaration(const Statement& s) {
    const size_t colon = s.text.find(':');
    if (colon == std::string_view::npos) syntax("expected \"name : REAL\", found " + quotedName(s.text));
    const std::string_view name = trimBlanks(s.text.substr(0, colon));
    std::string_view type = trimBlanks(s.text.substr(colon + 1));
    if (const size_t assign = type.find(":="); assign != std::string_view::npos) type = trimBlanks(type.substr(0, assign));
    if (!sameKeyword(type, "REAL"))
      unsupported("variable " + quotedName(name) + " is of type " + quotedName(type) + "; vondrel's variables are REAL");
    // "a, b : REAL" declares both.
    std::string_view names = name;
    while (true) {
      const size_t comma = names.find(',');
      ImportedVariable v;
      v.name = std::string(trimBlanks(names.substr(0, comma)));
      if (v.name.empty()) syntax("a variable declaration without a name");
      v.line = line_;
      v.allPointLists = true;
      (block_ == Block::varInput ? system_.inputs : system_.outputs).push_back(std::move(v));
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
  }

  void variableStatement(const Statement& s, std::string_view word) {
    ImportedVariable& v = *current_;
    const bool output = block_ == Block::defuzzify;
    if (sameKeyword(word, "TERM")) return term(v, s, output);
    if (sameKeyword(word, "RANGE")) {
      std::string_view r = valueAfter(s.text, word, true);
      if (!r.starts_with("(") || !r.ends_with(")")) syntax("RANGE: expected (lower .. upper), found " + quotedName(r));
      r = r.substr(1, r.size() - 2);
      const size_t dots = r.find("..");
      if (dots == std::string_view::npos) syntax("RANGE: expected (lower .. upper)");
      v.range = std::make_pair(number(r.substr(0, dots)), number(r.substr(dots + 2)));
      return;
    }
    if (sameKeyword(word, "LOCK"))
      unsupported(where() + ": LOCK keeps a value in its range or the previous row's value; vondrel evaluates every "
                            "value and row as it is");
    if (output && sameKeyword(word, "METHOD")) {
      const std::string_view m = valueAfter(s.text, word, false);
      std::optional<std::string> name;
      if (sameKeyword(m, "COG")) name = "centroid";
      else if (sameKeyword(m, "COA")) name = "bisector";
      else if (sameKeyword(m, "MM") || sameKeyword(m, "MOM")) name = "mom";
      else if (sameKeyword(m, "LM")) name = "som";
      else if (sameKeyword(m, "RM")) name = "lom";
      else if (sameKeyword(m, "COGS")) name = "wtaver";
      else if (sameKeyword(m, "COGSS")) name = "wtsum";
      else name = defuzzifierFromPeer(m);
      if (!name)
        unsupported(where() + ": METHOD " + quotedName(m) +
                    " has no counterpart among the built-in methods (COG, COA, MM, LM, RM, COGS, COGSS)");
      v.defuzzifier = std::make_pair(*name, line_);
      return;
    }
    if (output && sameKeyword(word, "ACCU")) {
      const std::string_view a = valueAfter(s.text, word, false);
      const std::optional<std::string> name = operatorName(a, false);
      if (!name) unsupported(where() + ": ACCU " + quotedName(a) + " has no counterpart among the built-in methods (MAX, ASUM, SUM)");
      v.aggregation = std::make_pair(*name, line_);
      return;
    }
    if (output && sameKeyword(word, "DEFAULT")) {
      const std::string_view d = valueAfter(s.text, word, true);
      for (std::string_view w : blankSeparatedWords(d))
        if (sameKeyword(w, "NC") || sameKeyword(w, "|"))
          unsupported(where() + ": DEFAULT := NC keeps the previous row's value when no rule fires; vondrel "
                                "evaluates every row on its own and gives the middle of the range");
      v.defaultValue = std::make_pair(number(d), line_);
      return;
    }
    syntax("unexpected " + quotedName(word) + " in " + (output ? "DEFUZZIFY" : "FUZZIFY"));
  }

  PointList points(std::string_view d) const {
    PointList out;
    size_t i = 0;
    while (i < d.size()) {
      if (isBlank(d[i])) {
        ++i;
        continue;
      }
      if (d[i] != '(') syntax("a point list is \"(x, y) (x, y) ...\", found " + quotedName(d.substr(i)));
      const size_t close = d.find(')', i);
      if (close == std::string_view::npos) syntax("a point list misses a \")\"");
      std::string inside(d.substr(i + 1, close - i - 1));
      for (char& c : inside)
        if (c == ',') c = ' ';
      const std::vector<std::string_view> xy = blankSeparatedWords(inside);
      if (xy.size() != 2) syntax("a point is (x, y), found " + quotedName(d.substr(i, close - i + 1)));
      out.emplace_back(number(xy[0]), number(xy[1]));
      i = close + 1;
    }
    if (out.empty()) syntax("an empty point list");
    return out;
  }

  void term(ImportedVariable& v, const Statement& s, bool output) {
    const std::string_view body = trimBlanks(s.text.substr(4));
    const size_t assign = body.find(":=");
    if (assign == std::string_view::npos) syntax("expected \"TERM name := ...\"");
    ImportedTerm t;
    t.name = std::string(trimBlanks(body.substr(0, assign)));
    t.line = line_;
    const std::string_view d = trimBlanks(body.substr(assign + 2));
    std::string why;
    std::optional<MembershipDescription> mf;
    bool pointList = false;
    const std::vector<std::string_view> w = blankSeparatedWords(d);
    if (d.starts_with("(")) {
      const PointList p = points(d);
      pointList = true;
      for (const auto& point : p) {
        const float x = point.first;
        if (!v.hasPointSpan || x < v.pointSpan.first) v.pointSpan.first = x;
        if (!v.hasPointSpan || x > v.pointSpan.second) v.pointSpan.second = x;
        v.hasPointSpan = true;
      }
      mf = membershipFromPoints(p, why);
    } else if (w.size() == 1 && parseFloat(w[0]).status == FloatTextStatus::ok) {
      if (!output) unsupported("term " + quotedName(t.name) + " of " + where() + ": a singleton input term has no counterpart");
      mf = MembershipDescription{"", "constant", {number(w[0])}};
    } else if (!w.empty()) {
      std::vector<float> params;
      if (w[0] != "Function")
        for (size_t i = 1; i < w.size(); ++i) params.push_back(number(w[i]));
      if (w[0] == "Discrete") {
        PointList p;
        if (params.empty() || params.size() % 2 != 0) syntax("a Discrete term takes pairs of numbers x y");
        for (size_t i = 0; i < params.size(); i += 2) p.emplace_back(params[i], params[i + 1]);
        mf = membershipFromPoints(p, why);
      } else {
        mf = membershipFromPeer(w[0], params, system_.inputs.size(), why);
      }
    } else {
      syntax("TERM " + quotedName(t.name) + " has no definition");
    }
    if (!mf) unsupported("term " + quotedName(t.name) + " of " + where() + ": " + why);
    v.allPointLists = v.allPointLists && pointList;
    mf->name = t.name;
    t.mf = *mf;
    v.terms.push_back(std::move(t));
  }

  void ruleBlockStatement(const Statement& s, std::string_view word) {
    if (sameKeyword(word, "AND")) return blockOperator(system_.andMethod, "AND", valueAfter(s.text, word, false), true);
    if (sameKeyword(word, "OR")) return blockOperator(system_.orMethod, "OR", valueAfter(s.text, word, false), false);
    if (sameKeyword(word, "ACT")) return blockOperator(system_.impMethod, "ACT", valueAfter(s.text, word, false), true);
    if (sameKeyword(word, "ACCU")) {
      const std::string_view a = valueAfter(s.text, word, false);
      const std::optional<std::string> name = operatorName(a, false);
      if (!name) unsupported("ACCU " + quotedName(a) + " has no counterpart among the built-in methods (MAX, ASUM, SUM)");
      if (blockAccu_ && blockAccu_->first != *name)
        unsupported("ACCU " + std::string(a) + " differs from an earlier rule block's (line " +
                    std::to_string(blockAccu_->second) + ")");
      blockAccu_ = std::make_pair(*name, line_);
      return;
    }
    std::string_view text = s.text;
    if (sameKeyword(word, "RULE")) {
      const size_t colon = text.find(':');
      if (colon == std::string_view::npos) syntax("expected \"RULE n : IF ... THEN ...\"");
      text = trimBlanks(text.substr(colon + 1));
    } else if (!sameKeyword(word, "IF")) {
      syntax("unexpected " + quotedName(word) + " in RULEBLOCK");
    }
    system_.rules.push_back({std::string(text), static_cast<size_t>(text.data() - text_.data())});
  }

  std::string_view original_;
  std::string text_;
  const std::string& source_;
  ConversionNotes& notes_;
  ImportedSystem system_;
  Block block_ = Block::none;
  ImportedVariable* current_ = nullptr;
  std::optional<std::pair<std::string, size_t>> blockAccu_;
  size_t line_ = 1;
};

std::string fclOperator(std::string_view ours) {
  if (ours == "min") return "MIN";
  if (ours == "prod") return "PROD";
  if (ours == "max") return "MAX";
  if (ours == "probor") return "ASUM";
  return std::string(peerOperator(ours));  // "sum": fuzzylite's UnboundedSum
}

std::string fclMethod(std::string_view ours) {
  if (ours == "centroid") return "COG";
  if (ours == "bisector") return "COA";
  if (ours == "mom") return "MM";
  if (ours == "som") return "LM";
  if (ours == "lom") return "RM";
  if (ours == "wtaver") return "COGS";
  return "COGSS";
}

}  // namespace

SystemDescription readFcl(std::string_view text, const std::string& source, ConversionNotes& notes) {
  return FclReader(text, source, notes).read();
}

std::string writeFcl(const SystemDescription& s, ConversionNotes& notes) {
  checkWritable(s, "FCL", notes);
  const bool mamdani = s.type == kMamdaniType;
  std::ostringstream out;
  out << "FUNCTION_BLOCK " << s.name << "\n\nVAR_INPUT\n";
  for (const VariableDescription& v : s.input) out << "  " << v.name << ": REAL;\n";
  out << "END_VAR\n\nVAR_OUTPUT\n";
  for (const VariableDescription& v : s.output) out << "  " << v.name << ": REAL;\n";
  out << "END_VAR\n";
  auto range = [&](const VariableDescription& v) {
    out << "  RANGE := (" << peerNumber(v.range[0]) << " .. " << peerNumber(v.range[1]) << ");\n";
  };
  auto terms = [&](const VariableDescription& v, bool sugenoOutput) {
    for (const MembershipDescription& mf : v.mf) {
      out << "  TERM " << mf.name << " :=";
      if (const std::optional<PointList> p = sugenoOutput ? std::nullopt : pointsFromMembership(mf)) {
        for (const auto& [x, y] : *p) out << " (" << peerNumber(x) << ", " << peerNumber(y) << ")";
      } else if (sugenoOutput && mf.type == "constant") {
        out << " " << peerNumber(mf.params[0]);
      } else {
        std::string why;
        const PeerTerm term = *peerFromMembership(mf, sugenoOutput, s.input.size(), why);
        out << " " << term.className;
        for (float x : term.params) out << " " << peerNumber(x);
      }
      out << ";\n";
    }
  };
  for (const VariableDescription& v : s.input) {
    out << "\nFUZZIFY " << v.name << "\n";
    range(v);
    terms(v, false);
    out << "END_FUZZIFY\n";
  }
  for (const VariableDescription& v : s.output) {
    out << "\nDEFUZZIFY " << v.name << "\n";
    range(v);
    terms(v, !mamdani);
    out << "  METHOD : " << fclMethod(s.defuzzMethod) << ";\n";
    if (mamdani) out << "  ACCU : " << fclOperator(s.aggMethod) << ";\n";
    out << "  DEFAULT := " << peerNumber((v.range[0] + v.range[1]) / 2.0f) << ";\nEND_DEFUZZIFY\n";
  }
  out << "\nRULEBLOCK rules\n  AND : " << fclOperator(s.andMethod) << ";\n  OR : " << fclOperator(s.orMethod) << ";\n";
  if (s.impMethod == "min" || s.impMethod == "prod") out << "  ACT : " << fclOperator(s.impMethod) << ";\n";
  for (size_t r = 0; r < s.rule.size(); ++r)
    out << "  RULE " << r + 1 << " : " << peerRuleText(s, s.rule[r]) << ";\n";
  out << "END_RULEBLOCK\n\nEND_FUNCTION_BLOCK\n";
  return out.str();
}

}  // namespace vondrel::formats
