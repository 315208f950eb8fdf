// Reading and writing fuzzylite's FLL format.
#include "formats/fll.h"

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


class FllReader {
 public:
  FllReader(std::string_view text, const std::string& source, ConversionNotes& notes)
      : text_(text), source_(source), notes_(notes) {}

  SystemDescription read() {
    size_t start = 0;
    while (start <= text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string_view::npos) end = text_.size();
      line(start, end);
      ++lineNumber_;
      start = end + 1;
    }
    return assembleImported(system_, source_, text_, notes_);
  }

 private:
  enum class Section { none, engine, input, output, ruleBlock };

  [[noreturn]] void syntax(const std::string& message) const {
    throw Error(std::string(kSyntax), placeOf(source_, lineNumber_) + message);
  }
  [[noreturn]] void unsupported(const std::string& message) const {
    throw Error(std::string(kUnsupported), placeOf(source_, lineNumber_) + message);
  }

  float number(std::string_view word) const {
    const ParsedFloat parsed = parseFloat(word);
    if (parsed.status != FloatTextStatus::ok) syntax("expected a number, found " + quotedName(word));
    return parsed.value;
  }

  bool flag(std::string_view key, std::string_view value) const {
    if (sameKeyword(value, "true")) return true;
    if (sameKeyword(value, "false")) return false;
    syntax(std::string(key) + ": expected true or false, found " + quotedName(value));
  }

  ImportedVariable& variable() { return section_ == Section::input ? system_.inputs.back() : system_.outputs.back(); }

  std::string where() {
    const ImportedVariable& v = variable();
    return std::string(section_ == Section::input ? "input " : "output ") + quotedName(v.name);
  }

  // A rule block's operator; every block must agree with the earlier ones.
  void blockOperator(std::optional<std::pair<std::string, size_t>>& slot, std::string_view key, std::string_view value,
                     bool tNorm) {
    if (sameKeyword(value, "none") || value.empty()) return;
    const std::optional<std::string> name = tNorm ? tNormFromPeer(value) : sNormFromPeer(value);
    if (!name)
      unsupported(std::string(key) + " " + quotedName(value) + " has no counterpart among the built-in methods (" +
                  (tNorm ? "Minimum, AlgebraicProduct" : "Maximum, AlgebraicSum, UnboundedSum") + ")");
    if (slot && slot->first != *name)
      unsupported(std::string(key) + " " + std::string(value) + " differs from an earlier rule block's (line " +
                  std::to_string(slot->second) + "): a system has one " + std::string(key) + " for all its rules");
    slot = std::make_pair(*name, lineNumber_);
  }

  void line(size_t start, size_t end) {
    std::string_view content = text_.substr(start, end - start);
    if (const size_t hash = content.find('#'); hash != std::string_view::npos) content = content.substr(0, hash);
    const std::string_view stripped = trimBlanks(content);
    if (stripped.empty()) return;
    const size_t colon = stripped.find(':');
    if (colon == std::string_view::npos) syntax("expected \"key: value\", found " + quotedName(stripped));
    const std::string_view key = trimBlanks(stripped.substr(0, colon));
    const std::string_view value = trimBlanks(stripped.substr(colon + 1));
    if (sectionStart(key, value)) return;
    if (section_ == Section::none || section_ == Section::engine)
      syntax("unexpected " + quotedName(key) + " outside a variable or rule block");
    if (sameKeyword(key, "enabled")) {
      if (!flag(key, value))
        unsupported(std::string(section_ == Section::ruleBlock ? "a disabled rule block" : "a disabled variable") +
                    ": every part of a system takes part in its evaluation");
      return;
    }
    if (section_ == Section::ruleBlock) return ruleBlockProperty(key, value);
    variableProperty(key, value);
  }

  // A line that starts a section (the engine, a variable, a rule block) or holds the description;
  // false for any other.
  bool sectionStart(std::string_view key, std::string_view value) {
    if (sameKeyword(key, "Engine")) {
      section_ = Section::engine;
      system_.name = std::string(value);
      return true;
    }
    if (sameKeyword(key, "InputVariable") || sameKeyword(key, "OutputVariable")) {
      const bool output = sameKeyword(key, "OutputVariable");
      section_ = output ? Section::output : Section::input;
      ImportedVariable v;
      v.name = std::string(value);
      v.line = lineNumber_;
      (output ? system_.outputs : system_.inputs).push_back(std::move(v));
      return true;
    }
    if (sameKeyword(key, "RuleBlock")) {
      section_ = Section::ruleBlock;
      return true;
    }
    if (sameKeyword(key, "description")) {
      notes_.push_back(placeOf(source_, lineNumber_) + "the description is not kept: a system file has no field for it");
      return true;
    }
    return false;
  }

  void ruleBlockProperty(std::string_view key, std::string_view value) {
    if (sameKeyword(key, "conjunction")) return blockOperator(system_.andMethod, "conjunction", value, true);
    if (sameKeyword(key, "disjunction")) return blockOperator(system_.orMethod, "disjunction", value, false);
    if (sameKeyword(key, "implication")) return blockOperator(system_.impMethod, "implication", value, true);
    if (sameKeyword(key, "activation")) {
      if (!value.empty() && !sameKeyword(value, "General") && !sameKeyword(value, "none"))
        unsupported("activation " + quotedName(value) + ": vondrel fires every rule, as General does");
      return;
    }
    if (sameKeyword(key, "rule")) {
      system_.rules.push_back({std::string(value), static_cast<size_t>(value.data() - text_.data())});
      return;
    }
    syntax("unknown rule block property " + quotedName(key));
  }

  void variableProperty(std::string_view key, std::string_view value) {
    ImportedVariable& v = variable();
    const bool output = section_ == Section::output;
    if (sameKeyword(key, "range")) {
      const std::vector<std::string_view> w = blankSeparatedWords(value);
      if (w.size() != 2) syntax("range: expected two numbers, found " + quotedName(value));
      v.range = std::make_pair(number(w[0]), number(w[1]));
      return;
    }
    if (sameKeyword(key, "lock-range")) {
      if (flag(key, value))
        unsupported(where() + ": lock-range clamps values to the range; vondrel evaluates them as they are");
      return;
    }
    if (sameKeyword(key, "term")) return term(v, value);
    if (output && sameKeyword(key, "aggregation")) return aggregation(v, value);
    if (output && sameKeyword(key, "defuzzifier")) return defuzzifier(v, value);
    if (output && sameKeyword(key, "default")) {
      v.defaultValue = std::make_pair(number(value), lineNumber_);
      return;
    }
    if (output && sameKeyword(key, "lock-previous")) {
      if (flag(key, value))
        unsupported(where() + ": lock-previous keeps the previous row's value when no rule fires; vondrel evaluates "
                              "every row on its own");
      return;
    }
    syntax("unknown " + std::string(output ? "output" : "input") + " variable property " + quotedName(key));
  }

  void aggregation(ImportedVariable& v, std::string_view value) {
    if (sameKeyword(value, "none") || value.empty()) return;
    const std::optional<std::string> name = sNormFromPeer(value);
    if (!name)
      unsupported(where() + ": aggregation " + quotedName(value) +
                  " has no counterpart among the built-in methods (Maximum, AlgebraicSum, UnboundedSum)");
    v.aggregation = std::make_pair(*name, lineNumber_);
  }

  void defuzzifier(ImportedVariable& v, std::string_view value) {
    const std::vector<std::string_view> w = blankSeparatedWords(value);
    if (w.empty() || sameKeyword(w[0], "none")) unsupported(where() + ": no defuzzifier");
    const std::optional<std::string> name = defuzzifierFromPeer(w[0]);
    if (!name)
      unsupported(where() + ": defuzzifier " + quotedName(w[0]) +
                  " has no counterpart among the built-in methods (Centroid, Bisector, MeanOfMaximum, "
                  "SmallestOfMaximum, LargestOfMaximum, WeightedAverage, WeightedSum)");
    if (w.size() > 2) syntax("defuzzifier: unexpected " + quotedName(w[2]));
    if (w.size() == 2) {
      if (isSugenoDefuzzifier(*name)) {
        if (sameKeyword(w[1], "Tsukamoto"))
          unsupported(where() + ": the Tsukamoto weighting has no counterpart; vondrel weighs Constant and Linear "
                                "levels (TakagiSugeno)");
        if (!sameKeyword(w[1], "TakagiSugeno") && !sameKeyword(w[1], "Automatic"))
          syntax("defuzzifier: expected TakagiSugeno, Tsukamoto or Automatic, found " + quotedName(w[1]));
      } else {
        const float r = number(w[1]);
        if (!(r >= 1.0f) || r != static_cast<float>(static_cast<int>(r)))
          syntax("defuzzifier: expected a whole resolution, found " + quotedName(w[1]));
        v.resolution = std::make_pair(static_cast<int>(r), lineNumber_);
      }
    }
    v.defuzzifier = std::make_pair(*name, lineNumber_);
  }

  void term(ImportedVariable& v, std::string_view value) {
    const std::vector<std::string_view> w = blankSeparatedWords(value);
    if (w.size() < 2) syntax("term: expected a name and a class, found " + quotedName(value));
    ImportedTerm t;
    t.name = std::string(w[0]);
    t.line = lineNumber_;
    std::vector<float> params;
    for (size_t i = 2; i < w.size(); ++i) {
      // A Function term's formula is not numbers; refuse it by its class, not as a syntax error.
      if (w[1] == "Function") break;
      params.push_back(number(w[i]));
    }
    std::string why;
    std::optional<MembershipDescription> mf;
    if (w[1] == "Discrete") {
      if (params.size() % 2 != 0 || params.empty())
        syntax("term " + quotedName(t.name) + ": a Discrete term takes pairs of numbers x y");
      PointList points;
      for (size_t i = 0; i < params.size(); i += 2) points.emplace_back(params[i], params[i + 1]);
      mf = membershipFromPoints(points, why);
    } else {
      mf = membershipFromPeer(w[1], params, system_.inputs.size(), why);
    }
    if (!mf) unsupported("term " + quotedName(t.name) + " of " + where() + ": " + why);
    mf->name = t.name;
    t.mf = *mf;
    v.terms.push_back(std::move(t));
  }

  std::string_view text_;
  const std::string& source_;
  ConversionNotes& notes_;
  ImportedSystem system_;
  Section section_ = Section::none;
  size_t lineNumber_ = 1;
};

}  // namespace

SystemDescription readFll(std::string_view text, const std::string& source, ConversionNotes& notes) {
  return FllReader(text, source, notes).read();
}

std::string writeFll(const SystemDescription& s, int resolution, ConversionNotes& notes) {
  checkWritable(s, "FLL", notes);
  const bool mamdani = s.type == kMamdaniType;
  std::ostringstream out;
  out << "Engine: " << s.name << "\n";
  auto terms = [&](const VariableDescription& v, bool sugenoOutput) {
    for (const MembershipDescription& mf : v.mf) {
      std::string why;
      const PeerTerm term = *peerFromMembership(mf, sugenoOutput, s.input.size(), why);
      out << "  term: " << mf.name << " " << term.className;
      for (float p : term.params) out << " " << peerNumber(p);
      out << "\n";
    }
  };
  for (const VariableDescription& v : s.input) {
    out << "InputVariable: " << v.name << "\n  enabled: true\n  range: " << peerNumber(v.range[0]) << " "
        << peerNumber(v.range[1]) << "\n  lock-range: false\n";
    terms(v, false);
  }
  for (const VariableDescription& v : s.output) {
    out << "OutputVariable: " << v.name << "\n  enabled: true\n  range: " << peerNumber(v.range[0]) << " "
        << peerNumber(v.range[1]) << "\n  lock-range: false\n";
    if (mamdani) {
      out << "  aggregation: " << peerOperator(s.aggMethod) << "\n  defuzzifier: " << peerDefuzzifier(s.defuzzMethod)
          << " " << resolution << "\n";
    } else {
      out << "  aggregation: none\n  defuzzifier: " << peerDefuzzifier(s.defuzzMethod) << " TakagiSugeno\n";
    }
    out << "  default: " << peerNumber((v.range[0] + v.range[1]) / 2.0f) << "\n  lock-previous: false\n";
    terms(v, !mamdani);
  }
  const std::string_view implication = peerOperator(s.impMethod);
  out << "RuleBlock: rules\n  enabled: true\n  conjunction: " << peerOperator(s.andMethod)
      << "\n  disjunction: " << peerOperator(s.orMethod)
      << "\n  implication: " << (implication.empty() ? std::string_view("none") : implication)
      << "\n  activation: General\n";
  for (const RuleDescription& rule : s.rule) out << "  rule: " << peerRuleText(s, rule) << "\n";
  return out.str();
}

}  // namespace vondrel::formats
