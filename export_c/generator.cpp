// The controller generator: a prepared system as NAME.h and NAME.c. What depends on the system
// alone (parameter constants, sample points, sampled output terms and their complements, the
// rules' tables) is computed here and written as constants; what depends on the row is written
// as C that follows the engine's operations in the engine's order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "export_c/c_text.h"
#include "export_c/export_c.h"
#include "export_c/embedded_text.h"
#include "soundness/host_membership.h"
#include "soundness/system_rules.h"

namespace vondrel::exportc {

namespace {

// ---- The helper sections -----------------------------------------------------------------------

struct Section {
  std::string name;
  // The sections this one calls directly. sourceText follows them transitively, so a section lists
  // only what its own body uses, such as gaussian for gauss2mf, and not what gaussian needs in
  // turn.
  std::vector<std::string> needs;
  std::string text;
};

// The sections of a text whose sections start at lines "/* helper NAME [needs A B] */"; what
// comes before the first is left out.
std::vector<Section> parseSections(std::string_view text) {
  std::vector<Section> sections;
  size_t at = 0;
  // Walks the text line by line. A heading opens a new section and is itself dropped; any other
  // line is added to the section opened last, so the descriptive comment under a heading travels
  // with its function into the controller.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    constexpr std::string_view kOpen = "/* helper ", kClose = " */";
    if (line.starts_with(kOpen) && line.ends_with(kClose)) {
      Section s;
      // The heading's words are taken one at a time: the first is the section's name, and later
      // words count as needs only after the word "needs". The heading "helper som needs largest
      // abs" gives the name som and the needs largest and abs.
      std::string_view words = line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size());
      bool needs = false;
      while (!words.empty()) {
        const size_t space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        if (s.name.empty()) {
          s.name = word;
        } else if (word == "needs") {
          needs = true;
        } else if (needs) {
          s.needs.emplace_back(word);
        }
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
      }
      sections.push_back(std::move(s));
    } else if (!sections.empty()) {
      sections.back().text.append(line).append("\n");
    }
    at = end + 1;
  }
  return sections;
}

// The exponential and the power: the correctly rounded functions' C text, copied whole (its own
// include guard keeps it once in a file), and a controller's names for them.
// A header's text copied whole. A controller that needs only some of its functions leaves the
// others, and the tables only they read, unused, which compilers warn of in the file they
// compile (Clang even for an inline function). GCC and Clang both take these pragmas.
std::string unusedAllowed(const char* header) {
  return std::string("#if defined(__GNUC__)\n#pragma GCC diagnostic push\n") +
         "#pragma GCC diagnostic ignored \"-Wunused-function\"\n" +
         "#pragma GCC diagnostic ignored \"-Wunused-const-variable\"\n#endif\n" + header +
         "\n#if defined(__GNUC__)\n#pragma GCC diagnostic pop\n#endif\n\n";
}

// The order matters as much as the content: helpers are written to the controller in list order
// and C needs a function declared before it is called, so the copied headers come first and the
// two PREFIX_ wrappers that call into them follow.
std::vector<Section> exactMathSections() {
  return {{"exact_math", {}, unusedAllowed(kExactMathText)},
          // The host's own membership functions, with the host's own bodies.
          {"host_shapes", {"exact_math"}, unusedAllowed(kHostShapesText)},
          {"exp", {"exact_math"}, "static float PREFIX_exp(float x)\n{\n    return vondrel_expf(x);\n}\n\n"},
          {"pow", {"exact_math"}, "static float PREFIX_pow(float t, float b)\n{\n    return vondrel_powf(t, b);\n}\n\n"}};
}

const std::vector<Section>& helperSections() {
  // Parsed on the first call and shared by later ones. The language runs the initialiser of a
  // local static once even when threads race for that call. The exact math sections stand before
  // the parsed helpers because gaussian, gbellmf and sigmoid call PREFIX_exp or PREFIX_pow.
  static const std::vector<Section> sections = [] {
    std::vector<Section> all = exactMathSections();
    for (Section& s : parseSections(kHelpersText)) all.push_back(std::move(s));
    return all;
  }();
  return sections;
}

// ---- Names -------------------------------------------------------------------------------------

// Names a controller may not take: the standard headers, which a file NAME.h beside the
// controller would hide from <NAME.h> in a build that adds its folder to the include path.
constexpr std::string_view kStandardHeaders[] = {
    "assert", "complex", "ctype", "errno",  "fenv",   "float",  "inttypes", "iso646", "limits", "locale", "math",
    "setjmp", "signal",  "stdalign", "stdarg", "stdatomic", "stdbool", "stddef", "stdint", "stdio", "stdlib",
    "stdnoreturn", "string", "tgmath", "threads", "time", "uchar", "wchar", "wctype"};

// Refuses a name before anything is generated, because it becomes the file name, the include guard
// and the prefix of the controller's functions, tables and macros. A leading underscore is turned
// away although isIdentifier accepts it.
void checkName(std::string_view name) {
  if (!isIdentifier(name) || name[0] == '_' || name.size() > 63) {
    throw Error(kBadName, "the controller name " + stringLiteral(name) +
                              " is not a C identifier of 1 to 63 letters, digits and underscores that starts with "
                              "a letter");
  }
  // The functions of the exponential and the power, and of the host's own membership functions,
  // copied into a controller that needs them.
  for (const std::string_view taken : {"vondrel_em", "vondrel_hs"}) {
    // Both the bare name and its extensions are caught: vondrel_em would itself form the prefix
    // vondrel_em_, and vondrel_em_x falls under it. vondrel_embedded passes, since an underscore
    // must follow the taken part.
    if (name == taken || name.starts_with(std::string(taken) + "_")) {
      throw Error(kBadName, "the controller name \"" + std::string(name) + "\" would clash with the names of " +
                                "vondrel's own functions (" + std::string(taken) + "_...); choose another name");
    }
  }
  std::string lower(name);
  // Lowered by hand for ASCII letters, so the result does not depend on the locale. The comparison
  // then ignores case: Math is refused like math, which matters where a file system treats Math.h
  // and math.h as one file.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view h : kStandardHeaders) {
    if (lower == h) {
      throw Error(kBadName, "the controller name \"" + std::string(name) + "\" would make a file " +
                                std::string(name) + ".h that hides the standard header <" + std::string(h) +
                                ".h>; choose another name");
    }
  }
}

// A C identifier made from a name: other characters become underscores.
std::string identifierPart(std::string_view name) {
  // Works byte by byte and is not one to one: "my-mf" and "my_mf" both give my_mf, and each byte
  // of a multi-byte character gives its own underscore. A leading digit is allowed because the
  // caller puts a prefix in front; Generator::custom resolves the clashes.
  std::string id;
  for (char c : name) id += isIdentifier(std::string(1, c)) || (c >= '0' && c <= '9') ? c : '_';
  return id.empty() ? std::string("unnamed") : id;
}

// ---- Methods and types -------------------------------------------------------------------------

enum class Mf { trimf, trapmf, gaussmf, gbellmf, sigmf, smf, zmf, gauss2mf, dsigmf, psigmf, pimf, custom };
// Must list the types in the order of Mf: mfOf turns a position here straight into an enumerator,
// and termTables and evaluateBody turn it back to name their tables. A type inserted in only one
// of the two lists would shift the meaning of those after it. custom has no entry and stays last.
constexpr std::string_view kMfNames[] = {"trimf", "trapmf", "gaussmf",  "gbellmf", "sigmf", "smf",
                                         "zmf",   "gauss2mf", "dsigmf", "psigmf",  "pimf"};

Mf mfOf(std::string_view type) {
  for (size_t i = 0; i < std::size(kMfNames); ++i)
    if (type == kMfNames[i]) return static_cast<Mf>(i);
  return Mf::custom;
}

// Whether a type is one of the standalone host's own membership functions, whose bodies
// (numerics/host_shapes.h) a controller holds: sampled here as an output term, and evaluated by
// the controller as an input term.
bool isHostShape(std::string_view type) { return soundness::hostMembershipType(type) != nullptr; }

// The type a controller calls the user's function for: neither built in nor the host's own.
bool isUserType(std::string_view type) { return mfOf(type) == Mf::custom && !isHostShape(type); }

// The function of numerics/host_shapes.h for a host's own type ("spikemf": vondrel_hs_spike).
std::string hostShapeFunction(std::string_view type) {
  // Drops the last two characters, the "mf" ending, without checking for it; evaluateBody calls
  // this only for a type that isHostShape has accepted.
  return "vondrel_hs_" + std::string(type.substr(0, type.size() - 2));
}

enum class Fold { min, max, prod, probor, sum, custom };
enum class Defuzz { centroid, bisector, mom, som, lom, wtaver, wtsum, custom };

Fold andFold(std::string_view m) { return m == "min" ? Fold::min : m == "prod" ? Fold::prod : Fold::custom; }
// Serves the or method and, in planMamdani, the aggregation method. sum is a result of this
// function alone; andFold has no such case, which is why the blocked sum over many inputs is
// considered only for or-rules.
Fold orFold(std::string_view m) {
  return m == "max" ? Fold::max : m == "probor" ? Fold::probor : m == "sum" ? Fold::sum : Fold::custom;
}

Defuzz defuzzOf(std::string_view m) {
  constexpr std::string_view kNames[] = {"centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"};
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (m == kNames[i]) return static_cast<Defuzz>(i);
  return Defuzz::custom;
}

// ---- Constants the engine forms from the system alone ------------------------------------------

// The sample points of an output: (single(k) * d) / single(H) + lo with d = hi - lo, H = n - 1.
std::vector<float> samplePoints(const VariableDescription& output, int32_t n) {
  // Each operation is its own single-precision step, in this order: multiply, divide, add. Forming
  // a step width d / H first could round differently and change bits. For the range -1 to 1 with n
  // = 5, d = 2 and H = 4, so k = 3 gives 6 / 4 - 1 = 0.5. n must be at least 2, or the divisor is
  // 0; planMamdani checks that first.
  const double H = static_cast<double>(n) - 1.0;
  const auto divisor = static_cast<float>(H);
  const float lo = output.range[0];
  const float d = output.range[1] - output.range[0];
  std::vector<float> points(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) points[static_cast<size_t>(k)] = (static_cast<float>(k) * d) / divisor + lo;
  return points;
}

// The degrees of a built-in term at `points`, as the engine samples it: evaluated by the engine
// itself, each point as one input of a probe system whose rule reads the term.
std::vector<float> sampledDegrees(const VariableDescription& variable, const MembershipDescription& term,
                                  const std::vector<float>& points) {
  // Borrows the engine instead of repeating its formulas: the probe has as many inputs as there
  // are points, all carrying the same term, and one and-rule whose antecedent is 1 for each of
  // them. One row holding the points then yields in fuzzifiedInputs the term's degree at each
  // point, in order. The Sugeno output with its constant level 0 only completes the system; its
  // value is not read.
  SystemDescription probe;
  probe.type = "sugeno";
  probe.andMethod = "prod";
  probe.orMethod = "probor";
  probe.defuzzMethod = "wtaver";
  probe.impMethod = "prod";
  probe.aggMethod = "sum";
  VariableDescription input;
  input.range[0] = variable.range[0];
  input.range[1] = variable.range[1];
  input.mf = {term};
  probe.input.assign(points.size(), input);
  VariableDescription level;
  level.range[1] = 1.0f;
  level.mf = {{"", "constant", {0.0f}}};
  probe.output = {level};
  probe.rule = {{std::vector<float>(points.size(), 1.0f), {1.0f}, 1.0f, 1.0f}};
  EvaluateOptions options;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options.intermediates = ResultKind::fuzzifiedInputs;
  options.threads = 1;
  const Evaluation e = System(probe).evaluate(points, options);
  return e.result(ResultKind::fuzzifiedInputs).values;
}

// The complement implication takes of a sampled degree: 1 - mu where that is above 0, else 0.
float consequentComplement(float mu) {
  // A NaN degree also ends as 0, because the comparison with NaN is false, and the literal 0 is
  // never -0. So mu = 0.25 gives 0.75, while mu = 1.25 gives -0.25 and then 0. Input complements
  // are different: evaluateBody writes a plain 1 - d that neither clips nor drops a NaN.
  const float c = 1.0f - mu;
  return c > 0.0f ? c : 0.0f;
}

// Whether merged min-max aggregation may read a sampled set: no NaN and no -0 degree.
bool mergeable(const std::vector<float>& set) {
  // The merged code uses bare < and > comparisons, which neither skip a NaN nor tell 0 from -0, so
  // one such sample in any set sends the whole system to the rule-by-rule form.
  return std::none_of(set.begin(), set.end(), [](float v) { return std::isnan(v) || (v == 0.0f && std::signbit(v)); });
}

// The index of the sample point whose magnitude wins: the largest (som's start) or the smallest
// (lom's), NaN magnitudes ignored, the first of equal ones kept.
size_t extremeMagnitude(const std::vector<float>& x, bool largest) {
  // The comparisons are negated so that a NaN held so far loses to any number, while the isnan
  // test keeps a new NaN from entering. Equal magnitudes do not replace. For x = {-5, 0, 5} the
  // largest is index 0, since 5 does not beat the magnitude of -5, and the smallest is index 1.
  size_t j = 0;
  for (size_t k = 1; k < x.size(); ++k) {
    const float y = std::fabs(x[j]), t = std::fabs(x[k]);
    if (!std::isnan(t) && (largest ? !(t <= y) : !(t >= y))) j = k;
  }
  return j;
}

// The smallest unsigned or signed C integer type that holds values up to `largest`.
std::string indexType(size_t largest, bool allowNegative) {
  // Signed types are for tables that hold -1 for "none", which halves their reach: 200 fits
  // uint8_t but needs int16_t when negatives are allowed. Some callers pass a count, one more than
  // the largest index, which at worst picks a wider type than needed.
  if (allowNegative) return largest < 128 ? "int8_t" : largest < 32768 ? "int16_t" : "int32_t";
  return largest < 256 ? "uint8_t" : largest < 65536 ? "uint16_t" : "uint32_t";
}

// ---- Text --------------------------------------------------------------------------------------

struct Text {
  // The overloads take text, and counts or indices as size_t. A float would convert silently to
  // size_t and lose its fraction, so it must be turned into text first by literal or decimalText.
  std::string out;
  Text& operator<<(std::string_view s) {
    out += s;
    return *this;
  }
  Text& operator<<(size_t n) {
    out += std::to_string(n);
    return *this;
  }
};

// ---- The generator -----------------------------------------------------------------------------

// A term of a variable: variable index, term index.
using TermKey = std::pair<size_t, size_t>;

// Builds one controller in two passes over the system. The plan functions decide which degree
// slots, sets, levels, helper sections and user functions exist and number them; the writing
// functions then print tables and code that refer to those numbers, so both passes must agree on
// every order. The members are the shared state: need, custom and literal are also called while
// writing, and sourceText reads what they collected. run adds to members that start empty, so an
// object serves for a single run.
class Generator {
 public:
  // d_ is a reference into the system, not a copy, so the system must outlive the generator. P_ is
  // the prefix of the generated names, "speed_" for the controller speed. The name is stored
  // unchecked here; run calls checkName before anything is written with it.
  Generator(const System& system, std::string_view name, const CExportOptions& options)
      : d_(system.description()), name_(name), P_(std::string(name) + "_"), options_(options) {
    mamdani_ = d_.type == "mamdani";
    nIn_ = d_.input.size();
    nOut_ = d_.output.size();
    nRules_ = d_.rule.size();
  }

  CFiles run();

 private:
  // What is needed, found before anything is written.
  void planInputs();
  void planRules();
  void planMamdani();
  void planSugeno();
  std::string custom(const std::string& role, const std::string& name);
  void need(const std::string& section) { sections_.insert(section); }

  // Writing.
  std::string literal(float v);
  std::string floatRow(const std::vector<float>& values, size_t indent);
  std::string termExpression(Mf type, const std::string& x, const std::string& p);
  std::string termTables();
  std::string foldCode(Fold fold, const std::string& method, const std::string& role, size_t indent);
  std::string headerText();
  std::string sourceText();
  std::string evaluateBody();
  std::string mamdaniOutputs();
  std::string sugenoOutputs();
  std::string aggregateFunction();
  std::string tablesText();
  std::string defuzzTables();
  std::string openingComment(std::string_view file);

  const SystemDescription& d_;
  std::string name_;
  std::string P_;
  CExportOptions options_;
  bool mamdani_ = false;
  size_t nIn_ = 0, nOut_ = 0, nRules_ = 0;
  int32_t ns_ = 0;

  std::set<std::string> sections_;
  bool needsInf_ = false, needsNan_ = false;

  // Custom functions: (role, name) -> C identifier, and their declarations in order.
  std::map<std::pair<std::string, std::string>, std::string> customs_;
  std::set<std::string> customIds_;
  std::vector<std::string> customDeclarations_;

  // Inputs: the degree slots d[]: terms, then complements, then the neutral 1 and 0.
  std::map<TermKey, size_t> plainSlot_, complementSlot_;
  std::vector<TermKey> plainOrder_, complementOrder_;
  size_t oneSlot_ = SIZE_MAX, zeroSlot_ = SIZE_MAX, slotCount_ = 0;
  std::vector<std::vector<size_t>> ruleSlots_;  // [rule][input]
  bool anyAnd_ = false, anyOr_ = false;
  Fold and_ = Fold::min, or_ = Fold::max;

  // Mamdani.
  Fold imp_ = Fold::min, agg_ = Fold::max;
  Defuzz defuzz_ = Defuzz::centroid;
  std::vector<std::vector<float>> points_;  // [output][sample]
  struct SetKey {
    // A set is one term of one output, plain or complemented, so a term read both ways makes two
    // sets. The defaulted ordering compares output, then term, then complement, and false sorts
    // before true: the plain set comes before its complement, which evaluateBody relies on when it
    // forms one from the other.
    size_t output, term;
    bool complement;
    auto operator<=>(const SetKey&) const = default;
  };
  std::map<SetKey, size_t> setIndex_;
  std::vector<SetKey> setOrder_;
  std::vector<std::vector<float>> staticSets_;  // the sets sampled here, in set order
  size_t staticSetCount_ = 0;                   // sets 0 .. staticSetCount_ - 1 are constants
  std::vector<std::vector<long>> ruleSet_;      // [output][rule], -1 for none
  bool merged_ = false;
  size_t maxGroups_ = 0;

  // Sugeno.
  std::map<TermKey, size_t> levelIndex_;
  std::vector<TermKey> constantLevels_, linearLevels_;
  std::vector<std::vector<long>> ruleLevel_;  // [output][rule], -1 for none
};

// Use this rather than floatLiteral for a constant that reaches the source: a NaN or infinity
// printed without setting the flag could name a macro that the file does not define.
std::string Generator::literal(float v) {
  if (std::isnan(v)) needsNan_ = true;
  if (std::isinf(v)) needsInf_ = true;
  return floatLiteral(v, P_);
}

// Prints the values as one C initialiser and starts a new line when the next item would pass
// column 100. column tracks the length of the current line, starting from the indent the caller
// gives plus the brace, and continuation lines go 4 further in than that indent.
std::string Generator::floatRow(const std::vector<float>& values, size_t indent) {
  std::string out = "{";
  size_t column = indent + 1;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string item = literal(values[i]);
    if (i + 1 < values.size()) item += ",";
    if (column + item.size() + 1 > 100) {
      out += "\n" + std::string(indent + 4, ' ');
      column = indent + 4;
    } else if (i > 0) {
      out += " ";
      ++column;
    }
    out += item;
    column += item.size();
  }
  return out + "}";
}

// Gives the C identifier for a user function and, on its first request, also records the prototype
// that headerText prints. The key includes the role, so one name used as both an and method and an
// or method gets two functions. Later calls with the same pair return the stored identifier, which
// lets the planning and the writing code both call it freely.
std::string Generator::custom(const std::string& role, const std::string& name) {
  const auto key = std::make_pair(role, name);
  if (auto it = customs_.find(key); it != customs_.end()) return it->second;
  std::string id = P_ + role + "_" + identifierPart(name);
  // Different names can map to one identifier, so a number is added until the result is free: in a
  // controller speed, the types "my-mf" and "my_mf" become speed_mf_my_mf and speed_mf_my_mf_2, in
  // the order they are first asked for.
  for (int n = 2; customIds_.count(id) != 0; ++n) id = P_ + role + "_" + identifierPart(name) + "_" + std::to_string(n);
  customIds_.insert(id);
  customs_[key] = id;
  const std::string shown = commentText(name);
  std::string decl;
  if (role == "mf") {
    decl = "/* Membership function type \"" + shown +
           "\": the degrees at points[0 .. count) into degrees[0 .. count), given the term's parameters\n"
           " * params[0 .. param_count) (params is NULL when there are none). Called with count 1 for an\n"
           " * input" + std::string(mamdani_ ? ", and with NUM_SAMPLES sample points for an output term on every call." : ".") +
           " */\nvoid " + id + "(const float points[], size_t count, const float params[], size_t param_count, float degrees[]);\n";
  } else if (role == "and" || role == "or") {
    decl = "/* " + std::string(role == "and" ? "And" : "Or") + " method \"" + shown +
           "\": the combination of one rule's count degrees, one per input, in input order\n * (1 for an input "
           "that takes no part in an and-rule, 0 in an or-rule). */\nfloat " + id +
           "(const float degrees[], size_t count);\n";
  } else if (role == "imp") {
    decl = "/* Implication method \"" + shown +
           "\": one rule's sampled output set degrees[0 .. count), shaped by its firing\n * strength (each of "
           "strengths[0 .. count) holds it), into result[0 .. count), which holds the degrees\n * when called. */\n"
           "void " + id + "(const float degrees[], const float strengths[], size_t count, float result[]);\n";
  } else if (role == "agg") {
    decl = "/* Aggregation method \"" + shown +
           "\": the implicated sets of all rules for one output, as a rules x samples\n * matrix in column order "
           "(rule r, sample s at sets[r + s * rules]), merged into result[0 .. samples),\n * which holds 0 when "
           "called. */\nvoid " + id + "(const float sets[], size_t rules, size_t samples, float result[]);\n";
  } else if (mamdani_) {
    // The two kinds of system give the remaining role, defuzzification, different arguments: a
    // Mamdani system hands over the sample points and the aggregated set, a Sugeno system only the
    // sum and the total strength. The calls written by mamdaniOutputs and sugenoOutputs must match
    // these prototypes.
    decl = "/* Defuzzification method \"" + shown +
           "\": the crisp value of the aggregated set degrees[0 .. count) at the sample\n * points points[0 .. "
           "count). */\nfloat " + id + "(const float points[], const float degrees[], size_t count);\n";
  } else {
    decl = "/* Defuzzification method \"" + shown +
           "\": the crisp value from the sum of the rules' weighted levels for one output\n * and the total firing "
           "strength. */\nfloat " + id + "(float sum, float strength);\n";
  }
  customDeclarations_.push_back(decl);
  return id;
}

// ---- Planning ----------------------------------------------------------------------------------

void Generator::planInputs() {
  // Numbers the places in the controller's d[] and fills ruleSlots_ with the place each rule reads
  // per input. Take two inputs and two and-rules with antecedents {1, 0} and {-1, 2}: the plain
  // terms (0,0) and (1,1) take slots 0 and 1, the complement of (0,0) takes slot 2 and the neutral
  // 1 takes slot 3. The rules then read {0, 3} and {2, 1}.
  ruleSlots_.assign(nRules_, std::vector<size_t>(nIn_));
  std::set<TermKey> plain, complemented;
  for (const RuleDescription& rule : d_.rule) {
    (rule.connection == 1.0f ? anyAnd_ : anyOr_) = true;
    for (size_t k = 0; k < nIn_; ++k) {
      const float a = rule.antecedent[k];
      if (a == 0.0f) continue;
      // The entry's magnitude, cut to a whole number, is the term's number from 1, and its sign
      // means "not": -2 is the complement of term index 1. An entry of 0 has to be skipped before
      // this, as 0 - 1 would wrap.
      const TermKey key{k, static_cast<size_t>(std::trunc(std::fabs(a))) - 1};
      // Inserted for a negated entry as well, since the controller computes a complement from the
      // plain degree and so needs a slot for that degree too.
      plain.insert(key);
      if (a < 0.0f) complemented.insert(key);
    }
  }
  for (const TermKey& key : plain) {
    plainSlot_[key] = slotCount_++;
    plainOrder_.push_back(key);
  }
  for (const TermKey& key : complemented) {
    complementSlot_[key] = slotCount_++;
    complementOrder_.push_back(key);
  }
  for (size_t r = 0; r < nRules_; ++r) {
    const RuleDescription& rule = d_.rule[r];
    for (size_t k = 0; k < nIn_; ++k) {
      const float a = rule.antecedent[k];
      if (a == 0.0f) {
        size_t& neutral = rule.connection == 1.0f ? oneSlot_ : zeroSlot_;
        if (neutral == SIZE_MAX) neutral = SIZE_MAX - 1;  // placed below, after the complements
        continue;
      }
      const TermKey key{k, static_cast<size_t>(std::trunc(std::fabs(a))) - 1};
      ruleSlots_[r][k] = a < 0.0f ? complementSlot_[key] : plainSlot_[key];
    }
  }
  // The neutral values get real slots so that the controller's fold needs no test for inputs that
  // take no part. They do enter the combination: under min, a degree of 1.25 beside a neutral 1
  // gives 1.
  if (oneSlot_ != SIZE_MAX) oneSlot_ = slotCount_++;
  if (zeroSlot_ != SIZE_MAX) zeroSlot_ = slotCount_++;
  for (size_t r = 0; r < nRules_; ++r) {
    for (size_t k = 0; k < nIn_; ++k) {
      if (d_.rule[r].antecedent[k] == 0.0f) ruleSlots_[r][k] = d_.rule[r].connection == 1.0f ? oneSlot_ : zeroSlot_;
    }
  }
  for (const TermKey& key : plainOrder_) {
    const MembershipDescription& mf = d_.input[key.first].mf[key.second];
    if (isHostShape(mf.type)) need("host_shapes");
    else if (mfOf(mf.type) == Mf::custom) custom("mf", mf.type);
  }
}

void Generator::planRules() {
  and_ = andFold(d_.andMethod);
  or_ = orFold(d_.orMethod);
  // With one input a rule's degree is its combination: no step is taken.
  const bool steps = nIn_ > 1;
  if (anyAnd_) {
    if (and_ == Fold::min && steps) need("min");
    if (and_ == Fold::custom) custom("and", d_.andMethod);
  }
  if (anyOr_) {
    if (or_ == Fold::max && steps) need("max");
    if (or_ == Fold::probor && steps) need("probor");
    // Up to 1024 inputs make one block, where the blocked sum equals the running sum that foldCode
    // writes inline, so the helper is wanted only above that. The limit appears again in foldCode
    // and evaluateBody and has to be the same in all three.
    if (or_ == Fold::sum && nIn_ > 1024) need("blocked_sum");
    if (or_ == Fold::custom) custom("or", d_.orMethod);
  }
}

void Generator::planMamdani() {
  const double n = options_.numSamples;
  // Written as a negated range test so that a NaN count fails too. A count of 1 would make the
  // divisor in samplePoints 0, so 2 is the least; 2.5 passes the range test and is caught by the
  // truncation test.
  if (!(n >= 2.0 && n <= kMaxNumSamples) || n != std::trunc(n)) {
    throw Error(kBadNumSamples, "numSamples must be a whole number from 2 to 1000000, but it is " +
                                    decimalText(static_cast<float>(n)));
  }
  ns_ = static_cast<int32_t>(n);
  // The sample points at this count, as the core entry refuses them at the call's.
  for (size_t o = 0; o < nOut_; ++o) {
    const float* range = d_.output[o].range;
    if (auto p = soundness::sampledRangeProblem(range[0], range[1], n, static_cast<int64_t>(o)))
      throw Error(std::string(p->identifier), soundness::problemText(*p));
  }
  imp_ = andFold(d_.impMethod);
  agg_ = orFold(d_.aggMethod);
  defuzz_ = defuzzOf(d_.defuzzMethod);
  for (size_t o = 0; o < nOut_; ++o) points_.push_back(samplePoints(d_.output[o], ns_));

  // The sets the rules read, the constant ones first, then those of host-evaluated types.
  std::set<SetKey> builtIn, hosted;
  // Splits the sets by when they can be computed. A user's type exists only in the controller's
  // build, so its sets are sampled at run time, while built-in types and host shapes are sampled
  // here. Being sets, both hold a key once however many rules read it.
  for (const RuleDescription& rule : d_.rule) {
    for (size_t o = 0; o < nOut_; ++o) {
      const float c = rule.consequent[o];
      if (c == 0.0f) continue;
      const SetKey key{o, static_cast<size_t>(std::trunc(std::fabs(c))) - 1, c < 0.0f};
      (isUserType(d_.output[o].mf[key.term].type) ? hosted : builtIn).insert(key);
    }
  }
  std::map<TermKey, std::vector<float>> sampled;
  for (const SetKey& key : builtIn) {
    // One sampling serves a term and its complement. The cached degrees are the plain ones, and
    // the complement is taken on a copy below.
    auto it = sampled.find({key.output, key.term});
    if (it == sampled.end()) {
      it = sampled
               .emplace(TermKey{key.output, key.term},
                        sampledDegrees(d_.output[key.output], d_.output[key.output].mf[key.term], points_[key.output]))
               .first;
    }
    std::vector<float> set = it->second;
    if (key.complement) std::transform(set.begin(), set.end(), set.begin(), consequentComplement);
    setIndex_[key] = setOrder_.size();
    setOrder_.push_back(key);
    staticSets_.push_back(std::move(set));
  }
  staticSetCount_ = setOrder_.size();
  for (const SetKey& key : hosted) {
    setIndex_[key] = setOrder_.size();
    setOrder_.push_back(key);
    custom("mf", d_.output[key.output].mf[key.term].type);
  }

  ruleSet_.assign(nOut_, std::vector<long>(nRules_, -1));
  for (size_t r = 0; r < nRules_; ++r) {
    for (size_t o = 0; o < nOut_; ++o) {
      const float c = d_.rule[r].consequent[o];
      if (c == 0.0f) continue;
      ruleSet_[o][r] = static_cast<long>(setIndex_[{o, static_cast<size_t>(std::trunc(std::fabs(c))) - 1, c < 0.0f}]);
    }
  }

  // Merging relies on an identity of min and max: rules that share a set can be replaced by one
  // rule with their largest strength. A degree of 0.5 with strengths 0.3 and 0.7 gives max(0.3,
  // 0.5) = 0.5, and min(0.5, 0.7) = 0.5 as well. Sets of user types rule merging out, as their
  // degrees are not known here and mergeable cannot look at them.
  merged_ = imp_ == Fold::min && agg_ == Fold::max && hosted.empty() && !setOrder_.empty() &&
            std::all_of(staticSets_.begin(), staticSets_.end(), mergeable);
  if (merged_) {
    need("is_negative_zero");
    // The largest number of distinct sets that one output's rules read sizes the caps array in
    // mamdaniOutputs; -1 is removed because it stands for no set.
    for (size_t o = 0; o < nOut_; ++o) {
      std::set<long> groups(ruleSet_[o].begin(), ruleSet_[o].end());
      groups.erase(-1);
      maxGroups_ = std::max(maxGroups_, groups.size());
    }
  }
  // Implication shapes sets; without any, every rule's implicated set is 0.
  if (imp_ == Fold::min && !setOrder_.empty()) need("min");
  if (agg_ == Fold::max) need("max");
  if (agg_ == Fold::probor) need("probor");
  if (imp_ == Fold::custom && !setOrder_.empty()) custom("imp", d_.impMethod);
  if (agg_ == Fold::custom) custom("agg", d_.aggMethod);
  switch (defuzz_) {
    case Defuzz::centroid: need("centroid"); break;
    case Defuzz::bisector: need("bisector"); break;
    case Defuzz::mom: need("mom"); break;
    case Defuzz::som: need("som"); break;
    case Defuzz::lom: need("lom"); break;
    case Defuzz::wtaver: need("wtaver"); break;
    case Defuzz::wtsum: break;
    case Defuzz::custom: custom("defuzz", d_.defuzzMethod); break;
  }
}

void Generator::planSugeno() {
  defuzz_ = defuzzOf(d_.defuzzMethod);
  std::set<TermKey> used;
  for (const RuleDescription& rule : d_.rule) {
    for (size_t o = 0; o < nOut_; ++o) {
      const float c = rule.consequent[o];
      if (c != 0.0f) used.insert({o, static_cast<size_t>(std::trunc(c)) - 1});
    }
  }
  // Constant levels take the first indices and linear ones follow, since sugenoOutputs writes
  // linear level j to place j plus the number of constant levels. A level type other than constant
  // is treated as linear.
  for (const TermKey& key : used) {
    (d_.output[key.first].mf[key.second].type == "constant" ? constantLevels_ : linearLevels_).push_back(key);
  }
  // The right side of the assignment is evaluated before operator[] inserts the key, so size() is
  // the count before the insertion and the numbering starts at 0.
  for (const TermKey& key : constantLevels_) levelIndex_[key] = levelIndex_.size();
  for (const TermKey& key : linearLevels_) levelIndex_[key] = levelIndex_.size();
  ruleLevel_.assign(nOut_, std::vector<long>(nRules_, -1));
  for (size_t r = 0; r < nRules_; ++r) {
    for (size_t o = 0; o < nOut_; ++o) {
      const float c = d_.rule[r].consequent[o];
      if (c != 0.0f) ruleLevel_[o][r] = static_cast<long>(levelIndex_[{o, static_cast<size_t>(std::trunc(c)) - 1}]);
    }
  }
  if (nRules_ > 0) need("blocked_sum");
  if (defuzz_ == Defuzz::custom && nRules_ > 0) custom("defuzz", d_.defuzzMethod);
}

// ---- Membership functions ----------------------------------------------------------------------

// What a built-in type's degree is computed from, as the controller holds it: the constants its
// formula reads (parameters and those formed from them) and the C expression over them.
struct TermForm {
  std::vector<float> values;
  const char* described;  // the values in words, for the table's comment
};

TermForm termForm(Mf type, const std::vector<float>& p) {
  // Forms here, in single precision, what the helper would otherwise compute per row. trimf [0 5
  // 10] gives {0, 5, 10, 0.2, 0.2}, and gaussmf [2 5], whose parameters are sigma then c, gives
  // {5, 8}. Equal corners divide by 0 and give an infinity, which is written through the INF
  // macro; PREFIX_trimf tests a != b before it uses that value.
  switch (type) {
    case Mf::trimf: return {{p[0], p[1], p[2], 1.0f / (p[1] - p[0]), 1.0f / (p[2] - p[1])}, "a, b, c, 1/(b - a), 1/(c - b)"};
    case Mf::trapmf:
      return {{p[0], p[1], p[2], p[3], 1.0f / (p[1] - p[0]), 1.0f / (p[3] - p[2])}, "a, b, c, d, 1/(b - a), 1/(d - c)"};
    case Mf::gaussmf: return {{p[1], (p[0] * p[0]) * 2.0f}, "c, (sigma*sigma)*2"};
    case Mf::gbellmf: return {{p[1], p[2], 1.0f / p[0]}, "b, c, 1/a"};
    case Mf::sigmf: return {{p[1], -p[0]}, "c, -a"};
    case Mf::smf: return {{p[0], p[1], (p[1] + p[0]) / 2.0f, 1.0f / (p[1] - p[0])}, "a, b, (b + a)/2, 1/(b - a)"};
    case Mf::zmf: return {{p[0], p[1], (p[0] + p[1]) / 2.0f, 1.0f / (p[0] - p[1])}, "a, b, (a + b)/2, 1/(a - b)"};
    case Mf::pimf:
      // Two shapes in one row: values 0 to 3 are the rising spline's and 4 to 7 the falling one's,
      // which is why termExpression calls zmf from position 4.
      return {{p[0], p[1], (p[1] + p[0]) / 2.0f, 1.0f / (p[1] - p[0]), p[2], p[3], (p[2] + p[3]) / 2.0f, 1.0f / (p[2] - p[3])},
              "a, b, (b + a)/2, 1/(b - a), c, d, (c + d)/2, 1/(c - d)"};
    case Mf::gauss2mf: return {{p[1], (p[0] * p[0]) * 2.0f, p[3], (p[2] * p[2]) * 2.0f}, "c1, (sigma1*sigma1)*2, c2, (sigma2*sigma2)*2"};
    case Mf::dsigmf:
    case Mf::psigmf: return {{p[1], -p[0], p[3], -p[2]}, "c1, -a1, c2, -a2"};
    case Mf::custom: break;
  }
  return {};
}

// The degree of a built-in type at x from its values p[0], p[1], ... (a C array expression).
std::string Generator::termExpression(Mf type, const std::string& x, const std::string& p) {
  // Writes one helper call over count consecutive values and asks for its section at the same
  // time, so the call and its function come together. For a controller speed, call("smf", 0, 4)
  // gives speed_smf(x, p[0], p[1], p[2], p[3]), with the given expressions in place of x and p.
  const auto call = [&](const char* f, size_t first, size_t count) {
    need(f);
    std::string c = P_ + f + "(" + x;
    for (size_t i = first; i < first + count; ++i) c += ", " + p + "[" + std::to_string(i) + "]";
    return c + ")";
  };
  switch (type) {
    case Mf::trimf: return call("trimf", 0, 5);
    case Mf::trapmf: return call("trapmf", 0, 6);
    case Mf::gaussmf: return call("gaussian", 0, 2);
    case Mf::gbellmf: return call("gbellmf", 0, 3);
    case Mf::sigmf: return call("sigmoid", 0, 2);
    case Mf::smf: return call("smf", 0, 4);
    case Mf::zmf: return call("zmf", 0, 4);
    case Mf::pimf: return call("smf", 0, 4) + " * " + call("zmf", 4, 4);
    case Mf::gauss2mf: return call("gauss2mf", 0, 4);
    case Mf::dsigmf: need("abs"); return P_ + "abs(" + call("sigmoid", 0, 2) + " - " + call("sigmoid", 2, 2) + ")";
    case Mf::psigmf: return call("sigmoid", 0, 2) + " * " + call("sigmoid", 2, 2);
    case Mf::custom: break;
  }
  return "";
}

// "[0 5 10]"
std::string parameterText(const std::vector<float>& p) {
  std::string s = "[";
  for (size_t i = 0; i < p.size(); ++i) s += (i ? " " : "") + decimalText(p[i]);
  return s + "]";
}

// ---- The rules' combinations -------------------------------------------------------------------

// The combination of rule i's degrees d[e[0]], d[e[1]], ... into v.
std::string Generator::foldCode(Fold fold, const std::string& method, const std::string& role, size_t indent) {
  const std::string pad(indent, ' ');
  Text t;
  // A user function takes one contiguous array, but a rule's degrees lie scattered over d[], so
  // they are first gathered into scratch. evaluateBody declares scratch under the same conditions
  // that lead to the two early returns here.
  if (fold == Fold::custom) {
    t << pad << "for (k = 0; k < " << P_ << "INPUTS; ++k) {\n"
      << pad << "    scratch[k] = d[e[k]];\n"
      << pad << "}\n"
      << pad << "v = " << custom(role, method) << "(scratch, " << P_ << "INPUTS);\n";
    return t.out;
  }
  if (fold == Fold::sum && nIn_ > 1024) {
    t << pad << "for (k = 0; k < " << P_ << "INPUTS; ++k) {\n"
      << pad << "    scratch[k] = d[e[k]];\n"
      << pad << "}\n"
      << pad << "v = " << P_ << "blocked_sum(scratch, " << P_ << "INPUTS);\n";
    return t.out;
  }
  // The fold starts from the first degree and not from a neutral value, so with one input the
  // degree passes through untouched, a NaN included. With degrees 0.8, 0.4 and 0.6, min goes 0.8,
  // 0.4, 0.4 and prod goes 0.8, 0.32, 0.192. Degrees are taken in input order, because rounding
  // depends on it.
  t << pad << "v = d[e[0]];\n";
  if (nIn_ > 1) {
    std::string step;
    switch (fold) {
      case Fold::min: step = P_ + "min(v, d[e[k]])"; break;
      case Fold::max: step = P_ + "max(v, d[e[k]])"; break;
      case Fold::prod: step = "v * d[e[k]]"; break;
      case Fold::probor: step = P_ + "probor(v, d[e[k]])"; break;
      default: step = "v + d[e[k]]"; break;  // one block: the blocked sum is the running sum
    }
    t << pad << "for (k = 1; k < " << P_ << "INPUTS; ++k) {\n" << pad << "    v = " << step << ";\n" << pad << "}\n";
  }
  return t.out;
}

// ---- The files ---------------------------------------------------------------------------------

CFiles Generator::run() {
  // The cheap checks come first, so a bad name or a system without outputs raises its own error
  // before planMamdani samples any term.
  checkName(name_);
  if (nOut_ == 0) throw Error(kNoOutputs, "the system has no outputs, so a controller would compute nothing");
  planInputs();
  planRules();
  if (mamdani_) {
    planMamdani();
  } else {
    planSugeno();
  }
  CFiles files;
  std::string body = sourceText();  // finds the sections and the special constants it needs
  // Written after the source because the header prints the prototypes that custom has gathered by
  // then.
  files.header = headerText();
  files.source = std::move(body);
  return files;
}

std::string Generator::openingComment(std::string_view file) {
  Text t;
  t << "/* " << file << ": the fuzzy inference system";
  if (!d_.name.empty()) t << " \"" << commentText(d_.name) << "\"";
  t << " as standalone C99, generated by vondrel export-c";
  if (!options_.source.empty()) t << "\n * from " << commentText(options_.source);
  t << ". Regenerate it rather than editing it.\n *\n";
  t << " * " << name_ << "_evaluate() evaluates one row with the bits vondrel gives for the same row";
  if (mamdani_) t << "\n * with numSamples " << static_cast<size_t>(ns_);
  t << " (docs/export-c.md).\n";
  return t.out;
}

std::string Generator::headerText() {
  const std::string guard = name_ + "_H";
  Text t;
  t << openingComment(name_ + ".h");
  t << " *\n * " << (mamdani_ ? "Mamdani" : "Sugeno") << " system, " << nIn_ << (nIn_ == 1 ? " input, " : " inputs, ")
    << nOut_ << (nOut_ == 1 ? " output, " : " outputs, ") << nRules_ << (nRules_ == 1 ? " rule" : " rules") << ":\n";
  for (size_t k = 0; k < nIn_; ++k) {
    t << " *   input " << (k + 1) << " " << commentText(inputName(d_, k)) << ", range [" << decimalText(d_.input[k].range[0])
      << " " << decimalText(d_.input[k].range[1]) << "]\n";
  }
  for (size_t o = 0; o < nOut_; ++o) {
    t << " *   output " << (o + 1) << " " << commentText(outputName(d_, o)) << ", range ["
      << decimalText(d_.output[o].range[0]) << " " << decimalText(d_.output[o].range[1]) << "]\n";
  }
  t << " * Methods: and " << commentText(d_.andMethod) << ", or " << commentText(d_.orMethod);
  if (mamdani_) t << ", implication " << commentText(d_.impMethod) << ", aggregation " << commentText(d_.aggMethod);
  t << ", defuzzification " << commentText(d_.defuzzMethod) << ".\n */\n";
  t << "#ifndef " << guard << "\n#define " << guard << "\n\n#include <stddef.h>\n#include <stdint.h>\n\n";
  t << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
  t << "#define " << P_ << "INPUTS " << nIn_ << "\n#define " << P_ << "OUTPUTS " << nOut_ << "\n#define " << P_
    << "RULES " << nRules_ << "\n";
  if (mamdani_) t << "#define " << P_ << "NUM_SAMPLES " << static_cast<size_t>(ns_) << "\n";
  // Index macros for the variables whose names are identifiers, each name once.
  const auto indexMacros = [&](bool outputs) {
    // A macro is written only if it names one variable: when two inputs share a shown name the
    // count is 2 and both go without, and a name that is no identifier is passed over too. Inputs
    // and outputs are counted apart, as the prefixes IN_ and OUT_ keep them distinct.
    std::map<std::string, size_t> count;
    const size_t n = outputs ? nOut_ : nIn_;
    for (size_t k = 0; k < n; ++k) ++count[outputs ? outputName(d_, k) : inputName(d_, k)];
    std::string macros;
    for (size_t k = 0; k < n; ++k) {
      const std::string shown = outputs ? outputName(d_, k) : inputName(d_, k);
      if (!isIdentifier(shown) || count[shown] != 1) continue;
      macros += "#define " + P_ + (outputs ? "OUT_" : "IN_") + shown + " " + std::to_string(k) + "\n";
    }
    return macros;
  };
  t << "\n/* The position of each input in inputs[] and of each output in outputs[]. */\n"
    << indexMacros(false) << indexMacros(true);
  t << "\n/* The names, as initialisers: static const char *const names[] = " << P_ << "INPUT_NAMES; */\n";
  t << "#define " << P_ << "INPUT_NAMES {";
  for (size_t k = 0; k < nIn_; ++k) t << (k ? ", " : "") << stringLiteral(inputName(d_, k));
  t << "}\n#define " << P_ << "OUTPUT_NAMES {";
  for (size_t o = 0; o < nOut_; ++o) t << (o ? ", " : "") << stringLiteral(outputName(d_, o));
  t << "}\n\n";
  // The values are distinct powers of two, so their sum identifies the conditions. NO_RULE_FIRED
  // and EMPTY_OUTPUT do not occur together, because sets are defuzzified only when a rule fired:
  // the possible nonzero results are 1, 2, 3, 4 and 5.
  t << "/* What " << name_ << "_evaluate() returns: 0, or the sum of the conditions the row met. */\n"
    << "#define " << P_ << "OUT_OF_RANGE 1 /* an input outside its range (evaluated as it is, not clipped) */\n"
    << "#define " << P_ << "NO_RULE_FIRED 2 /* no rule fired: every output is the middle of its range */\n"
    << "#define " << P_ << "EMPTY_OUTPUT 4 /* an empty aggregated set (centroid and bisector): the output is\n"
    << "                                   the middle of its sample points */\n\n";
  t << "/* The diagnostics of one row, as flags and counts. */\n"
    << "typedef struct " << P_ << "report {\n"
    << "    uint8_t out_of_range[" << P_ << "INPUTS]; /* 1 for each input outside its range */\n"
    << "    uint32_t out_of_range_count;          /* how many inputs were */\n"
    << "    uint8_t no_rule_fired;                /* 1 when the total firing strength was exactly 0 */\n"
    << "    uint8_t empty_output[" << P_ << "OUTPUTS]; /* 1 for each output whose aggregated set was empty */\n"
    << "    uint32_t empty_output_count;          /* how many outputs' sets were */\n";
  // The array is left out without rules, since C does not allow an array of length 0. evaluateBody
  // uses this member as its working array w, so the condition there has to agree with this one.
  if (options_.firingStrengths && nRules_ > 0) {
    t << "    float firing_strengths[" << P_ << "RULES]; /* each rule's weight times its combined degree */\n";
  }
  t << "} " << P_ << "report;\n\n";
  t << "/* Evaluates one row: inputs[k] is the value of input k; writes the crisp value of output o to\n"
    << " * outputs[o] and, when report is not NULL, the row's diagnostics to *report. Returns 0, or the\n"
    << " * sum of " << P_ << "OUT_OF_RANGE, " << P_ << "NO_RULE_FIRED and " << P_
    << "EMPTY_OUTPUT for the conditions met. Keeps no state:\n"
    << " * any number of threads may call it at once. */\n"
    << "int " << P_ << "evaluate(const float inputs[" << P_ << "INPUTS], float outputs[" << P_ << "OUTPUTS], "
    << P_ << "report *report);\n";
  if (!customDeclarations_.empty()) {
    t << "\n/* The functions the system names that are not built in: implement them beside this file.\n"
      << " * vondrel evaluates them by name through its host; these have the same arguments. */\n";
    for (const std::string& decl : customDeclarations_) t << "\n" << decl;
  }
  t << "\n#ifdef __cplusplus\n}\n#endif\n\n#endif /* " << guard << " */\n";
  return t.out;
}

// For each built-in type the input terms of that type the rules read: the input, the place of the
// degree in d[], and the values its formula reads.
std::string Generator::termTables() {
  Text t;
  for (size_t type = 0; type < std::size(kMfNames); ++type) {
    std::vector<TermKey> terms;
    for (const TermKey& key : plainOrder_)
      if (mfOf(d_.input[key.first].mf[key.second].type) == static_cast<Mf>(type)) terms.push_back(key);
    // evaluateBody filters the terms in the same way, so a type without terms has neither a table
    // nor a loop. Both places also derive the names alike: the struct's name is the table's
    // without its final s, speed_trimf_term for speed_trimf_terms.
    if (terms.empty()) continue;
    const TermForm form = termForm(static_cast<Mf>(type), d_.input[terms[0].first].mf[terms[0].second].params);
    const std::string table = P_ + std::string(kMfNames[type]) + "_terms";
    t << "/* The input terms of type " << kMfNames[type] << " the rules read: the input, the place of the degree in d[],\n"
      << " * and " << form.described << ". */\n"
      << "static const struct " << table.substr(0, table.size() - 1) << " {\n"
      << "    " << indexType(nIn_, false) << " input;\n"
      << "    " << indexType(slotCount_, false) << " slot;\n"
      << "    float p[" << form.values.size() << "];\n"
      << "} " << table << "[" << terms.size() << "] = {\n";
    for (size_t i = 0; i < terms.size(); ++i) {
      const auto [k, j] = terms[i];
      const MembershipDescription& mf = d_.input[k].mf[j];
      const std::string head = "{" + std::to_string(k) + ", " + std::to_string(plainSlot_[{k, j}]) + ", ";
      t << "    " << head << floatRow(termForm(static_cast<Mf>(type), mf.params).values, 4 + head.size()) << "}"
        << (i + 1 < terms.size() ? "," : "") << " /* " << commentText(inputName(d_, k)) << " is "
        << commentText(termName(d_.input[k], j)) << ": " << commentText(mf.type) << " "
        << commentText(parameterText(mf.params)) << " */\n";
    }
    t << "};\n\n";
  }
  return t.out;
}

std::string Generator::tablesText() {
  Text t;
  t << termTables();
  // The rules.
  if (nRules_ > 0) {
    const std::string slotType = indexType(slotCount_, false);
    t << "/* The rules, in order: for each input the degree it gives the rule (an index into d[]: a term's\n"
      << " * degree, its complement, or for an input that takes no part 1 in an and-rule and 0 in an\n"
      << " * or-rule), and the rule's weight. */\n";
    t << "static const " << slotType << " " << P_ << "rule_degrees[" << P_ << "RULES][" << P_ << "INPUTS] = {\n";
    for (size_t r = 0; r < nRules_; ++r) {
      t << "    {";
      for (size_t k = 0; k < nIn_; ++k) t << (k ? ", " : "") << ruleSlots_[r][k];
      t << "}" << (r + 1 < nRules_ ? "," : "") << " /* " << (r + 1) << ": " << commentText(ruleText(d_, r)) << " */\n";
    }
    t << "};\n\n";
    std::vector<float> weights;
    for (const RuleDescription& rule : d_.rule) weights.push_back(rule.weight);
    t << "static const float " << P_ << "rule_weights[" << P_ << "RULES] = " << floatRow(weights, 0) << ";\n\n";
    if (anyAnd_ && anyOr_) {
      t << "/* 1 for a rule that joins its conditions with and, 0 for one that joins them with or. */\n"
        << "static const uint8_t " << P_ << "rule_joins_with_and[" << P_ << "RULES] = {";
      for (size_t r = 0; r < nRules_; ++r) t << (r ? ", " : "") << (d_.rule[r].connection == 1.0f ? "1" : "0");
      t << "};\n\n";
    }
  }
  // Parameters of host-evaluated input terms.
  for (const TermKey& key : plainOrder_) {
    const MembershipDescription& mf = d_.input[key.first].mf[key.second];
    // Custom here includes the host's own shapes, since the controller evaluates those for inputs
    // and passes them their parameters. The output parameters further down are narrower and cover
    // user types only, because host shapes were already sampled into constants.
    if (mfOf(mf.type) != Mf::custom || mf.params.empty()) continue;
    t << "static const float " << P_ << "params_in" << (key.first + 1) << "_" << (key.second + 1) << "["
      << mf.params.size() << "] = " << floatRow(mf.params, 0) << ";\n";
  }
  if (!mamdani_) {
    if (!linearLevels_.empty()) {
      t << "/* The linear levels the rules read: one coefficient per input, then the constant term. */\n"
        << "static const float " << P_ << "linear_levels[" << linearLevels_.size() << "][" << P_ << "INPUTS + 1] = {\n";
      for (size_t i = 0; i < linearLevels_.size(); ++i) {
        const auto [o, j] = linearLevels_[i];
        const std::vector<float>& p = d_.output[o].mf[j].params;
        std::string formula;
        // Runs to nIn_ inclusive, for the constant term at the end: with inputs service and food,
        // the parameters {2, 0.5, 1} read "2*service + 0.5*food + 1". Only these nIn_ + 1 values
        // go into the table, even if the term holds more.
        for (size_t k = 0; k <= nIn_; ++k) {
          formula += (k == 0 ? "" : " + ") + decimalText(p[k]) + (k < nIn_ ? "*" + inputName(d_, k) : std::string());
        }
        t << "    /* " << commentText(outputName(d_, o)) << " is " << commentText(termName(d_.output[o], j)) << ": "
          << commentText(formula) << " */\n    "
          << floatRow(std::vector<float>(p.begin(), p.begin() + static_cast<long>(nIn_ + 1)), 4)
          << (i + 1 < linearLevels_.size() ? "," : "") << "\n";
      }
      t << "};\n\n";
    }
    if (nRules_ > 0) {
      size_t largest = 0;
      for (const auto& row : ruleLevel_)
        for (long v : row) largest = std::max(largest, static_cast<size_t>(std::max(v, 0L)));
      t << "/* For each output and rule, the level the rule gives the output (an index into levels[]), or\n"
        << " * -1 where it gives none. */\n"
        << "static const " << indexType(largest, true) << " " << P_ << "rule_levels[" << P_ << "OUTPUTS][" << P_
        << "RULES] = {\n";
      for (size_t o = 0; o < nOut_; ++o) {
        t << "    {";
        for (size_t r = 0; r < nRules_; ++r) t << (r ? ", " : "") << std::to_string(ruleLevel_[o][r]);
        t << "}" << (o + 1 < nOut_ ? "," : "") << "\n";
      }
      t << "};\n\n";
    }
    return t.out;
  }
  // Mamdani: sample points, sampled sets, the rules' sets.
  t << "/* The sample points of each output: (k * (hi - lo)) / (NUM_SAMPLES - 1) + lo. */\n"
    << "static const float " << P_ << "points[" << P_ << "OUTPUTS][" << P_ << "NUM_SAMPLES] = {\n";
  for (size_t o = 0; o < nOut_; ++o) {
    t << "    /* " << commentText(outputName(d_, o)) << " */\n    " << floatRow(points_[o], 4) << (o + 1 < nOut_ ? "," : "")
      << "\n";
  }
  t << "};\n\n";
  if (staticSetCount_ > 0) {
    t << "/* The output terms the rules read, at the sample points (a complement as implication forms it:\n"
      << " * 1 - degree where that is above 0, else 0). */\n"
      << "static const float " << P_ << "sets[" << staticSetCount_ << "][" << P_ << "NUM_SAMPLES] = {\n";
    for (size_t i = 0; i < staticSetCount_; ++i) {
      const SetKey& key = setOrder_[i];
      t << "    /* " << i << ": " << commentText(outputName(d_, key.output)) << (key.complement ? " is not " : " is ")
        << commentText(termName(d_.output[key.output], key.term)) << " */\n    " << floatRow(staticSets_[i], 4)
        << (i + 1 < staticSetCount_ ? "," : "") << "\n";
    }
    t << "};\n\n";
  }
  std::set<TermKey> paramsWritten;
  for (const SetKey& key : setOrder_) {
    const MembershipDescription& mf = d_.output[key.output].mf[key.term];
    // A term read both plainly and complemented appears twice in setOrder_ but must define its
    // array once, or the C file would not compile. insert stands last in the condition so that
    // only terms that are really written are recorded.
    if (!isUserType(mf.type) || mf.params.empty() || !paramsWritten.insert({key.output, key.term}).second) continue;
    t << "static const float " << P_ << "params_out" << (key.output + 1) << "_" << (key.term + 1) << "["
      << mf.params.size() << "] = " << floatRow(mf.params, 0) << ";\n";
  }
  if (setOrder_.empty()) return t.out + defuzzTables();
  t << "/* For each output and rule, the set the rule gives the output (an index into the sets), or -1\n"
    << " * where it gives none. */\n"
    << "static const " << indexType(setOrder_.size(), true) << " " << P_ << "rule_sets[" << P_ << "OUTPUTS][" << P_
    << "RULES] = {\n";
  for (size_t o = 0; o < nOut_; ++o) {
    t << "    {";
    for (size_t r = 0; r < nRules_; ++r) t << (r ? ", " : "") << std::to_string(ruleSet_[o][r]);
    t << "}" << (o + 1 < nOut_ ? "," : "") << "\n";
  }
  t << "};\n\n";
  if (merged_) {
    // Groups: the rules of one output that read one set, in rule order.
    std::vector<size_t> groupSet, groupFirst, groupRules, outputFirst;
    std::vector<int> startsAtZero;
    // Builds nested ranges in rule order. One output whose three rules read sets 0, 1 and 0 gives
    // group_sets {0, 1}, group_rules {0, 2, 1}, group_first {0, 2, 3} and output_groups {0, 2}:
    // group 0 holds rules 0 and 2, group 1 holds rule 1. A fourth rule without a set for this
    // output would change only starts_at_zero, to 1.
    for (size_t o = 0; o < nOut_; ++o) {
      outputFirst.push_back(groupSet.size());
      std::vector<long> seen;
      bool zero = false;
      for (size_t r = 0; r < nRules_; ++r) {
        const long s = ruleSet_[o][r];
        if (s < 0) {
          zero = true;
          continue;
        }
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
        seen.push_back(s);
        groupSet.push_back(static_cast<size_t>(s));
        groupFirst.push_back(groupRules.size());
        for (size_t q = r; q < nRules_; ++q)
          if (ruleSet_[o][q] == s) groupRules.push_back(q);
      }
      startsAtZero.push_back(zero ? 1 : 0);
    }
    // Closing entries: the end of a range is read as the next entry's start, so each of these two
    // lists has one more element than it has ranges.
    outputFirst.push_back(groupSet.size());
    groupFirst.push_back(groupRules.size());
    const auto list = [](const std::vector<size_t>& v) {
      std::string s;
      for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
      return s;
    };
    t << "/* Min implication with max aggregation takes the rules that read one set together: the largest\n"
      << " * of their min(degree, strength) is min(degree, their largest strength). Output o's groups are\n"
      << " * output_groups[o] .. output_groups[o + 1] - 1; group g reads set group_sets[g] and holds rules\n"
      << " * group_rules[group_first[g] .. group_first[g + 1] - 1]. */\n";
    t << "static const " << indexType(groupSet.size(), false) << " " << P_ << "output_groups[" << P_
      << "OUTPUTS + 1] = {" << list(outputFirst) << "};\n";
    t << "static const " << indexType(setOrder_.size(), false) << " " << P_ << "group_sets[" << groupSet.size()
      << "] = {" << list(groupSet) << "};\n";
    t << "static const " << indexType(groupRules.size(), false) << " " << P_ << "group_first[" << groupFirst.size()
      << "] = {" << list(groupFirst) << "};\n";
    t << "static const " << indexType(nRules_, false) << " " << P_ << "group_rules[" << groupRules.size() << "] = {"
      << list(groupRules) << "};\n";
    t << "/* 1 where some rule gives the output no set: its aggregated set starts from 0. */\n"
      << "static const uint8_t " << P_ << "starts_at_zero[" << P_ << "OUTPUTS] = {";
    for (size_t o = 0; o < nOut_; ++o) t << (o ? ", " : "") << std::to_string(startsAtZero[o]);
    t << "};\n\n";
  }
  return t.out + defuzzTables();
}

// The per-output constants of the defuzzification.
std::string Generator::defuzzTables() {
  Text t;
  if (defuzz_ == Defuzz::centroid || defuzz_ == Defuzz::bisector) {
    std::vector<float> middles;
    // The middle is taken from the rounded sample points, while the value for a row where no rule
    // fires is taken from the range in evaluateBody. The two can differ in the last bits, as the
    // last point may miss the upper bound by rounding.
    for (const auto& x : points_) middles.push_back((x.back() + x.front()) / 2.0f);
    t << "/* The value of an empty set: the middle of the sample points. */\n"
      << "static const float " << P_ << "empty_set_values[" << P_ << "OUTPUTS] = " << floatRow(middles, 0) << ";\n\n";
  }
  if (defuzz_ == Defuzz::som || defuzz_ == Defuzz::lom) {
    const bool som = defuzz_ == Defuzz::som;
    std::vector<size_t> starts;
    // som looks for small magnitudes and so starts from the largest one, and lom the other way
    // round: each helper replaces its start only by a sample of strictly better magnitude.
    for (const auto& x : points_) starts.push_back(extremeMagnitude(x, som));
    t << "/* The sample " << (som ? "of largest" : "of smallest") << " magnitude, where the search starts. */\n"
      << "static const " << indexType(static_cast<size_t>(ns_), false) << " " << P_ << "search_starts[" << P_
      << "OUTPUTS] = {";
    for (size_t o = 0; o < nOut_; ++o) t << (o ? ", " : "") << starts[o];
    t << "};\n\n";
  }
  return t.out;
}

// The aggregated set of one output, rule by rule as implication and aggregation form it: every
// rule's implicated set (all 0 for a rule that gives the output no set) folded with the
// aggregation method from the first rule on.
std::string Generator::aggregateFunction() {
  const bool hostedSets = staticSetCount_ < setOrder_.size();
  const std::string set = hostedSets ? std::string("sets[") : P_ + "sets[";
  const std::string NS = P_ + "NUM_SAMPLES";
  Text t;
  t << "/* The aggregated set of output o, rule by rule: each rule's implicated set (0 where the rule\n"
    << " * gives the output no set) folded with the aggregation from the first rule on. */\n";
  t << "static void " << P_ << "aggregate(size_t o, const float w[" << P_ << "RULES], "
    << (hostedSets ? "const float *const sets[], " : "") << "float mu[" << NS << "])\n{\n";
  const bool noSets = setOrder_.empty();
  if (noSets) {
    t << "    size_t i, s;\n    (void)o;\n    (void)w;\n";
  } else {
    t << "    const " << indexType(setOrder_.size(), true) << " *rule_set = " << P_ << "rule_sets[o];\n";
    t << "    size_t i, s;\n";
  }
  if (imp_ == Fold::custom && !noSets) t << "    float implicated[" << NS << "], strengths[" << NS << "];\n";
  if (agg_ == Fold::custom) t << "    static const size_t rules = " << P_ << "RULES;\n    float all[" << P_ << "RULES * " << NS << "];\n";
  if (agg_ != Fold::custom) {
    // The first rule's set is assigned, not folded; starting from 0 only spares compilers the
    // doubt whether every sample is written.
    t << "    for (s = 0; s < " << NS << "; ++s) mu[s] = 0.0f;\n";
  }
  t << "    for (i = 0; i < " << P_ << "RULES; ++i) {\n";
  // The rule's value at sample s.
  std::string value;
  if (noSets) {
    value = "0.0f";  // no rule gives any output a set
  } else if (imp_ == Fold::custom) {
    t << "        if (rule_set[i] < 0) {\n"
      << "            for (s = 0; s < " << NS << "; ++s) implicated[s] = 0.0f;\n"
      << "        } else {\n"
      << "            const float *degrees = " << set << "rule_set[i]];\n"
      << "            for (s = 0; s < " << NS << "; ++s) {\n"
      << "                implicated[s] = degrees[s];\n"
      << "                strengths[s] = w[i];\n"
      << "            }\n"
      << "            " << custom("imp", d_.impMethod) << "(degrees, strengths, " << NS << ", implicated);\n"
      << "        }\n";
    value = "implicated[s]";
  } else {
    // A rule without a set is marked by a NULL pointer and yields 0 at each sample. For min the
    // order of the arguments matters: the degree comes first, so a NaN strength leaves the degree
    // as it is, while under prod it makes the product NaN.
    t << "        const float *degrees = rule_set[i] < 0 ? NULL : " << set << "rule_set[i]];\n";
    value = imp_ == Fold::min ? "degrees == NULL ? 0.0f : " + P_ + "min(degrees[s], w[i])"
                              : "degrees == NULL ? 0.0f : w[i] * degrees[s]";
  }
  t << "        for (s = 0; s < " << NS << "; ++s) {\n"
    << "            const float t = " << value << ";\n";
  if (agg_ == Fold::custom) {
    // Column order: the values of all rules at one sample lie together. With 3 rules, rule 1 at
    // sample 2 (both from 0) goes to 1 + 2 * 3 = 7.
    t << "            all[i + s * rules] = t;\n";
  } else {
    std::string step;
    switch (agg_) {
      case Fold::max: step = P_ + "max(mu[s], t)"; break;
      case Fold::probor: step = P_ + "probor(mu[s], t)"; break;
      default: step = "mu[s] + t"; break;
    }
    // The first rule is assigned because folding it onto 0 could differ: max would turn a sample
    // that is NaN or negative in all rules into 0.
    t << "            mu[s] = i == 0 ? t : " << step << ";\n";
  }
  t << "        }\n";
  t << "    }\n";
  if (agg_ == Fold::custom) {
    t << "    for (s = 0; s < " << NS << "; ++s) mu[s] = 0.0f;\n"
      << "    " << custom("agg", d_.aggMethod) << "(all, rules, " << NS << ", mu);\n";
  }
  t << "}\n\n";
  return t.out;
}

std::string Generator::mamdaniOutputs() {
  const bool hostedSets = staticSetCount_ < setOrder_.size();
  const std::string NS = P_ + "NUM_SAMPLES";
  Text t;
  t << "        float mu[" << NS << "];\n        size_t o;\n";
  if (merged_) t << "        float caps[" << std::max<size_t>(maxGroups_, 1) << "] = {0.0f};\n";
  t << "        for (o = 0; o < " << P_ << "OUTPUTS; ++o) {\n";
  const std::string byRule = "            " + P_ + "aggregate(o, w, " + (hostedSets ? "sets, " : "") + "mu);\n";
  // The merged form makes one step per group at each sample instead of one per rule. For each
  // output it first computes the caps, then takes the largest of min(degree, cap) over the groups.
  // The comparison starts from 0 where starts_at_zero is set; otherwise the first group's value is
  // assigned. The rule-by-rule function stays in the file because a cap of -0 falls back to it.
  if (merged_) {
    t << "            /* Each group's cap: the largest strength of its rules, +inf when one is NaN (a NaN\n"
      << "             * strength leaves the degrees as they are). A cap of -0 would make the sign of a zero\n"
      << "             * depend on the order of the rules: the set is then formed rule by rule. */\n"
      << "            const size_t first = " << P_ << "output_groups[o], last = " << P_ << "output_groups[o + 1];\n"
      << "            size_t g, q, s;\n"
      << "            int by_rule = 0;\n"
      << "            for (g = first; g < last; ++g) {\n"
      << "                float cap = w[" << P_ << "group_rules[" << P_ << "group_first[g]]];\n"
      << "                int nan = cap != cap;\n"
      << "                for (q = " << P_ << "group_first[g] + 1; q < " << P_ << "group_first[g + 1]; ++q) {\n"
      << "                    const float t = w[" << P_ << "group_rules[q]];\n"
      << "                    cap = " << P_ << "max(cap, t);\n"
      << "                    nan = nan || t != t;\n"
      << "                }\n"
      << "                caps[g - first] = nan ? " << literal(INFINITY) << " : cap;\n"
      << "                by_rule = by_rule || " << P_ << "is_negative_zero(caps[g - first]);\n"
      << "            }\n"
      << "            if (by_rule) {\n    " << byRule
      << "            } else {\n"
      << "                /* Neither the degrees nor the caps are NaN, so the steps need not look at NaN. */\n"
      << "                for (s = 0; s < " << NS << "; ++s) {\n"
      << "                    float y = 0.0f;\n"
      << "                    for (g = first; g < last; ++g) {\n"
      << "                        const float degree = " << P_ << "sets[" << P_ << "group_sets[g]][s];\n"
      << "                        const float cap = caps[g - first];\n"
      << "                        const float m = cap < degree ? cap : degree;\n"
      << "                        y = g == first && !" << P_ << "starts_at_zero[o] ? m : (m > y ? m : y);\n"
      << "                    }\n"
      << "                    mu[s] = y;\n"
      << "                }\n"
      << "            }\n";
  } else {
    t << byRule;
  }
  const std::string x = P_ + "points[o]";
  switch (defuzz_) {
    case Defuzz::centroid:
    case Defuzz::bisector:
      t << "            {\n                int empty;\n                outputs[o] = " << P_
        << (defuzz_ == Defuzz::centroid ? "centroid(" : "bisector(") << x << ", mu, " << NS << ", " << P_
        << "empty_set_values[o], &empty);\n"
        << "                if (empty) {\n"
        << "                    r.empty_output[o] = 1;\n"
        << "                    ++r.empty_output_count;\n"
        << "                }\n            }\n";
      break;
    case Defuzz::mom: t << "            outputs[o] = " << P_ << "mom(" << x << ", mu, " << NS << ");\n"; break;
    case Defuzz::som:
    case Defuzz::lom:
      t << "            outputs[o] = " << P_ << (defuzz_ == Defuzz::som ? "som(" : "lom(") << x << ", mu, " << NS << ", "
        << P_ << "search_starts[o]);\n";
      break;
    case Defuzz::wtaver: {
      // The tolerance grows with the sample count until the first argument caps it: 101 samples
      // give about 1.204e-4 and 289 about 3.445e-4, and from 290 on the fixed 3.4526698e-4
      // applies. PREFIX_wtaver uses it in its rank test.
      const float tolerance = std::fmin(3.4526698e-4f, static_cast<float>(ns_) * 1.1920929e-6f);
      t << "            outputs[o] = " << P_ << "wtaver(" << x << ", mu, " << NS << ", " << literal(tolerance) << ");\n";
      break;
    }
    case Defuzz::wtsum: t << "            outputs[o] = " << x << "[0];\n"; break;
    case Defuzz::custom:
      t << "            outputs[o] = " << custom("defuzz", d_.defuzzMethod) << "(" << x << ", mu, " << NS << ");\n";
      break;
  }
  t << "        }\n";
  return t.out;
}

std::string Generator::sugenoOutputs() {
  Text t;
  const size_t levels = constantLevels_.size() + linearLevels_.size();
  // C forbids an array of length 0, so levels keeps one element when no rule gives any output a
  // level. weighted needs no such care, since this text is used only when there are rules.
  t << "        float levels[" << std::max<size_t>(levels, 1) << "], weighted[" << P_ << "RULES];\n        size_t o;\n";
  for (const TermKey& key : constantLevels_) {
    t << "        levels[" << levelIndex_[key] << "] = " << literal(d_.output[key.first].mf[key.second].params[0])
      << "; /* " << commentText(outputName(d_, key.first)) << " is " << commentText(termName(d_.output[key.first], key.second))
      << " */\n";
  }
  // Linear levels depend on the row, so they are summed from 0 in input order with the constant
  // term added last. With inputs 3 and 4 and coefficients {2, 0.5, 1} the sum goes 6, 8, 9. They
  // land behind the constant levels: with two of those, linear level 0 goes to levels[2].
  if (!linearLevels_.empty()) {
    t << "        for (j = 0; j < " << linearLevels_.size() << "; ++j) {\n"
      << "            const float *p = " << P_ << "linear_levels[j];\n"
      << "            float level = 0.0f;\n"
      << "            for (k = 0; k < " << P_ << "INPUTS; ++k) {\n"
      << "                level = level + inputs[k] * p[k];\n"
      << "            }\n"
      << "            levels[" << (constantLevels_.empty() ? std::string() : std::to_string(constantLevels_.size()) + " + ")
      << "j] = level + p[" << P_ << "INPUTS];\n"
      << "        }\n";
  }
  t << "        for (o = 0; o < " << P_ << "OUTPUTS; ++o) {\n"
    << "            float sum;\n"
    << "            for (i = 0; i < " << P_ << "RULES; ++i) {\n"
    << "                const long level = " << P_ << "rule_levels[o][i];\n"
    << "                weighted[i] = level < 0 ? 0.0f : levels[level] * w[i];\n"
    << "            }\n"
    << "            sum = " << P_ << "blocked_sum(weighted, " << P_ << "RULES);\n";
  // S is not 0 here, as evaluateBody puts this text in the branch for a total that is nonzero or
  // NaN. The average multiplies by a rounded reciprocal in place of dividing, which can differ in
  // the last bit. Levels 10 and 20 with strengths 0.25 and 0.25 give sum 7.5 and S 0.5, hence 2 *
  // 7.5 = 15. Methods without a case, wtsum among them, give the sum itself.
  switch (defuzz_) {
    case Defuzz::wtaver: t << "            outputs[o] = (1.0f / S) * sum;\n"; break;
    case Defuzz::centroid: t << "            outputs[o] = (S * sum) * (1.0f / S);\n"; break;
    case Defuzz::mom:
      t << "            /* The one point (sum, S) is at the maximum unless S is NaN. */\n"
        << "            outputs[o] = (1.0f / (S == S ? 1.0f : 0.0f)) * (S == S ? sum : 0.0f);\n";
      break;
    case Defuzz::custom: t << "            outputs[o] = " << custom("defuzz", d_.defuzzMethod) << "(sum, S);\n"; break;
    default: t << "            outputs[o] = sum;\n"; break;
  }
  t << "        }\n";
  return t.out;
}

std::string Generator::evaluateBody() {
  Text t;
  // Mirrors the two gathering cases of foldCode, which use scratch. A declaration without a use
  // would draw a warning, and a use without a declaration would not compile; the conditions for k
  // and j below exist for the same reason.
  const bool needScratch = (anyAnd_ && and_ == Fold::custom) || (anyOr_ && (or_ == Fold::custom || (or_ == Fold::sum && nIn_ > 1024)));
  const bool hostedSets = mamdani_ && staticSetCount_ < setOrder_.size();
  t << "int " << P_ << "evaluate(const float inputs[" << P_ << "INPUTS], float outputs[" << P_ << "OUTPUTS], " << P_
    << "report *report)\n{\n";
  t << "    " << P_ << "report r;\n";
  if (slotCount_ > 0) t << "    float d[" << slotCount_ << "];\n";
  if (nRules_ > 0) {
    // With firingStrengths the strengths are written straight into the report as they are
    // computed, through w as an alias, and the rest of the code is the same either way. This needs
    // the memset of r to come before any strength is stored.
    if (options_.firingStrengths) {
      t << "    float *const w = r.firing_strengths;\n";
    } else {
      t << "    float w[" << P_ << "RULES];\n";
    }
  }
  if (needScratch) t << "    float scratch[" << P_ << "INPUTS];\n";
  t << "    float S = 0.0f;\n";
  const bool usesK = nRules_ > 0 && (needScratch || nIn_ > 1 || (!mamdani_ && !linearLevels_.empty()));
  if (nRules_ > 0) t << "    size_t i;\n";
  if (usesK) t << "    size_t k;\n";
  const bool builtInTerms = std::any_of(plainOrder_.begin(), plainOrder_.end(), [this](const TermKey& key) {
    return mfOf(d_.input[key.first].mf[key.second].type) != Mf::custom;
  });
  // j walks the tables of input terms and the linear levels alike; one declaration serves both.
  const bool linearLevels = !mamdani_ && nRules_ > 0 && !linearLevels_.empty();
  if (builtInTerms || linearLevels) t << "    size_t j;\n";
  if (hostedSets) {
    t << "    float hosted[" << (setOrder_.size() - staticSetCount_) << "][" << P_ << "NUM_SAMPLES];\n"
      << "    const float *sets[" << setOrder_.size() << "];\n";
  }
  t << "    memset(&r, 0, sizeof r);\n\n";

  if (hostedSets) {
    t << "    /* The output terms of host-evaluated types, sampled on every call as the engine samples them\n"
      << "     * once per evaluation. */\n";
    for (size_t i = 0; i < staticSetCount_; ++i) t << "    sets[" << i << "] = " << P_ << "sets[" << i << "];\n";
    // A term that rules read both plainly and complemented is sampled once: the plain set comes
    // first in the sets' order, and the complement is formed from it.
    std::map<TermKey, size_t> sampledIn;
    for (size_t i = staticSetCount_; i < setOrder_.size(); ++i) {
      const SetKey& key = setOrder_[i];
      const MembershipDescription& mf = d_.output[key.output].mf[key.term];
      const size_t h = i - staticSetCount_;
      const auto plain = sampledIn.find({key.output, key.term});
      if (plain == sampledIn.end()) {
        const std::string params = mf.params.empty() ? std::string("NULL")
                                                     : P_ + "params_out" + std::to_string(key.output + 1) + "_" +
                                                           std::to_string(key.term + 1);
        t << "    " << custom("mf", mf.type) << "(" << P_ << "points[" << key.output << "], " << P_ << "NUM_SAMPLES, "
          << params << ", " << mf.params.size() << ", hosted[" << h << "]); /* "
          << commentText(outputName(d_, key.output)) << " is " << commentText(termName(d_.output[key.output], key.term))
          << " */\n";
        if (!key.complement) sampledIn[{key.output, key.term}] = h;
      }
      if (key.complement) {
        // If the plain set exists, the complement is read from its row and written to its own; if
        // only the complement is wanted, the row just sampled is overwritten in place. Such a row
        // is not entered in sampledIn, as it no longer holds plain degrees.
        const size_t from = plain == sampledIn.end() ? h : plain->second;
        t << "    for (i = 0; i < " << P_ << "NUM_SAMPLES; ++i) { /* " << commentText(outputName(d_, key.output))
          << " is not " << commentText(termName(d_.output[key.output], key.term)) << " */\n"
          << "        const float c = 1.0f - hosted[" << from << "][i];\n"
          << "        hosted[" << h << "][i] = c > 0.0f ? c : 0.0f;\n"
          << "    }\n";
      }
      t << "    sets[" << i << "] = hosted[" << h << "];\n";
    }
    t << "\n";
  }
  // Ranges.
  t << "    /* Inputs outside their ranges are reported and evaluated as they are. */\n";
  for (size_t k = 0; k < nIn_; ++k) {
    // Both comparisons are false for a NaN input, so it is not reported as outside its range and
    // goes on to the membership functions.
    t << "    if (inputs[" << k << "] < " << literal(d_.input[k].range[0]) << " || inputs[" << k << "] > "
      << literal(d_.input[k].range[1]) << ") { /* " << commentText(inputName(d_, k)) << " */\n"
      << "        r.out_of_range[" << k << "] = 1;\n        ++r.out_of_range_count;\n    }\n";
  }
  // Degrees.
  if (slotCount_ > 0) t << "\n    /* The degrees the rules read. */\n";
  // Each built-in type's terms from its table, in one loop.
  for (size_t type = 0; type < std::size(kMfNames); ++type) {
    std::vector<TermKey> terms;
    for (const TermKey& key : plainOrder_)
      if (mfOf(d_.input[key.first].mf[key.second].type) == static_cast<Mf>(type)) terms.push_back(key);
    if (terms.empty()) continue;
    const std::string table = P_ + std::string(kMfNames[type]) + "_terms";
    t << "    for (j = 0; j < " << terms.size() << "; ++j) {\n"
      << "        const struct " << table.substr(0, table.size() - 1) << " *t = &" << table << "[j];\n"
      << "        d[t->slot] = " << termExpression(static_cast<Mf>(type), "inputs[t->input]", "t->p") << ";\n"
      << "    }\n";
  }
  for (const TermKey& key : plainOrder_) {
    const MembershipDescription& mf = d_.input[key.first].mf[key.second];
    if (mfOf(mf.type) != Mf::custom) continue;
    const std::string params = mf.params.empty() ? std::string("NULL")
                                                 : P_ + "params_in" + std::to_string(key.first + 1) + "_" +
                                                       std::to_string(key.second + 1);
    const std::string x = "inputs[" + std::to_string(key.first) + "]";
    const std::string comment = " /* " + commentText(inputName(d_, key.first)) + " is " +
                                commentText(termName(d_.input[key.first], key.second)) + ": " + commentText(mf.type) +
                                " " + commentText(parameterText(mf.params)) + " */\n";
    if (isHostShape(mf.type)) {
      // As the host evaluates it: NaN at a NaN point, else the shape's body.
      t << "    d[" << plainSlot_[key] << "] = " << x << " != " << x << " ? " << literal(NAN) << " : "
        << hostShapeFunction(mf.type) << "(" << x << ", " << params << ", " << mf.params.size() << ");" << comment;
      continue;
    }
    t << "    " << custom("mf", mf.type) << "(&" << x << ", 1, " << params << ", " << mf.params.size() << ", &d["
      << plainSlot_[key] << "]);" << comment;
  }
  // Comes after all plain degrees are stored, since it reads them. The difference is kept as it
  // is: a degree of 1.25 gives -0.25 and a NaN stays NaN, unlike the clipped complement of an
  // output term.
  for (const TermKey& key : complementOrder_) {
    t << "    d[" << complementSlot_[key] << "] = 1.0f - d[" << plainSlot_[key] << "]; /* "
      << commentText(inputName(d_, key.first)) << " is not " << commentText(termName(d_.input[key.first], key.second))
      << " */\n";
  }
  if (oneSlot_ != SIZE_MAX) t << "    d[" << oneSlot_ << "] = 1.0f;\n";
  if (zeroSlot_ != SIZE_MAX) t << "    d[" << zeroSlot_ << "] = 0.0f;\n";
  // Rules.
  if (nRules_ > 0) {
    const std::string slotType = indexType(slotCount_, false);
    // S adds the strengths in rule order, starting from 0; a rule of weight 0.5 whose degrees join
    // to 0.8 adds 0.4. It is a plain running sum, without the blocks used for the weighted levels
    // of a Sugeno system.
    t << "\n    /* Each rule's firing strength, its weight times its degrees joined, and their total S. */\n"
      << "    for (i = 0; i < " << P_ << "RULES; ++i) {\n"
      << "        const " << slotType << " *e = " << P_ << "rule_degrees[i];\n"
      << "        float v;\n";
    if (anyAnd_ && anyOr_) {
      t << "        if (" << P_ << "rule_joins_with_and[i]) {\n"
        << foldCode(and_, d_.andMethod, "and", 12) << "        } else {\n"
        << foldCode(or_, d_.orMethod, "or", 12) << "        }\n";
    } else if (anyAnd_) {
      t << foldCode(and_, d_.andMethod, "and", 8);
    } else {
      t << foldCode(or_, d_.orMethod, "or", 8);
    }
    t << "        w[i] = " << P_ << "rule_weights[i] * v;\n"
      << "        S = S + w[i];\n"
      << "    }\n";
  }
  // Outputs.
  t << "\n    if (S == 0.0f) {\n"
    << "        /* No rule fired (a NaN total counts as fired): every output is the middle of its range. */\n";
  // Without rules S stays 0, so this branch runs for any row and no else is written after it: each
  // output is then the middle of its range whatever the inputs are.
  for (size_t o = 0; o < nOut_; ++o) {
    t << "        outputs[" << o << "] = " << literal((d_.output[o].range[0] + d_.output[o].range[1]) / 2.0f) << "; /* "
      << commentText(outputName(d_, o)) << " */\n";
  }
  t << "        r.no_rule_fired = 1;\n    }";
  if (nRules_ > 0) {
    t << " else {\n" << (mamdani_ ? mamdaniOutputs() : sugenoOutputs()) << "    }\n";
  } else {
    t << "\n";
  }
  // The report is built in a local and copied out at the end, so a NULL report needs a test in
  // this one place and the computation is the same with or without it.
  t << "\n    if (report != NULL) {\n        *report = r;\n    }\n"
    << "    return (r.out_of_range_count > 0 ? " << P_ << "OUT_OF_RANGE : 0) + (r.no_rule_fired ? " << P_
    << "NO_RULE_FIRED : 0) +\n           (r.empty_output_count > 0 ? " << P_ << "EMPTY_OUTPUT : 0);\n}\n";
  return t.out;
}

std::string Generator::sourceText() {
  // The parts that find what they need come first.
  const std::string tables = tablesText();
  const std::string aggregate = mamdani_ ? aggregateFunction() : std::string();
  const std::string body = evaluateBody();

  // The helper sections in file order, each with what it needs.
  std::set<std::string> wanted;
  std::vector<std::string> stack(sections_.begin(), sections_.end());
  // Follows the needs until nothing new turns up: asking for gauss2mf brings in gaussian, then
  // exp, then exact_math. insert reports false for a section already taken, so shared needs are
  // expanded once and even a cycle would end.
  while (!stack.empty()) {
    const std::string s = stack.back();
    stack.pop_back();
    if (!wanted.insert(s).second) continue;
    for (const Section& section : helperSections())
      if (section.name == s) stack.insert(stack.end(), section.needs.begin(), section.needs.end());
  }
  std::string helpers;
  // Goes through the list and not through wanted, because list order puts a function before those
  // that call it, while a set of names is sorted by letter. A request for gauss2mf alone is
  // written as exact_math, exp, gaussian, gauss2mf.
  for (const Section& section : helperSections()) {
    if (wanted.count(section.name) == 0) continue;
    std::string text = section.text;
    // The search resumes after the inserted prefix. Starting again at the same place would never
    // end for a controller named PREFIX, whose prefix is the very text being replaced; 7 is the
    // length of that text.
    for (size_t at = text.find("PREFIX_"); at != std::string::npos; at = text.find("PREFIX_", at + P_.size())) {
      text.replace(at, 7, P_);
    }
    helpers += text;
  }
  // A name without a section would otherwise show up only as an undefined function when the
  // controller is compiled. It means that the generator and the helper text disagree, not that the
  // system is wrong, hence a logic_error and not an Error.
  for (const std::string& s : wanted) {
    const bool known = std::any_of(helperSections().begin(), helperSections().end(),
                                   [&](const Section& section) { return section.name == s; });
    if (!known) throw std::logic_error("export-c: the generator asked for a helper it does not have: " + s);
  }

  const bool usesDouble = wanted.count("exact_math") != 0;
  Text t;
  t << openingComment(name_ + ".c");
  if (usesDouble) {
    t << " *\n * Compile it as C99 or later with IEEE-754 single and double precision (the exponential and\n"
      << " * the power compute in double), rounding to nearest, subnormal numbers kept (no flush to\n"
      << " * zero), without fast-math and without contracting a * b + c into fused multiply-adds: the\n";
  } else {
    t << " *\n * Compile it as C99 or later with IEEE-754 single precision, rounding to nearest, subnormal\n"
      << " * numbers kept (no flush to zero), without fast-math and without contracting a * b + c into\n"
      << " * fused multiply-adds (it computes nothing in double precision): the\n";
  }
  t << " * file turns contraction off where the compiler takes a pragma for it, and stops the build\n"
    << " * where it can tell that the arithmetic is not what it needs.\n */\n";
  t << "#include \"" << name_ << ".h\"\n\n#include <float.h>\n#include <stddef.h>\n#include <stdint.h>\n#include <string.h>\n\n";
  // The results depend on each float operation being rounded once to single precision, so the
  // preprocessor stops the build where it can see that this does not hold. The 53-bit significand
  // of double is tested only if the exact math text is in the file.
  t << "#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0\n"
    << "#error \"" << name_ << ".c needs FLT_EVAL_METHOD == 0: float operations rounded to float, nothing wider\"\n"
    << "#endif\n"
    << "#if defined(__FAST_MATH__)\n"
    << "#error \"" << name_ << ".c must not be compiled with fast-math: it changes the results' bits\"\n"
    << "#endif\n"
    << (usesDouble ? "#if FLT_RADIX != 2 || FLT_MANT_DIG != 24 || DBL_MANT_DIG != 53\n" : "#if FLT_RADIX != 2 || FLT_MANT_DIG != 24\n")
    << "#error \"" << name_ << (usesDouble ? ".c needs IEEE-754 single- and double-precision float and double\"\n"
                                           : ".c needs an IEEE-754 single-precision float\"\n")
    << "#endif\n"
    << "#if defined(__clang__)\n#pragma STDC FP_CONTRACT OFF\n"
    << "#elif defined(__GNUC__)\n#pragma GCC optimize(\"fp-contract=off\")\n"
    << "#else\n#pragma STDC FP_CONTRACT OFF\n#endif\n\n";
  if (needsInf_ || needsNan_) {
    // NAN is formed from INF, so INF is defined even when only NAN is used. The multiplication
    // overflows single precision to infinity, and infinity minus itself is NaN, so the file does
    // not need <math.h> for either.
    t << "#define " << P_ << "INF (FLT_MAX * 2.0f)\n";
    if (needsNan_) t << "#define " << P_ << "NAN (" << P_ << "INF - " << P_ << "INF)\n";
    t << "\n";
  }
  t << helpers;
  if (!helpers.empty()) t << "\n";
  t << tables << aggregate << body;
  return t.out;
}

}  // namespace

// Makes a fresh Generator for each call, because its members collect state during run; what calls
// share is the list of parsed helper sections.
CFiles generateController(const System& system, std::string_view name, const CExportOptions& options) {
  return Generator(system, name, options).run();
}

}  // namespace vondrel::exportc

namespace vondrel {

// Errors raised by the generator pass through to the caller, and no half-built CFiles is returned;
// the system is const here and serves as the source of the description.
CFiles System::toC(std::string_view name, const CExportOptions& options) const {
  return exportc::generateController(*this, name, options);
}

}  // namespace vondrel
