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

// A line of the file: its number, its text without the comment, and the comment.
struct FllLine {
  // Counted from 1, so it can go into messages as it stands.
  size_t number = 0;
  // Both views point into the text being read, not into this struct, so they outlive it. That is
  // what lets column offsets be worked out by subtracting data pointers.
  std::string_view content;  // trimmed, before "#"
  std::string_view comment;  // trimmed, after "#"
  size_t contentColumn = 1;  // of the content's first byte
};

// Reads the text in one pass, one line at a time, with the current section as its only context.
// Each handler records a problem and returns, so reading goes on and one run can report several
// faults. State builds up in the members and nothing resets it: an object serves for a single
// read().
class FllReader {
 public:
  // The text is held as a view and the notes as a reference, so both must outlive the reader.
  FllReader(std::string_view text, const std::string& source, ConversionNotes& notes, bool atPeerPoints)
      : text_(text), problems_(source), notes_(notes) {
    // Only passed along here: no line handler looks at it, and it travels with the system into
    // assembleImported.
    system_.atPeerPoints = atPeerPoints;
  }

  SystemDescription read() {
    size_t start = 0, number = 1;  // of the line that starts at `start`
    // With `<=` an empty text still yields one empty line, and a text ending in a newline yields a
    // last empty one. When no newline is left, end is the size, so start becomes size + 1 and the
    // loop stops.
    while (start <= text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string_view::npos) end = text_.size();
      line(split(text_.substr(start, end - start), number));
      ++number;
      start = end + 1;
    }
    // The checks on the whole file come after the loop, since only then is it known whether a rule
    // block or a rule turned up. They are reported at the last line with content rather than at
    // trailing blanks or comments.
    requireSections(lastContentLine_);
    // Assembly runs even when lines were refused and adds its problems to the same list. Throwing
    // only afterwards gives the caller the problems of both stages at once; the return is reached
    // only when there are none.
    SystemDescription system = assembleImported(system_, problems_, notes_);
    problems_.throwIfAny();
    return system;
  }

 private:
  enum class Section { none, engine, input, output, ruleBlock };

  // Cuts at the first "#", wherever it stands, so a name or value can't contain one. The comment
  // is kept, because kJoinedByOr and kVondrelRange carry meaning in it.
  static FllLine split(std::string_view raw, size_t number) {
    FllLine l;
    l.number = number;
    std::string_view content = raw;
    if (const size_t hash = raw.find('#'); hash != std::string_view::npos) {
      content = raw.substr(0, hash);
      l.comment = trimBlanks(raw.substr(hash + 1));
    }
    l.content = trimBlanks(content);
    // Counts bytes from 1 in the untrimmed line: two leading blanks give column 3. A line without
    // content gets 1.
    l.contentColumn = l.content.empty() ? 1 : static_cast<size_t>(l.content.data() - raw.data()) + 1;
    return l;
  }

  // Both helpers report at line_, so whoever calls them outside line() has to set it first, as
  // requireSections does.
  void syntax(std::string message) { problems_.add(kSyntax, line_, std::move(message)); }
  void unsupported(std::string message) { problems_.add(kUnsupported, line_, std::move(message)); }

  // The structure a file of a system has, as far as FLL has one: its sections, and among them a
  // rule block (a file without one is cut short or describes no rules).
  void requireSections(size_t lastLine) {
    line_ = lastLine;
    // Returns after this message, since a file without any section would otherwise be refused a
    // second time for its lack of a rule block.
    if (!sawSection_) {
      syntax("the file holds no system: no \"Engine:\", \"InputVariable:\", \"OutputVariable:\" or \"RuleBlock:\" "
             "section");
      return;
    }
    if (!sawRuleBlock_)
      syntax("the file ends without a \"RuleBlock:\" section; a system file holds its rules (is the file cut short?)");
    else if (ruleBlockLine_ != 0)
      refuseEmptyRuleBlock();
  }

  // The rule block that started on ruleBlockLine_ has no rule: the file is cut short, or it
  // describes nothing that fires.
  void refuseEmptyRuleBlock() {
    problems_.add(kSyntax, ruleBlockLine_, "the rule block holds no rule (is the file cut short?)");
    // Cleared so that the same block is not refused again when the next section starts or the file
    // ends.
    ruleBlockLine_ = 0;
  }

  // The number of a word, or nullopt with a refusal.
  std::optional<float> number(std::string_view word) {
    // The whole word goes to parseFloat, and every status other than ok is refused here. Callers
    // therefore just stop on nullopt and add no message of their own.
    const ParsedFloat parsed = parseFloat(word);
    if (parsed.status == FloatTextStatus::ok) return parsed.value;
    syntax("expected a number, found " + quotedName(word));
    return std::nullopt;
  }

  // Three outcomes: true, false, or nullopt once the refusal is recorded. Callers compare with `==
  // true` or `== false`; nullopt equals neither, so a misspelt value gets one message and not a
  // second one about its meaning.
  std::optional<bool> flag(std::string_view key, std::string_view value) {
    if (sameKeyword(value, "true")) return true;
    if (sameKeyword(value, "false")) return false;
    syntax(std::string(key) + ": expected true or false, found " + quotedName(value));
    return std::nullopt;
  }

  // The variable being read is the last one pushed. Call this only in an input or output section:
  // sectionStart pushes the variable when it enters one, so back() has an element, while any other
  // section would fall through to the outputs.
  ImportedVariable& variable() { return section_ == Section::input ? system_.inputs.back() : system_.outputs.back(); }

  std::string where() {
    const ImportedVariable& v = variable();
    return std::string(section_ == Section::input ? "input " : "output ") + quotedName(v.name);
  }

  // A rule block's operator; every block must agree with the earlier ones.
  void blockOperator(std::optional<std::pair<std::string, size_t>>& slot, std::string_view key, std::string_view value,
                     bool tNorm) {
    // An operator left out or "none" leaves the slot as it is, so such a block agrees with every
    // other one.
    if (sameKeyword(value, "none") || value.empty()) return;
    const std::optional<std::string> name = tNorm ? tNormFromPeer(value) : sNormFromPeer(value);
    if (!name)
      return unsupported(std::string(key) + " " + quotedName(value) + " has no counterpart among the built-in methods (" +
                         (tNorm ? "Minimum, AlgebraicProduct" : "Maximum, AlgebraicSum, UnboundedSum") + ")");
    // The mapped names are compared, not the spellings in the file. With Minimum in the first
    // block, a second block may repeat it or say none, but AlgebraicProduct is refused with the
    // line of the earlier one.
    if (slot && slot->first != *name)
      return unsupported(std::string(key) + " " + std::string(value) + " differs from an earlier rule block's (line " +
                         std::to_string(slot->second) + "): a system has one " + std::string(key) + " for all its rules");
    slot = std::make_pair(*name, line_);
  }

  // Sections are tried first, then "enabled", which variables and rule blocks share, and only then
  // the properties of the current section. variableProperty relies on this order: by then the
  // section can only be input or output.
  void line(const FllLine& l) {
    line_ = l.number;
    current_ = &l;
    if (l.content.empty()) return;
    lastContentLine_ = l.number;
    // Splits at the first colon only, so further colons stay in the value.
    const size_t colon = l.content.find(':');
    if (colon == std::string_view::npos) return syntax("expected \"key: value\", found " + quotedName(l.content));
    const std::string_view key = trimBlanks(l.content.substr(0, colon));
    const std::string_view value = trimBlanks(l.content.substr(colon + 1));
    if (sectionStart(key, value)) return;
    if (section_ == Section::none || section_ == Section::engine)
      return syntax("unexpected " + quotedName(key) + " outside a variable or rule block");
    if (sameKeyword(key, "enabled")) {
      if (flag(key, value) == false)
        unsupported(std::string(section_ == Section::ruleBlock ? "a disabled rule block" : "a disabled variable") +
                    ": every part of a system takes part in its evaluation; remove it, or enable it");
      return;
    }
    if (section_ == Section::ruleBlock) return ruleBlockProperty(key, value);
    variableProperty(key, value);
  }

  // A line that starts a section (the engine, a variable, a rule block) or holds the description;
  // false for any other.
  bool sectionStart(std::string_view key, std::string_view value) {
    // A description is accepted in any place and leaves the current section open. It doesn't count
    // as a section either, so a file holding nothing else is still refused.
    if (sameKeyword(key, "description")) {
      notes_.push_back("line " + std::to_string(line_) + ": the description is not kept: a system file has no field for it");
      return true;
    }
    if (sameKeyword(key, "Engine")) {
      section_ = Section::engine;
      system_.name = std::string(value);
    } else if (sameKeyword(key, "InputVariable") || sameKeyword(key, "OutputVariable")) {
      const bool output = sameKeyword(key, "OutputVariable");
      section_ = output ? Section::output : Section::input;
      ImportedVariable v;
      v.name = std::string(value);
      v.line = line_;
      (output ? system_.outputs : system_.inputs).push_back(std::move(v));
    } else if (sameKeyword(key, "RuleBlock")) {
      section_ = Section::ruleBlock;
      sawRuleBlock_ = true;
    } else {
      return false;
    }
    // Has to run before ruleBlockLine_ takes the new line: a value other than 0 here means the
    // previous rule block ended without a rule. Two "RuleBlock:" lines in a row thus refuse the
    // first and then start watching the second.
    if (ruleBlockLine_ != 0) refuseEmptyRuleBlock();
    if (section_ == Section::ruleBlock) ruleBlockLine_ = line_;
    sawSection_ = true;
    return true;
  }

  void ruleBlockProperty(std::string_view key, std::string_view value) {
    if (sameKeyword(key, "conjunction")) return blockOperator(system_.andMethod, "conjunction", value, true);
    if (sameKeyword(key, "disjunction")) return blockOperator(system_.orMethod, "disjunction", value, false);
    // Implication is looked up among the t-norms, like conjunction, hence the same `true`.
    if (sameKeyword(key, "implication")) return blockOperator(system_.impMethod, "implication", value, true);
    if (sameKeyword(key, "activation")) {
      if (!value.empty() && !sameKeyword(value, "General") && !sameKeyword(value, "none"))
        unsupported("activation " + quotedName(value) + ": vondrel fires every rule, as General does; write "
                    "activation: General");
      return;
    }
    if (sameKeyword(key, "rule")) {
      // Column of the rule's text in the original line. For "  rule: if x" the content starts at
      // column 3 and the value 6 bytes into it, which gives 9.
      const size_t column = current_->contentColumn + static_cast<size_t>(value.data() - current_->content.data());
      // The comment must equal kJoinedByOr exactly after trimming; with any other wording the rule
      // is read as if it had no comment.
      system_.rules.push_back({value, line_, column, current_->comment == kJoinedByOr});
      // One rule is enough to make the block count as filled.
      ruleBlockLine_ = 0;
      return;
    }
    syntax("unknown rule block property " + quotedName(key));
  }

  void variableProperty(std::string_view key, std::string_view value) {
    ImportedVariable& v = variable();
    const bool output = section_ == Section::output;
    if (sameKeyword(key, "range")) return range(v, value);
    if (sameKeyword(key, "lock-range")) {
      if (flag(key, value) == true)
        unsupported(where() + ": lock-range clamps values to the range; vondrel evaluates them as they are (and "
                              "warns about an input outside its range): write lock-range: false");
      return;
    }
    if (sameKeyword(key, "term")) return term(v, value);
    if (output && sameKeyword(key, "aggregation")) return aggregation(v, value);
    if (output && sameKeyword(key, "defuzzifier")) return defuzzifier(v, value);
    if (output && sameKeyword(key, "default")) {
      if (const std::optional<float> d = number(value)) v.defaultValue = std::make_pair(*d, line_);
      return;
    }
    if (output && sameKeyword(key, "lock-previous")) {
      if (flag(key, value) == true)
        unsupported(where() + ": lock-previous keeps the previous row's value when no rule fires; vondrel evaluates "
                              "every row on its own (and gives the middle of the range, with a warning): write "
                              "lock-previous: false");
      return;
    }
    syntax("unknown " + std::string(output ? "output" : "input") + " variable property " + quotedName(key));
  }

  void range(ImportedVariable& v, std::string_view value) {
    v.rangeRefused = true;  // until it reads, so that the variable is not refused again for lacking it
    const std::vector<std::string_view> w = blankSeparatedWords(value);
    if (w.size() != 2) return syntax("range: expected two numbers, found " + quotedName(value));
    // Both words are parsed before either result is tested, so two bad bounds give two messages.
    const std::optional<float> lo = number(w[0]), hi = number(w[1]);
    if (!lo || !hi) return;
    // Each bound is kept as a number and as it was spelt in the file.
    v.range = std::make_pair(WrittenNumber{*lo, std::string(w[0])}, WrittenNumber{*hi, std::string(w[1])});
    v.rangeLine = line_;
    declaredRange(v);
  }

  // The range a comment kVondrelRange declares, kept when it holds two numbers.
  void declaredRange(ImportedVariable& v) {
    // Reached only after the range itself has read. A comment that lacks the prefix or two proper
    // numbers is ignored without a message, since it is still just a comment to other readers.
    if (!current_->comment.starts_with(kVondrelRange)) return;
    const std::vector<std::string_view> w = blankSeparatedWords(current_->comment.substr(kVondrelRange.size()));
    if (w.size() != 2) return;
    const ParsedFloat lo = parseFloat(w[0]), hi = parseFloat(w[1]);
    if (lo.status == FloatTextStatus::ok && hi.status == FloatTextStatus::ok) v.declaredRange = std::make_pair(lo.value, hi.value);
  }

  void aggregation(ImportedVariable& v, std::string_view value) {
    // "none" is what writeFll gives a Sugeno output, so it must pass and leave the aggregation
    // unset.
    if (sameKeyword(value, "none") || value.empty()) return;
    const std::optional<std::string> name = sNormFromPeer(value);
    if (!name) {
      // Refused once the defuzzifier tells a Mamdani output from a Sugeno one.
      v.unmappedAggregation = {std::string(value),
                               where() + ": aggregation " + quotedName(value) +
                                   " has no counterpart among the built-in methods (Maximum, AlgebraicSum, UnboundedSum)",
                               line_};
      return;
    }
    v.aggregation = std::make_pair(*name, line_);
  }

  void defuzzifier(ImportedVariable& v, std::string_view value) {
    const std::vector<std::string_view> w = blankSeparatedWords(value);
    v.defuzzifierRefused = true;
    if (w.empty() || sameKeyword(w[0], "none")) return unsupported(where() + ": no defuzzifier");
    const std::optional<std::string> name = defuzzifierFromPeer(w[0]);
    if (!name)
      return unsupported(where() + ": defuzzifier " + quotedName(w[0]) +
                         " has no counterpart among the built-in methods (Centroid, Bisector, MeanOfMaximum, "
                         "SmallestOfMaximum, LargestOfMaximum, WeightedAverage, WeightedSum)");
    v.defuzzifier = std::make_pair(*name, line_);
    if (w.size() > 2) return syntax("defuzzifier: unexpected " + quotedName(w[2]));
    // Without a second word the resolution stays unset, or the weighting is left unsaid; neither
    // is a problem at this point.
    if (w.size() < 2) return;
    // The second word depends on the method: a weighting for a Sugeno defuzzifier, a resolution
    // for the others.
    if (isSugenoDefuzzifier(*name)) {
      if (sameKeyword(w[1], "Tsukamoto"))
        unsupported(where() + ": the Tsukamoto weighting reads the inverse of monotonic terms, which vondrel does "
                              "not; it weighs Constant and Linear levels (TakagiSugeno): write the output's terms as "
                              "such levels, or the system as a Mamdani one");
      else if (!sameKeyword(w[1], "TakagiSugeno") && !sameKeyword(w[1], "Automatic"))
        syntax("defuzzifier: expected TakagiSugeno, Tsukamoto or Automatic, found " + quotedName(w[1]));
      return;
    }
    const std::optional<float> r = number(w[1]);
    if (!r) return;
    // The bounds are tested first because they keep the cast to int within range, and NaN fails
    // them as well. The cast then finds fractions: 100 equals its cast and passes, 100.5 becomes
    // 100 and is refused.
    if (!(*r >= 1.0f && *r <= 1e9f) || *r != static_cast<float>(static_cast<int>(*r)))
      return syntax("defuzzifier: expected a whole resolution, found " + quotedName(w[1]));
    v.resolution = std::make_pair(static_cast<int>(*r), line_);
  }

  void term(ImportedVariable& v, std::string_view value) {
    const std::vector<std::string_view> w = blankSeparatedWords(value);
    if (w.size() < 2) return syntax("term: expected a name and a class, found " + quotedName(value));
    ImportedTerm t;
    t.name = std::string(w[0]);
    t.line = line_;
    t.mf.name = t.name;
    t.mf.type = std::string(w[1]);  // kept for a refused term, so that the rules naming it still read
    std::vector<float> params;
    bool numbers = true;
    // A Function term's formula is not numbers; it is refused by its class, not as a syntax error.
    if (w[1] != "Function")
      for (size_t i = 2; i < w.size() && numbers; ++i) {
        const std::optional<float> p = number(w[i]);
        numbers = p.has_value();
        if (p) params.push_back(*p);
      }
    std::string why;
    if (numbers) {
      // For a Function term the parameter list is empty here, and the refusal rests on the class
      // name alone.
      if (std::optional<MembershipDescription> mf = membershipFromPeer(w[1], params, system_.inputs.size(), why)) {
        t.mf = std::move(*mf);
        t.mf.name = t.name;
      } else {
        unsupported("term " + quotedName(t.name) + " of " + where() + ": " + why);
        t.refused = true;
      }
    } else {
      // number() has already reported the word, so the term is only marked.
      t.refused = true;
    }
    // Refused terms are stored too, with the name and class set above.
    v.terms.push_back(std::move(t));
  }

  std::string_view text_;
  ImportProblems problems_;
  ConversionNotes& notes_;
  ImportedSystem system_;
  Section section_ = Section::none;
  bool sawSection_ = false, sawRuleBlock_ = false;
  size_t ruleBlockLine_ = 0;  // of the rule block being read while it has no rule
  // Starts at 1 so that a file without content is reported at its first line.
  size_t lastContentLine_ = 1;
  size_t line_ = 1;
  // Points at the line passed to line() by read(), a temporary that is gone once that call
  // returns. Use it only in handlers called from line().
  const FllLine* current_ = nullptr;
};

// The range line of an output: for a Mamdani output sampled at `samples` points, half a sample
// step wider at each end, so that fuzzylite integrates at vondrel's sample points, and the range
// itself in the comment that reads it back.
std::string rangeLine(const VariableDescription& v, bool sampled, int samples) {
  const std::string range = peerNumber(v.range[0]) + " " + peerNumber(v.range[1]);
  if (!sampled) return range;
  // Without a widened range the plain one is written, and without the comment, as there is nothing
  // to restore.
  const std::optional<std::pair<std::string, std::string>> w = widenedRange(v.range[0], v.range[1], samples);
  if (!w) return range;
  // The comment has to start with kVondrelRange followed by two numbers, or declaredRange will not
  // pick it up.
  return w->first + " " + w->second + "  # " + std::string(kVondrelRange) + " " + range;
}

// Writes one line per term: name, class, then parameters, the order in which FllReader::term takes
// the words apart.
void writeTerms(std::ostringstream& out, const SystemDescription& s, const VariableDescription& v, bool sugenoOutput) {
  for (const MembershipDescription& mf : v.mf) {
    std::string why;
    // The result is dereferenced untested and `why` is dropped, so each term must have a
    // counterpart by the time it gets here.
    const PeerTerm term = *peerFromMembership(mf, sugenoOutput, s.input.size(), why);
    out << "  term: " << mf.name << " " << term.className;
    for (float p : term.params) out << " " << peerNumber(p);
    out << "\n";
  }
}

}  // namespace

SystemDescription readFll(std::string_view text, const std::string& source, ConversionNotes& notes, bool atPeerPoints) {
  return FllReader(text, source, notes, atPeerPoints).read();
}

std::string writeFll(const SystemDescription& s, int resolution, ConversionNotes& notes) {
  // Comes before any output is built, so a system refused here produces no partial text.
  checkWritable(s, "FLL", notes);
  // FLL has no end: a rule block without rules is what a file cut short looks like.
  if (s.rule.empty())
    throw SystemError({{std::string(kUnsupported), "rule", "a system without rules; FLL reads a rule block without "
                                                           "rules as a file cut short"}});
  const bool mamdani = s.type == kMamdaniType;
  std::ostringstream out;
  out << "Engine: " << s.name << "\n";
  // Inputs are written before outputs because the reader hands membershipFromPeer the number of
  // inputs it has met so far, and the terms of an output may depend on it.
  for (const VariableDescription& v : s.input) {
    out << "InputVariable: " << v.name << "\n  enabled: true\n  range: " << peerNumber(v.range[0]) << " "
        << peerNumber(v.range[1]) << "\n  lock-range: false\n";
    writeTerms(out, s, v, false);
  }
  for (const VariableDescription& v : s.output) {
    // Only a Mamdani output is integrated over sample points, so a Sugeno output keeps its plain
    // range.
    out << "OutputVariable: " << v.name << "\n  enabled: true\n  range: " << rangeLine(v, mamdani, resolution)
        << "\n  lock-range: false\n";
    if (mamdani) {
      out << "  aggregation: " << peerOperator(s.aggMethod) << "\n  defuzzifier: " << peerDefuzzifier(s.defuzzMethod)
          << " " << resolution << "\n";
    } else {
      out << "  aggregation: none\n  defuzzifier: " << peerDefuzzifier(s.defuzzMethod) << " TakagiSugeno\n";
    }
    // Taken from the system's own range, not from the widened one on the range line: a range of 0
    // to 10 gives 5.
    out << "  default: " << peerNumber((v.range[0] + v.range[1]) / 2.0f) << "\n  lock-previous: false\n";
    writeTerms(out, s, v, !mamdani);
  }
  // An empty operator name is written as "none", which blockOperator reads back as not set.
  const std::string_view implication = peerOperator(s.impMethod);
  out << "RuleBlock: rules\n  enabled: true\n  conjunction: " << peerOperator(s.andMethod)
      << "\n  disjunction: " << peerOperator(s.orMethod)
      << "\n  implication: " << (implication.empty() ? std::string_view("none") : implication)
      << "\n  activation: General\n";
  for (const RuleDescription& rule : s.rule) {
    out << "  rule: " << peerRuleText(s, rule);
    // Goes after "#", where the reader looks for it. Left out, the rule would read back without
    // its joined-by-or mark.
    if (needsJoinedByOr(rule)) out << "  # " << kJoinedByOr;
    out << "\n";
  }
  return out.str();
}

}  // namespace vondrel::formats
