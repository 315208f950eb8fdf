// The JSON parser's events built into the loader's tree, with the numbers and the places of
// strings taken from scans of the original text.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "formats/json_text.h"

namespace vondrel::formats::json {

namespace {

using Json = nlohmann::json;

// The bits a member's key or a sparse array's place keeps; every key and place is checked to fit.
constexpr uint32_t kKeyMask = (uint32_t{1} << JsonNode::kKeyBits) - 1;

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

  JsonTree takeTree() { return std::move(tree_); }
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
        node.key = key_ & kKeyMask;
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
          node.key = treeIndex(parent.count) & kKeyMask;  // below kSparseItems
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

}  // namespace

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

JsonTree parseTree(std::string_view text, const std::string& sourceName) {
  PreparedText prepared = prepareText(text);
  if (prepared.tooDeepAt)
    throw Error("vondrel:file:parse", sourceName + ":" + lineAndColumn(text, *prepared.tooDeepAt) +
                                          ": invalid system file: objects and arrays nested deeper than " +
                                          std::to_string(kMaxNesting) + " levels");
  TreeBuilder builder(text, prepared);
  const bool parsed = Json::sax_parse(NeutralText::begin(text), NeutralText::end(text), &builder);
  if (!parsed) {
    // The parser reports how many characters it had read; the offending one is the last.
    const std::string where = builder.errorPosition()
                                  ? ":" + lineAndColumn(text, *builder.errorPosition() == 0 ? 0 : *builder.errorPosition() - 1)
                                  : "";
    throw Error("vondrel:file:parse", sourceName + where + ": invalid JSON: " + syntaxMessage(builder.errorText()));
  }
  JsonTree tree = builder.takeTree();
  if (tree.nodes.empty()) throw Error("vondrel:file:parse", sourceName + ": invalid JSON: no value");
  return tree;
}

}  // namespace vondrel::formats::json
