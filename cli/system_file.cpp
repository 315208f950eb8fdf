// The JSON system-file loader and the host structure "fis" built from a system description.
//
// The file goes through three steps. A scan finds every number token (and the bare tokens NaN,
// Infinity, -Infinity) outside strings and counts what the tree will hold. The JSON parser reads
// the text with each number replaced, as it reads it, by a neutral literal of the same length,
// so that positions stay right and the parser never rounds a number itself; it builds the
// tree, allocated once at its size: twelve bytes a value, a string's text left in the file unless
// it has escapes, keys as small numbers, and the numbers of an array of plain numbers as floats
// alone (a long array in a vector of its own, which the description then takes over), so that
// the memory the loader needs stays a small multiple of the file's size for numbers and for many
// small rules alike. A second walk of the original text, in step with the parser, reads each
// number's text straight to single precision. Last, the tree is read field by field into a
// SystemDescription, refusing what does not fit with the location of the value.
#include "cli/system_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "cli/float_text.h"
#include "cli/rule_text.h"
#include "cli/system_lint.h"

namespace vondrel::tool {

namespace {

using Json = nlohmann::json;

// Objects and arrays nest no deeper than this in a system file (the structure needs five).
constexpr size_t kMaxNesting = 64;

// ---------------------------------------------------------------------------------------------
// Token scan

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNumberChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
// Characters that may stand before a value in JSON.
bool opensValue(char c) { return c == '[' || c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when `t` is a number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&]() {
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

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

  bool next(Token& token) {
    const size_t n = t_.size();
    while (i_ < n) {
      const char c = t_[i_];
      if (c == '[' || c == '{') {
        token = Token{Token::Kind::open, c, i_, 1};
        ++i_;
        return true;
      }
      if (c == ']' || c == '}') {
        token = Token{Token::Kind::close, 0, i_, 1};
        ++i_;
        return true;
      }
      if (c == '"') {
        token = Token{Token::Kind::string, 0, i_, 0};
        for (++i_; i_ < n; ++i_) {
          if (t_[i_] == '\\') {
            ++i_;
          } else if (t_[i_] == '"') {
            ++i_;
            break;
          }
        }
        token.length = i_ - token.at;
        return true;
      }
      if (c == '-' || isDigit(c)) {
        constexpr std::string_view kMinusInfinity = "-Infinity";
        if (t_.substr(i_, kMinusInfinity.size()) == kMinusInfinity && valueMayStart(i_) &&
            wordEnds(i_ + kMinusInfinity.size())) {
          return number(token, kMinusInfinity.size(), -std::numeric_limits<float>::infinity(), FloatTextStatus::ok);
        }
        size_t end = i_;
        while (end < n && isNumberChar(t_[end])) ++end;
        const std::string_view text = t_.substr(i_, end - i_);
        // A token outside JSON's grammar is left for the parser to refuse at its position.
        if (isJsonNumber(text)) {
          const ParsedFloat parsed = parseFloat(text);
          return number(token, text.size(), parsed.value, parsed.status);
        }
        i_ = end;
        continue;
      }
      if (isWordChar(c)) {
        size_t end = i_;
        while (end < n && isWordChar(t_[end])) ++end;
        const std::string_view word = t_.substr(i_, end - i_);
        if (valueMayStart(i_) && wordEnds(end)) {
          if (word == "NaN") return number(token, word.size(), std::numeric_limits<float>::quiet_NaN(), FloatTextStatus::ok);
          if (word == "Infinity") return number(token, word.size(), std::numeric_limits<float>::infinity(), FloatTextStatus::ok);
          if (word == "true" || word == "false" || word == "null") {
            token = Token{Token::Kind::literal, 0, i_, word.size()};
            i_ = end;
            return true;
          }
        }
        i_ = end;
        continue;
      }
      ++i_;
    }
    return false;
  }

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

  std::string_view t_;
  size_t i_ = 0;
};

// The text as the parser reads it: every number token (and the bare tokens NaN, Infinity,
// -Infinity) replaced by a neutral literal of the same length ("0", "-0", "0e0…0"), so that
// positions stay right and the parser never rounds a number itself. The literal is formed as the
// parser reads each character, so that no copy of the text is made.
class NeutralText {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  static NeutralText begin(std::string_view text) {
    NeutralText it(text, 0);
    it.nextNumber();
    return it;
  }
  // Compared with, never read.
  static NeutralText end(std::string_view text) { return NeutralText(text, text.size()); }

  char operator*() const {
    if (i_ < number_.at) return t_[i_];
    const size_t k = i_ - number_.at;
    if (number_.length == 1) return '0';
    if (number_.length == 2) return k == 0 ? '-' : '0';
    return k == 1 ? 'e' : '0';
  }
  NeutralText& operator++() {
    if (++i_ == number_.at + number_.length) nextNumber();
    return *this;
  }
  NeutralText operator++(int) {
    NeutralText before = *this;
    ++*this;
    return before;
  }
  bool operator==(const NeutralText& other) const { return i_ == other.i_; }

 private:
  NeutralText(std::string_view text, size_t i) : t_(text), i_(i), numbers_(text) {
    number_.at = text.size();
    number_.length = 0;
  }
  void nextNumber() {
    if (!numbers_.next(number_, Token::Kind::number)) {
      number_.at = t_.size();
      number_.length = 0;
    }
  }

  std::string_view t_;
  size_t i_;
  Scanner numbers_;
  Token number_;  // the number the text is at or before; `at` is the text's size past the last
};

// The tree's indices are 32 bits wide; a text that would need more is too large to read.
constexpr size_t kMaxIndex = std::numeric_limits<uint32_t>::max() - 1;

uint32_t treeIndex(size_t i) {
  if (i > kMaxIndex) throw std::bad_alloc();
  return static_cast<uint32_t>(i);
}

// An array of at most this many plain numbers keeps them in the tree's shared pool of floats,
// copied out when read; a longer one gets a vector of its own, which the description takes over.
constexpr size_t kPooledMost = 6;

// An array of numbers among which stand other single values (strings such as "NaN", literals,
// numbers too large) can keep its numbers as floats too, with a node for each of the others that
// carries its place in the array, when it has fewer items than this.
constexpr size_t kSparseItems = size_t{1} << 27;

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
bool isKey(std::string_view text, const Token& token) {
  size_t i = token.at + token.length;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i < text.size() && text[i] == ':';
}

PreparedText prepareText(std::string_view source) {
  PreparedText out;
  struct Open {
    bool array = false;
    bool mixed = false;      // holds a value other than a plain number
    bool container = false;  // holds an array or an object: a node per item
    size_t numbers = 0;      // numbers it holds directly
    size_t others = 0;       // single values other than plain numbers it holds directly
    size_t tooLarge = 0;     // numbers too large for single precision among them
    size_t ordinal = 0;      // its place among the arrays
  };
  std::array<Open, kMaxNesting> open{};
  size_t depth = 0, arrays = 0, pooled = 0, leading = 0;
  Scanner scanner(source);
  Token token;
  while (scanner.next(token)) {
    Open* parent = depth > 0 && open[depth - 1].array ? &open[depth - 1] : nullptr;
    // A value other than a plain number makes the array holding it sparse, or one of nodes
    // when that value is an array or an object; the numbers before it wait in the pool until the
    // parser reaches it in an array not known to be sparse.
    const auto mixes = [&](bool single) {
      if (parent == nullptr) return;
      if (!parent->mixed) {
        parent->mixed = true;
        leading = std::max(leading, parent->numbers);
      }
      if (single) {
        ++parent->others;
      } else {
        parent->container = true;
      }
    };
    switch (token.kind) {
      case Token::Kind::open:
        if (depth == kMaxNesting) {
          // The text is refused here, before anything else is built from it.
          out.tooDeepAt = token.at;
          return out;
        }
        mixes(false);
        ++out.nodes;
        open[depth++] = Open{token.bracket == '[', false, false, 0, 0, 0, token.bracket == '[' ? arrays++ : 0};
        break;
      case Token::Kind::close:
        if (depth > 0) {
          const Open closed = open[--depth];
          const size_t items = closed.numbers + closed.others - closed.tooLarge;
          const size_t plain = closed.numbers - closed.tooLarge;
          // Sparse when that takes less than a node per item: four bytes an item, a vector, the
          // header and a node for each other value.
          if (closed.array) {
            if (closed.mixed && !closed.container && items < kSparseItems && 8 * plain > 36 + 4 * closed.others) {
              // A header node holds how many nodes follow; a number too large is one of them.
              out.nodes += 1 + closed.tooLarge;
              out.ownArrays.push_back(OwnArray{closed.ordinal, items, true});
            } else if (closed.mixed) {
              out.nodes += closed.numbers;
            } else if (closed.numbers > kPooledMost) {
              out.ownArrays.push_back(OwnArray{closed.ordinal, closed.numbers, false});
            } else {
              pooled += closed.numbers;
            }
          }
        }
        break;
      case Token::Kind::string:
        if (isKey(source, token)) break;
        mixes(true);
        ++out.nodes;
        break;
      case Token::Kind::literal:
        mixes(true);
        ++out.nodes;
        break;
      case Token::Kind::number:
        if (parent == nullptr) {
          ++out.nodes;
        } else {
          // A number too large for single precision keeps a node, to be refused where it is read.
          if (token.status != FloatTextStatus::ok) {
            mixes(true);
            ++parent->tooLarge;
          }
          ++parent->numbers;
        }
        break;
    }
  }
  out.pooled = pooled + leading;
  treeIndex(out.nodes);
  treeIndex(out.pooled);
  return out;
}

// ---------------------------------------------------------------------------------------------
// JSON tree

// The fields the loader reads, each known by a small number in the tree (any other key is kept
// as text, to be named when refused).
constexpr std::array<std::string_view, 17> kKnownKeys = {
    "name",  "type",  "andMethod", "orMethod", "defuzzMethod", "impMethod",  "aggMethod",  "input",     "output",
    "rule",  "range", "mf",        "params",   "antecedent",   "consequent", "weight",     "connection"};

// The key of a member after an object's first unknown key: an object is refused at its first
// unknown key, so the text of a later one is never needed.
constexpr uint32_t kLaterKey = kKnownKeys.size() + 1;

// 1 + the key's place in kKnownKeys, 0 for any other key.
uint32_t knownKey(std::string_view key) {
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

JsonNode makeNode(JsonNode::Kind kind) {
  JsonNode node{};
  node.kindBits = static_cast<uint32_t>(kind);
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

// Builds the tree from the parser's events; numbers and the places of strings come from scans
// of the original text, walked in step with the parser.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(std::string_view source, PreparedText& prepared)
      : numbers_(source), strings_(source), source_(source), ownArrays_(std::move(prepared.ownArrays)) {
    tree_.nodes.reserve(prepared.nodes);
    tree_.pool.reserve(prepared.pooled);
    tree_.owned.reserve(ownArrays_.size());
  }

  bool null() override { return place(makeNode(JsonNode::Kind::null)); }
  bool boolean(bool) override { return place(makeNode(JsonNode::Kind::boolean)); }
  bool number_integer(number_integer_t) override { return addNumber(); }
  bool number_unsigned(number_unsigned_t) override { return addNumber(); }
  bool number_float(number_float_t, const string_t&) override { return addNumber(); }
  bool string(string_t& s) override { return place(stringNode(nextString(), s)); }
  bool binary(binary_t&) override { return place(makeNode(JsonNode::Kind::null)); }
  bool start_object(std::size_t) override { return open(makeNode(JsonNode::Kind::object)); }
  bool key(string_t& k) override {
    const size_t at = nextString();
    key_ = knownKey(k);
    if (key_ == 0 && !stack_.empty()) {
      Open& object = stack_.back();
      if (object.otherKey) {
        key_ = kLaterKey;
      } else {
        object.otherKey = true;
        const size_t id = kLaterKey + 1 + tree_.otherKeys.size();
        if (id >> JsonNode::kKeyBits != 0) throw std::bad_alloc();
        key_ = static_cast<uint32_t>(id);
        tree_.otherKeys.push_back(stringNode(at, k));
      }
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    const size_t ordinal = arrays_++;
    const OwnArray* own = nullptr;
    if (nextOwn_ < ownArrays_.size() && ownArrays_[nextOwn_].ordinal == ordinal) own = &ownArrays_[nextOwn_++];
    // Placed first: an array of numbers holding it gives its numbers back to the pool then, so
    // that this array's numbers start where the pool ends after that.
    if (!place(makeNode(JsonNode::Kind::array))) return false;
    JsonNode& node = tree_.nodes.back();
    if (own != nullptr) {
      node.form = own->sparse ? JsonNode::sparse : JsonNode::owned;
      node.a = treeIndex(tree_.owned.size());
      tree_.owned.emplace_back().reserve(own->items);
    } else {
      node.form = JsonNode::pooled;
      node.a = treeIndex(tree_.pool.size());
    }
    const bool sparse = node.form == JsonNode::sparse;
    stack_.push_back(Open{static_cast<uint32_t>(tree_.nodes.size() - 1), 0});
    if (sparse) push(makeNode(JsonNode::Kind::null));  // the header
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    errorPosition_ = position;
    errorText_ = e.what();
    return false;
  }

  const JsonTree& tree() const { return tree_; }
  std::optional<size_t> errorPosition() const { return errorPosition_; }
  const std::string& errorText() const { return errorText_; }

 private:
  struct Open {
    uint32_t node;
    size_t count;           // items or members so far
    bool otherKey = false;  // an object: has had a key that is not a known field
  };

  // A string opening at `at` that the parser decoded to `s`.
  JsonNode stringNode(size_t at, std::string& s) {
    JsonNode node = makeNode(JsonNode::Kind::string);
    if (isRawText(at, s)) {
      node.form = JsonNode::inSource;
      node.a = static_cast<uint32_t>(at);
      node.b = static_cast<uint32_t>(static_cast<uint64_t>(at) >> 32);
    } else {
      node.form = JsonNode::escaped;
      node.a = treeIndex(tree_.escaped.size());
      tree_.escaped.emplace_back(at, std::move(s));
    }
    return node;
  }

  bool addNumber() {
    // Every number the parser accepts was seen by the scan; the guard keeps a disagreement on a
    // malformed text from taking a wrong value (the parser refuses such a text anyway).
    JsonNode node = makeNode(JsonNode::Kind::number);
    Token token;
    if (!numbers_.next(token, Token::Kind::number)) {
      node.form = JsonNode::missing;
      return place(node);
    }
    node.a = std::bit_cast<uint32_t>(token.value);
    if (token.status != FloatTextStatus::ok) {
      tree_.tooLarge.push_back(std::string(source_.substr(token.at, token.length)));
      node.b = treeIndex(tree_.tooLarge.size());
    }
    return place(node);
  }
  // The opening quote of the next string; the scan sees every string the parser accepts.
  size_t nextString() {
    Token token;
    return strings_.next(token, Token::Kind::string) ? token.at : 0;
  }
  // True when the string opening at `at` holds `decoded` as it stands in the file.
  bool isRawText(size_t at, const std::string& decoded) const {
    const size_t end = at + 1 + decoded.size();
    if (end >= source_.size() || source_[at] != '"' || source_[end] != '"') return false;
    const std::string_view raw = source_.substr(at + 1, decoded.size());
    return raw.find('"') == std::string_view::npos && raw.find('\\') == std::string_view::npos && raw == decoded;
  }

  // Places a value in the open array or object (or as the root). A plain number in an array that
  // holds nothing else goes into its floats; a sparse array holds any other single value apart,
  // and any other value gives any other array a node per item.
  bool place(JsonNode node) {
    if (!stack_.empty()) {
      Open& parent = stack_.back();
      const JsonNode& container = tree_.nodes[parent.node];
      const bool plainNumber = node.kind() == JsonNode::Kind::number && node.form == JsonNode::plain && node.b == 0;
      if (container.kind() == JsonNode::Kind::object) {
        node.key = key_;
      } else if (container.form == JsonNode::sparse) {
        if (node.kind() == JsonNode::Kind::array || node.kind() == JsonNode::Kind::object ||
            parent.count + 1 >= kSparseItems) {
          // The scan saw no array or object in this array: the text is read two ways.
          errorText_ = "the structure of the text is ambiguous";
          return false;
        }
        const uint32_t array = container.a;
        tree_.owned[array].push_back(plainNumber ? node.value() : std::numeric_limits<float>::quiet_NaN());
        if (!plainNumber) {
          node.key = treeIndex(parent.count);
          ++tree_.nodes[parent.node + 1].a;
          push(node);
        }
        ++parent.count;
        return true;
      } else if (container.form != JsonNode::nodes) {
        if (plainNumber) {
          if (container.form == JsonNode::owned)
            tree_.owned[container.a].push_back(node.value());
          else
            tree_.pool.push_back(node.value());
          ++parent.count;
          return true;
        }
        spread(parent);
      }
      ++parent.count;
    }
    push(node);
    return true;
  }
  void push(const JsonNode& node) {
    if (tree_.nodes.size() >= kMaxIndex) throw std::bad_alloc();
    tree_.nodes.push_back(node);
  }
  // Gives the array of numbers being read a node per number. Nothing follows its node yet.
  void spread(const Open& array) {
    JsonNode& node = tree_.nodes[array.node];
    const JsonNode::Form form = static_cast<JsonNode::Form>(node.form);
    const uint32_t from = node.a;
    node.form = JsonNode::nodes;
    std::vector<float> own;
    if (form == JsonNode::owned) own.swap(tree_.owned[from]);
    const float* values = form == JsonNode::owned ? own.data() : tree_.pool.data() + from;
    for (size_t i = 0; i < array.count; ++i) {
      JsonNode number = makeNode(JsonNode::Kind::number);
      number.a = std::bit_cast<uint32_t>(values[i]);
      push(number);
    }
    if (form == JsonNode::pooled) tree_.pool.resize(from);
  }
  bool open(const JsonNode& node) {
    if (!place(node)) return false;
    stack_.push_back(Open{static_cast<uint32_t>(tree_.nodes.size() - 1), 0});
    return true;
  }
  bool close() {
    const Open open = stack_.back();
    stack_.pop_back();
    JsonNode& node = tree_.nodes[open.node];
    if (node.hasNodes()) node.a = treeIndex(tree_.nodes.size());
    node.b = treeIndex(open.count);
    return true;
  }

  Scanner numbers_;
  Scanner strings_;
  std::string_view source_;
  std::vector<OwnArray> ownArrays_;
  size_t arrays_ = 0;
  size_t nextOwn_ = 0;
  std::vector<Open> stack_;
  uint32_t key_ = 0;
  JsonTree tree_;
  std::optional<size_t> errorPosition_;
  std::string errorText_;
};

// "LINE:COLUMN" of the character at `index` (both counted from 1).
std::string lineAndColumn(std::string_view text, size_t index) {
  index = std::min(index, text.size());
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(index - lineStart + 1);
}

// The parser's description of a syntax error without its prefix, its position and the text it
// last read (which shows the neutral literals in place of numbers).
std::string syntaxMessage(const std::string& what) {
  const size_t column = what.find("column ");
  const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  const size_t bracket = what.find("] ");
  std::string message = colon != std::string::npos     ? what.substr(colon + 2)
                        : bracket != std::string::npos ? what.substr(bracket + 2)
                                                       : what;
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t from = message.find(kLastRead);
  if (from != std::string::npos) {
    const size_t to = message.find("'; ", from + kLastRead.size());
    message.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
  }
  return message;
}

// ---------------------------------------------------------------------------------------------
// Reading the tree into a description

class SystemReader {
 public:
  SystemReader(const std::string& source, std::string_view text, const JsonTree& tree)
      : source_(source), text_(text), tree_(tree) {}

  SystemDescription read(const JsonNode& root) {
    expectObject(root, "", {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod",
                            "input", "output", "rule"});
    SystemDescription system;
    system.name = optionalText(root, "", "name", "");
    system.type = systemType(required(root, "", "type"));
    const MethodNames defaults = defaultMethods(system.type);
    system.andMethod = optionalText(root, "", "andMethod", defaults.andMethod);
    system.orMethod = optionalText(root, "", "orMethod", defaults.orMethod);
    system.defuzzMethod = optionalText(root, "", "defuzzMethod", defaults.defuzzMethod);
    system.impMethod = optionalText(root, "", "impMethod", defaults.impMethod);
    system.aggMethod = optionalText(root, "", "aggMethod", defaults.aggMethod);
    system.input = variables(required(root, "", "input"), "input");
    system.output = variables(required(root, "", "output"), "output");
    const JsonNode& rules = required(root, "", "rule");
    // A rule takes some twenty bytes of the file at the fewest ("if a is b then c is d"): more
    // items than that could only be refused, and take room only as they are read.
    constexpr size_t kFewestRuleBytes = 20;
    if (const size_t count = objects(rules, "", "rule", "rule", true); count <= text_.size() / kFewestRuleBytes)
      system.rule.reserve(count);
    eachItem(rules, [&](const JsonNode& r, size_t i) {
      const std::string at = item("", "rule", i);
      system.rule.push_back(r.kind() == JsonNode::Kind::string ? textRule(r, at, system) : rule(r, at, system));
    });
    return system;
  }

 private:
  // Places are counted from 1, as the summary and the checks count them: "input 2, membership
  // function 3, params entry 1".
  static std::string item(const std::string& path, std::string_view label, size_t i) {
    return (path.empty() ? "" : path + ", ") + std::string(label) + " " + std::to_string(i + 1);
  }
  static std::string entry(const std::string& path, size_t i) { return path + " entry " + std::to_string(i + 1); }
  static std::string member(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + ", " + std::string(name);
  }

  static const char* kindName(JsonNode::Kind kind) {
    switch (kind) {
      case JsonNode::Kind::null: return "null";
      case JsonNode::Kind::boolean: return "a boolean";
      case JsonNode::Kind::number: return "a number";
      case JsonNode::Kind::string: return "a string";
      case JsonNode::Kind::array: return "an array";
      case JsonNode::Kind::object: return "an object";
    }
    return "a value";
  }

  [[noreturn]] void refuse(const char* identifier, const std::string& path, const std::string& message) const {
    throw ToolError(identifier, source_ + ": " + (path.empty() ? "" : path + ": ") + message);
  }
  [[noreturn]] void refuseKind(const std::string& path, const char* expected, JsonNode::Kind found) const {
    std::string message = std::string("expected ") + expected + ", found " + kindName(found);
    if (found == JsonNode::Kind::null) message += " (write a missing number as \"NaN\")";
    refuse("vondrel:file:badValue", path, message);
  }

  // Calls f(item, i) for each item of an array held as nodes, and once for a value other than an
  // array, which stands for an array of one; each item of a sparse array, its numbers as number
  // nodes made on the way. An array of plain numbers alone has none to give: read it as numbers.
  template <class F>
  void eachItem(const JsonNode& node, F&& f) const {
    if (node.kind() != JsonNode::Kind::array) {
      f(node, 0);
      return;
    }
    if (node.form == JsonNode::sparse) {
      const std::vector<float>& values = tree_.owned[node.a];
      const JsonNode* other = &node + 2;
      const JsonNode* const end = other + sparseHeader(node).a;
      for (size_t i = 0; i < node.size(); ++i) {
        if (other != end && other->key == i) {
          f(*other++, i);
        } else {
          JsonNode number = makeNode(JsonNode::Kind::number);
          number.a = std::bit_cast<uint32_t>(values[i]);
          f(number, i);
        }
      }
      return;
    }
    if (!node.hasNodes()) return;
    const JsonNode* child = &node + 1;
    for (size_t i = 0; i < node.size(); ++i, child = tree_.next(child)) f(*child, i);
  }
  static const JsonNode& sparseHeader(const JsonNode& sparse) { return (&sparse)[1]; }
  // An array of plain numbers alone, kept as floats.
  static bool isNumberArray(const JsonNode& node) {
    return node.kind() == JsonNode::Kind::array && (node.form == JsonNode::pooled || node.form == JsonNode::owned);
  }

  // Refuses a value that is not an object, a field outside `allowed`, and a repeated field.
  void expectObject(const JsonNode& node, const std::string& path, std::initializer_list<std::string_view> allowed) const {
    if (node.kind() != JsonNode::Kind::object) refuseKind(path, "an object", node.kind());
    const JsonNode* first = &node + 1;
    const JsonNode* m = first;
    for (size_t i = 0; i < node.size(); ++i, m = tree_.next(m)) {
      const std::string_view name = tree_.key(*m, text_);
      bool known = false;
      for (std::string_view a : allowed) known = known || a == name;
      if (!known) {
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        refuse("vondrel:file:unknownField", path,
               "unknown field \"" + std::string(name) + "\" (expected one of " + list + ")");
      }
      // A field the loader knows has one key number, however it was written.
      for (const JsonNode* e = first; e != m; e = tree_.next(e))
        if (e->key == m->key) refuse("vondrel:file:duplicateField", path, "field \"" + std::string(name) + "\" appears twice");
    }
  }

  const JsonNode* find(const JsonNode& object, std::string_view name) const {
    const uint32_t key = knownKey(name);
    const JsonNode* m = &object + 1;
    for (size_t i = 0; i < object.size(); ++i, m = tree_.next(m))
      if (m->key == key) return m;
    return nullptr;
  }
  const JsonNode& required(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) refuse("vondrel:file:missingField", path, "missing field \"" + std::string(name) + "\"");
    return *value;
  }

  std::string_view textOf(const JsonNode& string) const { return tree_.text(string, text_); }

  // "mamdani" or "sugeno", exactly: any other spelling would silently select Sugeno inference
  // in the core, so it is refused with the closest of the two.
  std::string systemType(const JsonNode& node) const {
    std::string type = text(node, "type");
    if (type == kMamdaniType || type == kSugenoType) return type;
    const std::string_view closest =
        spellingDistance(type, kMamdaniType) <= spellingDistance(type, kSugenoType) ? kMamdaniType : kSugenoType;
    refuse("vondrel:file:badType", "type",
           "expected \"mamdani\" or \"sugeno\", found \"" + printable(type) + "\" (did you mean \"" +
               std::string(closest) + "\"?)");
  }

  std::string text(const JsonNode& node, const std::string& path) const {
    if (node.kind() != JsonNode::Kind::string) refuseKind(path, "a string", node.kind());
    return std::string(textOf(node));
  }
  std::string optionalText(const JsonNode& object, const std::string& path, std::string_view name,
                           std::string_view fallback) const {
    const JsonNode* value = find(object, name);
    return value == nullptr ? std::string(fallback) : text(*value, member(path, name));
  }

  // A number, or one of the strings that stand for NaN and the infinities.
  float number(const JsonNode& node, const std::string& path) const {
    if (node.kind() == JsonNode::Kind::string) {
      constexpr float kInf = std::numeric_limits<float>::infinity();
      static constexpr std::array<std::pair<std::string_view, float>, 5> kWords = {{
          {"NaN", std::numeric_limits<float>::quiet_NaN()},
          {"Inf", kInf}, {"Infinity", kInf}, {"-Inf", -kInf}, {"-Infinity", -kInf}}};
      const std::string_view text = textOf(node);
      for (const auto& [word, value] : kWords)
        if (text == word) return value;
      refuse("vondrel:file:badValue", path,
             "expected a number, found the string \"" + std::string(text) + "\" (\"NaN\", \"Inf\" and \"-Inf\" are numbers)");
    }
    if (node.kind() != JsonNode::Kind::number || node.form == JsonNode::missing) refuseKind(path, "a number", node.kind());
    if (node.b != 0)
      refuse("vondrel:file:badValue", path, tree_.tooLarge[node.b - 1] + " is too large for single precision");
    return node.value();
  }
  std::optional<float> optionalNumber(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) return std::nullopt;
    return number(*value, member(path, name));
  }

  // An array of numbers; a lone number is an array of one. A long array of plain numbers gives
  // up its vector rather than copying it.
  std::vector<float> numbers(const JsonNode& node, const std::string& path) const {
    if (node.kind() == JsonNode::Kind::number) return {number(node, path)};
    if (node.kind() != JsonNode::Kind::array) refuseKind(path, "an array of numbers", node.kind());
    if (node.form == JsonNode::owned) return std::move(tree_.owned[node.a]);
    if (node.form == JsonNode::sparse) {
      // The floats in place, each other value read into its place in order.
      std::vector<float> out = std::move(tree_.owned[node.a]);
      const JsonNode* other = &node + 2;
      for (uint32_t k = 0; k < sparseHeader(node).a; ++k, ++other)
        if (other->key < out.size()) out[other->key] = number(*other, entry(path, other->key));
      return out;
    }
    if (node.form == JsonNode::pooled) {
      const auto from = tree_.pool.begin() + node.a;
      return std::vector<float>(from, from + static_cast<std::ptrdiff_t>(node.size()));
    }
    std::vector<float> out;
    out.reserve(node.size());
    eachItem(node, [&](const JsonNode& value, size_t i) { out.push_back(number(value, entry(path, i))); });
    return out;
  }

  // Refuses anything but an array of objects (a lone object is an array of one), each placed as
  // `label` and its position; `strings` also admits strings (rule texts). Gives the number of
  // items.
  size_t objects(const JsonNode& node, const std::string& parent, std::string_view field, std::string_view label,
                 bool strings = false) const {
    const char* expected = strings ? "an object or a rule text" : "an object";
    const JsonNode::Kind kind = node.kind();
    if (kind == JsonNode::Kind::object || (strings && kind == JsonNode::Kind::string)) return 1;
    if (kind != JsonNode::Kind::array)
      refuseKind(member(parent, field), strings ? "an array of rules" : "an array of objects", kind);
    if (isNumberArray(node)) {
      if (node.size() > 0) refuseKind(item(parent, label, 0), expected, JsonNode::Kind::number);
      return 0;
    }
    eachItem(node, [&](const JsonNode& value, size_t i) {
      const JsonNode::Kind k = value.kind();
      if (k != JsonNode::Kind::object && !(strings && k == JsonNode::Kind::string))
        refuseKind(item(parent, label, i), expected, k);
    });
    return node.size();
  }

  // A rule's antecedent or consequent: numbers, or terms of the variable at the same position
  // named as text ("poor", "not poor", "any").
  std::vector<float> entries(const JsonNode& node, const std::string& path,
                             const std::vector<VariableDescription>& variables, const char* kind) const {
    const JsonNode::Kind k = node.kind();
    if ((k != JsonNode::Kind::array && k != JsonNode::Kind::string) || isNumberArray(node)) return numbers(node, path);
    std::vector<float> out;
    out.reserve(k == JsonNode::Kind::string ? 1 : node.size());
    eachItem(node, [&](const JsonNode& value, size_t i) {
      const std::string at = entry(path, i);
      if (value.kind() != JsonNode::Kind::string || isNumberWord(textOf(value))) {
        out.push_back(number(value, at));
        return;
      }
      const std::string_view term = textOf(value);
      if (i >= variables.size())
        refuse("vondrel:file:badValue", at,
               "names the term " + quotedName(term) + ", but the system has " + std::to_string(variables.size()) +
                   " " + kind + (variables.size() == 1 ? "" : "s"));
      std::string why;
      const std::optional<float> entryValue = namedTermEntry(term, variables[i], why);
      if (!entryValue) {
        const std::string& name = variables[i].name;
        refuse("vondrel:file:badValue", at,
               std::string(kind) + " " + (name.empty() ? std::to_string(i + 1) : quotedName(name)) + " " + why);
      }
      out.push_back(*entryValue);
    });
    return out;
  }
  static bool isNumberWord(std::string_view text) {
    return text == "NaN" || text == "Inf" || text == "Infinity" || text == "-Inf" || text == "-Infinity";
  }

  // The byte of the file that holds byte `offset` of the decoded string opening at `quote`.
  size_t sourceOffset(size_t quote, size_t offset) const {
    size_t i = quote + 1, decoded = 0;
    while (i < text_.size() && decoded < offset && text_[i] != '"') {
      if (text_[i] != '\\') {
        ++i;
        ++decoded;
        continue;
      }
      if (i + 1 < text_.size() && text_[i + 1] == 'u' && i + 6 <= text_.size()) {
        // \uXXXX: one to three bytes of UTF-8, four for a surrogate pair (counted on its first half).
        const unsigned code = static_cast<unsigned>(std::stoul(std::string(text_.substr(i + 2, 4)), nullptr, 16));
        decoded += code < 0x80 ? 1 : code < 0x800 ? 2 : (code >= 0xD800 && code < 0xDC00) ? 4 : (code >= 0xDC00 && code < 0xE000) ? 0 : 3;
        i += 6;
      } else {
        i += 2;
        ++decoded;
      }
    }
    return i;
  }

  RuleDescription textRule(const JsonNode& node, const std::string& at, const SystemDescription& system) const {
    try {
      return parseRuleText(textOf(node), system.input, system.output);
    } catch (const RuleTextError& e) {
      throw ToolError("vondrel:file:badRule", source_ + ":" + lineAndColumn(text_, sourceOffset(tree_.at(node), e.offset)) +
                                                  ": " + at + ": " + e.message);
    }
  }

  std::vector<VariableDescription> variables(const JsonNode& node, const std::string& path) const {
    std::vector<VariableDescription> out;
    out.reserve(objects(node, "", path, path));
    eachItem(node, [&](const JsonNode& v, size_t k) {
      const std::string at = item("", path, k);
      expectObject(v, at, {"name", "range", "mf"});
      VariableDescription variable;
      variable.name = optionalText(v, at, "name", "");
      const JsonNode& range = required(v, at, "range");
      const std::string rangePath = member(at, "range");
      if (range.kind() != JsonNode::Kind::array)
        refuseKind(rangePath, "an array of two numbers [lower, upper]", range.kind());
      if (range.size() != 2)
        refuse("vondrel:file:badValue", rangePath,
               "expected two numbers [lower, upper], found " + std::to_string(range.size()));
      const std::vector<float> bounds = numbers(range, rangePath);
      variable.range[0] = bounds[0];
      variable.range[1] = bounds[1];
      const JsonNode& mfs = required(v, at, "mf");
      variable.mf.reserve(objects(mfs, at, "mf", "membership function"));
      eachItem(mfs, [&](const JsonNode& f, size_t m) {
        const std::string mfAt = item(at, "membership function", m);
        expectObject(f, mfAt, {"name", "type", "params"});
        MembershipDescription mf;
        mf.name = optionalText(f, mfAt, "name", "");
        mf.type = text(required(f, mfAt, "type"), member(mfAt, "type"));
        mf.params = numbers(required(f, mfAt, "params"), member(mfAt, "params"));
        variable.mf.push_back(std::move(mf));
      });
      out.push_back(std::move(variable));
    });
    return out;
  }

  RuleDescription rule(const JsonNode& node, const std::string& at, const SystemDescription& system) const {
    expectObject(node, at, {"antecedent", "consequent", "weight", "connection"});
    RuleDescription r;
    r.antecedent = entries(required(node, at, "antecedent"), member(at, "antecedent"), system.input, "input");
    r.consequent = entries(required(node, at, "consequent"), member(at, "consequent"), system.output, "output");
    r.weight = optionalNumber(node, at, "weight").value_or(1.0f);
    r.connection = optionalNumber(node, at, "connection").value_or(1.0f);
    return r;
  }

  const std::string& source_;
  std::string_view text_;
  const JsonTree& tree_;
};


// ---------------------------------------------------------------------------------------------
// Host values

runtime::ValuePtr singleScalar(float v) {
  runtime::ValuePtr value = runtime::Value::make(HostClass::Single, {1, 1});
  value->as<float>()[0] = v;
  return value;
}

runtime::ValuePtr variablesValue(const std::vector<VariableDescription>& variables) {
  const auto n = static_cast<int32_t>(variables.size());
  runtime::ValuePtr value = runtime::Value::structure({1, n}, {"name", "range", "mf"});
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    const auto m = static_cast<int32_t>(v.mf.size());
    runtime::ValuePtr mfs = runtime::Value::structure({1, m}, {"name", "type", "params"});
    for (size_t j = 0; j < v.mf.size(); ++j) {
      mfs->setField(j, "name", runtime::Value::charRow(v.mf[j].name));
      mfs->setField(j, "type", runtime::Value::charRow(v.mf[j].type));
      mfs->setField(j, "params", runtime::Value::singleRow(v.mf[j].params));
    }
    value->setField(k, "name", runtime::Value::charRow(v.name));
    value->setField(k, "range", runtime::Value::singleRow(v.range));
    value->setField(k, "mf", mfs);
  }
  return value;
}

}  // namespace

MethodNames defaultMethods(std::string_view type) {
  if (type == kMamdaniType) return {"min", "max", "centroid", "min", "max"};
  return {"prod", "probor", "wtaver", "prod", "sum"};
}

SystemDescription parseSystemText(std::string_view text, const std::string& sourceName) {
  if (const std::string_view encoding = foreignEncoding(text); !encoding.empty())
    throw ToolError("vondrel:file:encoding", sourceName + ": the file is " + std::string(encoding) +
                                                 "; save it as UTF-8 without a byte-order mark");
  PreparedText prepared = prepareText(text);
  if (prepared.tooDeepAt)
    throw ToolError("vondrel:file:parse", sourceName + ":" + lineAndColumn(text, *prepared.tooDeepAt) +
                                              ": invalid system file: objects and arrays nested deeper than " +
                                              std::to_string(kMaxNesting) + " levels");
  TreeBuilder builder(text, prepared);
  const bool parsed = Json::sax_parse(NeutralText::begin(text), NeutralText::end(text), &builder);
  if (!parsed) {
    // The parser reports how many characters it had read; the offending one is the last.
    const std::string where = builder.errorPosition()
                                  ? ":" + lineAndColumn(text, *builder.errorPosition() == 0 ? 0 : *builder.errorPosition() - 1)
                                  : "";
    throw ToolError("vondrel:file:parse", sourceName + where + ": invalid JSON: " + syntaxMessage(builder.errorText()));
  }
  const JsonTree& tree = builder.tree();
  if (tree.nodes.empty()) throw ToolError("vondrel:file:parse", sourceName + ": invalid JSON: no value");
  return SystemReader(sourceName, text, tree).read(tree.root());
}

namespace {

// The whole file in one string of its size (a stream into a string would hold up to three
// copies of the text while it grows); a file whose size is not known (a pipe) is read in pieces.
std::string readWhole(std::ifstream& in, const std::string& path) {
  std::string content;
  std::error_code error;
  const auto size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  if (!error && size > 0) {
    content.resize(static_cast<size_t>(size));
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) throw ToolError("vondrel:file:notFound", path + ": cannot read the system file");
    if (!in.eof()) in.clear();
  }
  std::array<char, 65536> piece;
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
    content.append(piece.data(), static_cast<size_t>(in.gcount()));
  if (in.bad()) throw ToolError("vondrel:file:notFound", path + ": cannot read the system file");
  return content;
}

}  // namespace

SystemDescription loadSystemFile(const std::string& path) {
  if (std::error_code error; std::filesystem::is_directory(path, error))
    throw ToolError("vondrel:file:notFound", path + ": is a directory, not a system file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the system file");
  try {
    const std::string content = readWhole(in, path);
    return parseSystemText(content, path);
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is a property of the file (its size), not a fault.
    throw ToolError("vondrel:file:outOfMemory", path + ": not enough memory to read the system file");
  }
}

runtime::ValuePtr systemValue(const SystemDescription& system) {
  runtime::ValuePtr fis = runtime::Value::structure(
      {1, 1}, {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod", "input", "output",
               "rule"});
  fis->setField(0, "name", runtime::Value::charRow(system.name));
  fis->setField(0, "type", runtime::Value::charRow(system.type));
  fis->setField(0, "andMethod", runtime::Value::charRow(system.andMethod));
  fis->setField(0, "orMethod", runtime::Value::charRow(system.orMethod));
  fis->setField(0, "defuzzMethod", runtime::Value::charRow(system.defuzzMethod));
  fis->setField(0, "impMethod", runtime::Value::charRow(system.impMethod));
  fis->setField(0, "aggMethod", runtime::Value::charRow(system.aggMethod));
  fis->setField(0, "input", variablesValue(system.input));
  fis->setField(0, "output", variablesValue(system.output));
  const auto n = static_cast<int32_t>(system.rule.size());
  runtime::ValuePtr rules = runtime::Value::structure({1, n}, {"antecedent", "consequent", "weight", "connection"});
  for (size_t r = 0; r < system.rule.size(); ++r) {
    rules->setField(r, "antecedent", runtime::Value::singleRow(system.rule[r].antecedent));
    rules->setField(r, "consequent", runtime::Value::singleRow(system.rule[r].consequent));
    rules->setField(r, "weight", singleScalar(system.rule[r].weight));
    rules->setField(r, "connection", singleScalar(system.rule[r].connection));
  }
  fis->setField(0, "rule", rules);
  return fis;
}

}  // namespace vondrel::tool
