// The pieces of the JSON system-file loader, which reads a file in three steps. A scan finds
// every number token (and the bare tokens NaN, Infinity, -Infinity) outside strings and counts
// what the tree will hold. The JSON parser reads the text with each number replaced, as it reads
// it, by a neutral literal of the same length, so that positions stay right and the parser never
// rounds a number itself; it builds the tree, allocated once at its size: twelve bytes a value, a
// string's text left in the file unless it has escapes, keys as small numbers, and the numbers of
// an array of plain numbers as floats alone (a long array in a vector of its own, which the
// description then takes over), so that the memory the loader needs stays a small multiple of
// the file's size for numbers and for many small rules alike. A second walk of the original
// text, in step with the parser, reads each number's text straight to single precision. Last,
// the tree is read field by field into a SystemDescription, refusing what does not fit with the
// location of the value.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "io/float_text.h"

namespace vondrel::formats::json {

using io::FloatTextStatus;

// Objects and arrays nest no deeper than this in a system file (the structure needs five).
inline constexpr size_t kMaxNesting = 64;

// ---- Token scan ------------------------------------------------------------------------------

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isNumberChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
// Characters that may stand before a value in JSON.
inline bool opensValue(char c) {
  return c == '[' || c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when `t` is a number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t);

// One token of interest outside strings: a bracket, a string (keys too), a number (with the
// bare tokens NaN, Infinity, -Infinity), its text read straight to single precision, or one of
// the literals true, false and null.
struct Token {
  enum class Kind : uint8_t { open, close, string, number, literal };
  Kind kind = Kind::close;
  char bracket = 0;  // '[' or '{' for an opening
  size_t at = 0;
  size_t length = 0;
  float value = 0.0f;
  FloatTextStatus status = FloatTextStatus::ok;
};

// Walks the text token by token and keeps nothing but its place, so that the text can be walked
// as often as needed without a list of tokens in memory.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool next(Token& token);
  // The next token of the given kind, skipping the others.
  bool next(Token& token, Token::Kind kind) {
    while (next(token))
      if (token.kind == kind) return true;
    return false;
  }

 private:
  bool valueMayStart(size_t i) const { return i == 0 || opensValue(t_[i - 1]); }
  bool wordEnds(size_t end) const {
    return end == t_.size() || !(isWordChar(t_[end]) || t_[end] == '.' || t_[end] == '+' || t_[end] == '-');
  }
  bool number(Token& token, size_t length, float value, FloatTextStatus status) {
    token = Token{Token::Kind::number, 0, i_, length, value, status};
    i_ += length;
    return true;
  }
  void skipString();
  // At a '-' or a digit: true with the number token there, else past the text that is none.
  bool numberAt(Token& token);
  // At a word character: true with the literal or number word there, else past the word.
  bool wordAt(Token& token);

  std::string_view t_;
  size_t i_ = 0;
};

// ---- What the tree will hold -------------------------------------------------------------------

// The tree's indices are 32 bits wide; a text that would need more is too large to read.
inline constexpr size_t kMaxIndex = std::numeric_limits<uint32_t>::max() - 1;

inline uint32_t treeIndex(size_t i) {
  if (i > kMaxIndex) throw std::bad_alloc();
  return static_cast<uint32_t>(i);
}

// An array of at most this many plain numbers keeps them in the tree's shared pool of floats,
// copied out when read; a longer one gets a vector of its own, which the description takes over.
inline constexpr size_t kPooledMost = 6;

// An array of numbers among which stand other single values (strings such as "NaN", literals,
// numbers too large) can keep its numbers as floats too, with a node for each of the others that
// carries its place in the array, when it has fewer items than this.
inline constexpr size_t kSparseItems = size_t{1} << 27;

// An array whose items are known before the parser reads it: its place among the arrays (in the
// order they open), its items, and whether values other than plain numbers stand among them.
struct OwnArray {
  size_t ordinal = 0;
  size_t items = 0;
  bool sparse = false;
};

// What the tree of a text will hold, so that it is allocated once at its exact size.
struct PreparedText {
  size_t nodes = 0;   // nodes of the tree
  size_t pooled = 0;  // numbers in the pool at most
  std::vector<OwnArray> ownArrays;  // the long arrays of plain numbers and the sparse ones
  std::optional<size_t> tooDeepAt;  // the bracket that opens one nesting level too many
};

// True when the string token is an object's key: a colon follows it.
inline bool isKey(std::string_view text, const Token& token) {
  size_t i = token.at + token.length;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i < text.size() && text[i] == ':';
}

// Counts what the tree of a text will hold, or finds the bracket that nests too deep.
PreparedText prepareText(std::string_view source);

// ---- The tree --------------------------------------------------------------------------------

// The fields the loader reads, each known by a small number in the tree (any other key is kept
// as text, to be named when refused).
inline constexpr std::array<std::string_view, 17> kKnownKeys = {
    "name",  "type",  "andMethod", "orMethod", "defuzzMethod", "impMethod",  "aggMethod",  "input",     "output",
    "rule",  "range", "mf",        "params",   "antecedent",   "consequent", "weight",     "connection"};

// The key of a member after an object's first unknown key: an object is refused at its first
// unknown key, so the text of a later one is never needed.
inline constexpr uint32_t kLaterKey = kKnownKeys.size() + 1;

// 1 + the key's place in kKnownKeys, 0 for any other key.
inline uint32_t knownKey(std::string_view key) {
  for (size_t i = 0; i < kKnownKeys.size(); ++i)
    if (kKnownKeys[i] == key) return static_cast<uint32_t>(i + 1);
  return 0;
}

// One value of the file in twelve bytes. The nodes of a tree lie in one vector in the order their
// values open, so that the items of an array and the members of an object follow their node, each
// member carrying its key. What `a` and `b` hold depends on the kind and form:
//   number  a the float's bits; b 1 + its index among the texts of numbers too large for single
//           precision, 0 when it fits. Form `missing`: a number the scan did not see (the parser
//           refuses such a text).
//   string  form `inSource`: a and b the low and high halves of the opening quote's offset, the
//           text running from there to the next quote with no escape in between (the parser's
//           decoding gives those bytes unchanged); form `escaped`: a the index of its decoded text.
//   array   form `pooled`: b numbers at a in the pool; `owned`: b numbers in the vector at a;
//           `sparse`: b items in the vector at a, the values there that are not plain numbers
//           standing as nodes after a header node (whose a counts them), each with its place
//           in the array as its key; `nodes`: b items follow the node, a is the index past the
//           last of them.
//   object  b members follow the node, a is the index past the last of them.
struct JsonNode {
  enum class Kind : uint32_t { null, boolean, number, string, array, object };
  enum Form : uint32_t {
    plain = 0, missing = 1,
    inSource = 0, escaped = 1,
    pooled = 0, owned = 1, nodes = 2, sparse = 3
  };
  static constexpr uint32_t kKeyBits = 27;

  uint32_t kindBits : 3;
  uint32_t form : 2;
  // A member's key: 1 + its place in kKnownKeys, above that the other keys; the place of a value
  // in a sparse array.
  uint32_t key : kKeyBits;
  uint32_t a;
  uint32_t b;

  Kind kind() const { return static_cast<Kind>(kindBits); }
  // Whether the items or members follow as nodes.
  bool hasNodes() const { return kind() == Kind::object || (kind() == Kind::array && form == nodes); }
  // An array's items or an object's members.
  size_t size() const { return b; }
  float value() const { return std::bit_cast<float>(a); }
  size_t at() const { return static_cast<size_t>(a) | (static_cast<size_t>(b) << 32); }
};
static_assert(sizeof(JsonNode) == 12);

inline JsonNode makeNode(JsonNode::Kind kind) {
  JsonNode node{};
  node.kindBits = static_cast<uint32_t>(kind) & 7u;  // six kinds in three bits
  return node;
}

struct JsonTree {
  std::vector<JsonNode> nodes;  // the root first
  std::vector<float> pool;
  // Moved out when the array is read as numbers (each array is read once).
  mutable std::vector<std::vector<float>> owned;
  std::vector<std::pair<size_t, std::string>> escaped;  // the opening quote, the decoded text
  // The first key of each object that is not a field the loader knows, as a string node: the one
  // the object is refused with. Any later one in the same object has the key kLaterKey.
  std::vector<JsonNode> otherKeys;
  std::vector<std::string> tooLarge;  // the texts of numbers too large for single precision

  const JsonNode& root() const { return nodes.front(); }
  // The value after `node` and everything it holds.
  const JsonNode* next(const JsonNode* node) const {
    if (node->hasNodes()) return nodes.data() + node->a;
    if (node->kind() == JsonNode::Kind::array && node->form == JsonNode::sparse) return node + 2 + node[1].a;
    return node + 1;
  }
  std::string_view key(const JsonNode& member, std::string_view source) const {
    if (member.key <= kKnownKeys.size()) return kKnownKeys[member.key - 1];
    if (member.key == kLaterKey) return {};
    return text(otherKeys[member.key - kLaterKey - 1], source);
  }
  // The opening quote of a string.
  size_t at(const JsonNode& string) const {
    return string.form == JsonNode::escaped ? escaped[string.a].first : string.at();
  }
  std::string_view text(const JsonNode& string, std::string_view source) const {
    if (string.form == JsonNode::escaped) return escaped[string.a].second;
    const size_t from = string.at() + 1;
    return source.substr(from, source.find('"', from) - from);
  }
};

// The tree of a JSON text; refuses a text that is not JSON with "vondrel:file:parse", naming
// `sourceName` with the line and column.
JsonTree parseTree(std::string_view text, const std::string& sourceName);

// "LINE:COLUMN" of the character at `index` (both counted from 1).
std::string lineAndColumn(std::string_view text, size_t index);

// The description the tree holds, with the file's defaults; refuses what does not fit with the
// location of the value.
SystemDescription readSystem(const std::string& sourceName, std::string_view text, const JsonTree& tree);

}  // namespace vondrel::formats::json
