// What the FLL and FCL readers and writers share: the correspondence between fuzzylite's term
// classes, operators and defuzzifiers and this system's membership function types and methods,
// the point lists of FCL terms, the assembly of a system read from either format (with the checks
// that keep a conversion exact), and the checks a system passes before it is written in either.
//
// A conversion is exact or refused: whatever has no exact counterpart in the target is refused
// with a ToolError "vondrel:convert:unsupported" that names it (and, when reading, its line).
// What converts exactly but behaves differently in the other program (a defuzzifier resolution,
// the value when no rule fires) is reported as a note.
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

// ---- Terms -----------------------------------------------------------------------------------

// A term as fuzzylite writes it: its class and its parameters in fuzzylite's order.
struct PeerTerm {
  std::string className;
  std::vector<float> params;
};

// Our membership function for a fuzzylite term class (Triangle, Trapezoid, Rectangle, Gaussian,
// GaussianProduct, Bell, Sigmoid, SigmoidDifference, SigmoidProduct, PiShape, SShape, ZShape; for
// Sugeno outputs Constant and Linear), with the parameters reordered. A trailing height of 1 is
// accepted. nullopt with `why` for any other class, another parameter count, or another height.
std::optional<MembershipDescription> membershipFromPeer(std::string_view className, const std::vector<float>& params,
                                                        size_t numInputs, std::string& why);

// The fuzzylite term for one of ours; nullopt with `why` when there is none that reads back to the
// same function (a type that is not built in, or a parameter count other than the type reads).
std::optional<PeerTerm> peerFromMembership(const MembershipDescription& mf, bool sugenoOutput, size_t numInputs,
                                           std::string& why);

// An FCL point list "(x1, y1) (x2, y2) ...": the piecewise-linear function through the points,
// kept at the first point's value before it and at the last point's value after it.
using PointList = std::vector<std::pair<float, float>>;

// Our function for a point list that is a triangle (0 1 0), a trapezoid (0 1 1 0), a shoulder
// (1 0 or 0 1, with infinite feet on the open side) or 1 everywhere, with points strictly
// increasing; points that repeat the value held beyond the ends are dropped first. nullopt with
// `why` for any other shape.
std::optional<MembershipDescription> membershipFromPoints(const PointList& points, std::string& why);

// The point list for a triangle or trapezoid with finite, strictly increasing corners or a
// shoulder (two infinite feet on one side); nullopt when the function has no exact point list.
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

// ---- Names -----------------------------------------------------------------------------------

// True when both programs read `name` back unchanged as a variable or term name: letters, digits
// and "_", not starting with a digit, and not a word of the rule grammar or a fuzzylite hedge.
bool isPeerName(std::string_view name);

// ---- Reading -----------------------------------------------------------------------------------

// A system as FLL or FCL describe it, before it is checked and turned into a description. Lines
// count from 1; offsets are bytes of the source text.
struct ImportedTerm {
  std::string name;
  MembershipDescription mf;  // name filled in
  size_t line = 0;
};

struct ImportedVariable {
  std::string name;
  size_t line = 0;
  std::optional<std::pair<float, float>> range;
  std::vector<ImportedTerm> terms;
  bool allPointLists = false;  // every term was a point list (FCL), which gives a range when none is written
  std::pair<float, float> pointSpan{0.0f, 0.0f};
  bool hasPointSpan = false;
  // Outputs only: our method names, each with the line it came from.
  std::optional<std::pair<std::string, size_t>> aggregation, defuzzifier;
  std::optional<std::pair<int, size_t>> resolution;
  std::optional<std::pair<float, size_t>> defaultValue;
};

struct ImportedRule {
  std::string text;
  size_t offset = 0;  // of the text's first byte in the source
};

struct ImportedSystem {
  std::string name;
  std::vector<ImportedVariable> inputs, outputs;
  // Our method names with their lines, for the whole system.
  std::optional<std::pair<std::string, size_t>> andMethod, orMethod, impMethod;
  std::vector<ImportedRule> rules;
};

// Builds the description: decides Mamdani or Sugeno from the output terms and the defuzzifier,
// takes the one aggregation and defuzzifier every output must share, reads every rule text, and
// refuses what the description cannot hold exactly: a "not" in a conclusion (fuzzylite hedges the
// firing strength there, not the term), "any" in a rule joined by "or" (fuzzylite takes it as
// true), a Sugeno weighted average over several outputs with a rule that sets only some of them.
// `source` and `text` name the file and give lines and columns for the messages.
SystemDescription assembleImported(const ImportedSystem& imported, const std::string& source, std::string_view text,
                                   ConversionNotes& notes);

// "FILE:LINE: " for messages, and "LINE:COLUMN" of a byte of the text (both from 1).
std::string placeOf(const std::string& source, size_t line);
std::string lineAndColumnOf(std::string_view text, size_t offset);
size_t lineOf(std::string_view text, size_t offset);

// ---- Writing ---------------------------------------------------------------------------------

// The checks before a system is written as FLL or FCL (`format` names it in messages): names that
// both programs read back unchanged and that are unique among the variables and within each
// variable; built-in methods with a fuzzylite counterpart (a Sugeno system "wtaver" or "wtsum");
// rules with whole, in-range entries, connection 1 or 2, at least one condition and one
// conclusion, no complemented conclusion, and for "wtaver" over several outputs a term for every
// output. Throws ToolError "vondrel:convert:unsupported" at the first failure. Adds notes for
// what converts but reads back differently (a rule with one condition joined by "or" reads back
// with connection 1; Sugeno implication and aggregation names, which no file of either format
// keeps).
void checkWritable(const SystemDescription& system, const char* format, ConversionNotes& notes);

// A number as the shortest text that reads back to the same single, with NaN and the
// infinities as fuzzylite writes them ("nan", "inf", "-inf").
std::string peerNumber(float value);

// The rule as text for either format: "if x is a and y is not b then z is c with 0.5".
std::string peerRuleText(const SystemDescription& system, const RuleDescription& rule);

}  // namespace vondrel::formats
