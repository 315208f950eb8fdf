// What the FLL and FCL readers and writers share: the correspondence between fuzzylite's term
// classes, operators and defuzzifiers and this system's membership function types and methods,
// the point lists of FCL terms, the refusals of a file gathered to be reported at once, the
// assembly of a system read from either format (with the checks that keep a conversion exact),
// the checks a system passes before it is written in either, and the output ranges that make
// fuzzylite integrate at vondrel's sample points.
//
// A conversion is exact or refused: whatever has no exact counterpart in the target is refused
// with "vondrel:convert:unsupported", which names it (and, when reading, its line). What converts
// exactly but behaves differently in the other program (a defuzzifier resolution, the value when
// no rule fires) is reported as a note.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"


namespace vondrel::formats {

inline constexpr std::string_view kUnsupported = "vondrel:convert:unsupported";
inline constexpr std::string_view kSyntax = "vondrel:convert:syntax";

// Remarks on a conversion that is exact but worth knowing ("output "tip": fuzzylite integrates
// the centroid with 200 rectangles; ...").
using ConversionNotes = std::vector<std::string>;

// ---- Text ------------------------------------------------------------------------------------

// Keywords of both formats compare in any letter case.
bool sameKeyword(std::string_view a, std::string_view b);
// Without leading and trailing blanks (spaces, tabs, line ends).
std::string_view trimBlanks(std::string_view s);
// The words of a text, split at blanks.
std::vector<std::string_view> blankSeparatedWords(std::string_view s);

// The comment that marks a rule with one condition joined by "or" (connection 2), which neither
// format can write otherwise: "# joined by or" after an FLL rule, "// joined by or" after an FCL
// one. fuzzylite skips it; the condition is the same for it either way.
inline constexpr std::string_view kJoinedByOr = "joined by or";
// The comment after the range of a Mamdani output that vondrel widened for fuzzylite's
// integration (widenedRange): "# vondrel range: 0 30", the range it reads back as.
inline constexpr std::string_view kVondrelRange = "vondrel range:";

// ---- Terms -----------------------------------------------------------------------------------

// A term as fuzzylite writes it: its class and its parameters in fuzzylite's order.
struct PeerTerm {
  std::string className;
  std::vector<float> params;
};

// Our membership function for a fuzzylite term class, with the parameters reordered: the classes
// the built-in types have (Triangle, Trapezoid, Rectangle, Ramp, Gaussian, GaussianProduct,
// Bell, Sigmoid, SigmoidDifference, SigmoidProduct, PiShape, SShape, ZShape) where their formulas
// agree with fuzzylite's, with a trailing height of 1 (another height gives the straight-line
// classes as a discretemf); the host's own types for Binary, Concave, Cosine, Discrete and Spike,
// with their parameters as written; for Sugeno outputs Constant and Linear. nullopt with `why`
// for any other class, another parameter count, or parameters where the formulas differ.
std::optional<MembershipDescription> membershipFromPeer(std::string_view className, const std::vector<float>& params,
                                                        size_t numInputs, std::string& why);

// The fuzzylite term for one of ours; nullopt with `why` when there is none that reads back to the
// same function (a type neither built in nor the host's own, parameters where the formulas
// differ, or a parameter count other than the type reads).
std::optional<PeerTerm> peerFromMembership(const MembershipDescription& mf, bool sugenoOutput, size_t numInputs,
                                           std::string& why);

// An FCL point list "(x1, y1) (x2, y2) ...": the piecewise-linear function through the points,
// kept at the first point's value before it and at the last point's value after it.
using PointList = std::vector<std::pair<float, float>>;

// Our function for a point list: a triangle (0 1 0), a trapezoid (0 1 1 0), a shoulder (1 0 or
// 0 1, with infinite feet on the open side) or 1 everywhere, with finite and strictly increasing
// points once those that repeat the value held beyond the ends are dropped, as trimf or trapmf;
// any other list as a discretemf through its points. nullopt with `why` for points whose x
// values decrease or are not numbers.
std::optional<MembershipDescription> membershipFromPoints(const PointList& points, std::string& why);

// The point list that membershipFromPoints reads back to the same function: for a triangle or
// trapezoid with finite, strictly increasing corners, a shoulder (two infinite feet on one side)
// and a discretemf without height whose points are no such shape; nullopt otherwise.
std::optional<PointList> pointsFromMembership(const MembershipDescription& mf);

// ---- Methods ---------------------------------------------------------------------------------

// Our name for a fuzzylite operator class, or nullopt: conjunction and implication take Minimum
// (min) and AlgebraicProduct (prod); disjunction and aggregation Maximum (max), AlgebraicSum
// (probor) and UnboundedSum (sum).
std::optional<std::string> tNormFromPeer(std::string_view className);
std::optional<std::string> sNormFromPeer(std::string_view className);
// fuzzylite's class for one of our built-in operator names, or an empty view.
std::string_view peerOperator(std::string_view ours);

// fuzzylite's defuzzifier classes: Centroid, Bisector, MeanOfMaximum, SmallestOfMaximum,
// LargestOfMaximum (Mamdani) and WeightedAverage, WeightedSum (Sugeno).
std::optional<std::string> defuzzifierFromPeer(std::string_view className);
std::string_view peerDefuzzifier(std::string_view ours);
bool isSugenoDefuzzifier(std::string_view ours);

// The rectangles fuzzylite integrates a Mamdani defuzzifier with when a file gives none.
inline constexpr int kPeerDefaultResolution = 100;

// ---- Names -----------------------------------------------------------------------------------

// True when both programs read `name` back unchanged as a variable or term name: letters, digits
// and "_", not starting with a digit, and not a word of the rule grammar, a fuzzylite hedge or the
// name of a function of fuzzylite's formulas ("cos", "min", ...), which its rules read as hedges.
bool isPeerName(std::string_view name);

// ---- Refusals --------------------------------------------------------------------------------

// The refusals of one file, gathered so that all of them are reported at once, each with its
// line ("FILE:LINE", or "FILE:LINE:COLUMN" for a place inside a rule), in the order of the lines.
class ImportProblems {
 public:
  explicit ImportProblems(const std::string& source) : source_(source) {}
  void add(std::string_view identifier, size_t line, std::string message);
  void add(std::string_view identifier, size_t line, size_t column, std::string message);
  bool empty() const { return problems_.empty(); }
  const std::string& source() const { return source_; }
  // Throws SystemError with every problem when there is one (the first few hundred, then how
  // many more).
  void throwIfAny() const;

 private:
  struct Entry {
    size_t line;
    Problem problem;
  };
  std::string source_;
  std::vector<Entry> problems_;
  size_t dropped_ = 0;
};

// ---- Reading -----------------------------------------------------------------------------------

// A system as FLL or FCL describe it, before it is checked and turned into a description. Lines
// and columns count from 1.
struct ImportedTerm {
  std::string name;
  MembershipDescription mf;  // name filled in; for a refused term its class as the type
  size_t line = 0;
  bool refused = false;  // already refused: the rules that name it still read
};

// A number as written, with its value: the range of an output written to make fuzzylite integrate
// at vondrel's sample points is recognised by its exact text.
struct WrittenNumber {
  float value = 0.0f;
  std::string text;
};

struct ImportedVariable {
  std::string name;
  size_t line = 0;
  std::optional<std::pair<WrittenNumber, WrittenNumber>> range;
  size_t rangeLine = 0;
  // FLL: the range that the comment kVondrelRange of the range line declares.
  std::optional<std::pair<float, float>> declaredRange;
  std::vector<ImportedTerm> terms;
  bool allPointLists = false;  // every term was a point list (FCL), which gives a range when none is written
  std::pair<float, float> pointSpan{0.0f, 0.0f};
  bool hasPointSpan = false;
  // Outputs only: our method names, each with the line it came from.
  std::optional<std::pair<std::string, size_t>> aggregation, defuzzifier;
  std::optional<std::pair<int, size_t>> resolution;
  std::optional<std::pair<float, size_t>> defaultValue;
  // An aggregation without a built-in counterpart, as written: refused (`refusal`, on its line)
  // for a Mamdani output, noted for a Sugeno one, whose weighted levels do not use it.
  struct UnmappedAggregation {
    std::string className, refusal;
    size_t line = 0;
  };
  std::optional<UnmappedAggregation> unmappedAggregation;
  // A range, aggregation or defuzzifier line that was refused: the variable is not refused again
  // for lacking it.
  bool rangeRefused = false, aggregationRefused = false, defuzzifierRefused = false;
};

struct ImportedRule {
  std::string_view text;  // within the text being read, which outlives the assembly
  size_t line = 0, column = 0;  // of the text's first byte
  bool joinedByOr = false;      // the rule's line carries the comment kJoinedByOr
};

struct ImportedSystem {
  std::string name;
  // Every other range of a Mamdani output is read as the span of the midpoints of fuzzylite's
  // rectangles (atPeerPoints of the readers).
  bool atPeerPoints = false;
  std::vector<ImportedVariable> inputs, outputs;
  // Our method names with their lines, for the whole system.
  std::optional<std::pair<std::string, size_t>> andMethod, orMethod, impMethod;
  std::vector<ImportedRule> rules;
};

// Builds the description: decides Mamdani or Sugeno from the output terms and the defuzzifier,
// takes the one aggregation and defuzzifier every output must share, reads every rule text, and
// adds to `problems` what the description cannot hold exactly: a rule that reads an output, a
// "not" in a conclusion (fuzzylite hedges the firing strength there, not the term), "any" in a
// rule joined by "or" (fuzzylite takes it as true), a Sugeno weighted average over several outputs
// with a rule that sets only some of them. An output range that vondrel wrote for fuzzylite's
// integration (widenedRange) is read back as the range it came from.
SystemDescription assembleImported(const ImportedSystem& imported, ImportProblems& problems, ConversionNotes& notes);

// "FILE:LINE: " for messages.
std::string placeOf(const std::string& source, size_t line);

// ---- Writing ---------------------------------------------------------------------------------

// The checks before a system is written as FLL or FCL (`format` names it in messages): names that
// both programs read back unchanged and that are unique among the variables and within each
// variable; built-in methods with a fuzzylite counterpart (a Sugeno system "wtaver" or "wtsum");
// terms with a fuzzylite class that gives the same function; rules with whole, in-range entries,
// connection 1 or 2, at least one condition and one conclusion, no complemented conclusion, and
// for "wtaver" over several outputs a term for every output. Throws SystemError with every
// problem ("vondrel:convert:unsupported"). Adds notes for what converts but behaves differently
// (Sugeno implication and aggregation names, which no file of either format keeps).
void checkWritable(const SystemDescription& system, const char* format, ConversionNotes& notes);

// A number as the shortest text that reads back to the same single, with NaN and the
// infinities as fuzzylite writes them ("nan", "inf", "-inf").
std::string peerNumber(float value);

// The rule as text for either format: "if x is a and y is not b then z is c with 0.5".
std::string peerRuleText(const SystemDescription& system, const RuleDescription& rule);
// True when the rule has one condition and connection 2, which the text cannot show: the writer
// follows it with the comment kJoinedByOr.
bool needsJoinedByOr(const RuleDescription& rule);

// The range written to FLL for a Mamdani output sampled at `samples` points over [lo, hi]: half a
// sample step wider at each end, so that the midpoints of fuzzylite's `samples` rectangles are
// vondrel's sample points; as the shortest texts that read back to the same doubles. The line
// declares [lo, hi] in the comment kVondrelRange, by which it reads back exactly. nullopt for a
// range that is not finite or not increasing, or for fewer than two samples.
std::optional<std::pair<std::string, std::string>> widenedRange(float lo, float hi, int samples);


}  // namespace vondrel::formats
