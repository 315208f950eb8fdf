// The loader's first step: the tokens of a JSON text, and what its tree will hold.
#include <algorithm>

#include "formats/json_text.h"

namespace vondrel::formats::json {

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

// ---- Tokens ----------------------------------------------------------------------------------

bool Scanner::next(Token& token) {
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
      skipString();
      token.length = i_ - token.at;
      return true;
    }
    if (c == '-' || isDigit(c)) {
      if (numberAt(token)) return true;
      continue;
    }
    if (isWordChar(c)) {
      if (wordAt(token)) return true;
      continue;
    }
    ++i_;
  }
  return false;
}

void Scanner::skipString() {
  for (++i_; i_ < t_.size(); ++i_) {
    if (t_[i_] == '\\') {
      ++i_;
    } else if (t_[i_] == '"') {
      ++i_;
      break;
    }
  }
}

bool Scanner::numberAt(Token& token) {
  constexpr std::string_view kMinusInfinity = "-Infinity";
  if (t_.substr(i_, kMinusInfinity.size()) == kMinusInfinity && valueMayStart(i_) &&
      wordEnds(i_ + kMinusInfinity.size())) {
    return number(token, kMinusInfinity.size(), -std::numeric_limits<float>::infinity(), FloatTextStatus::ok);
  }
  size_t end = i_;
  while (end < t_.size() && isNumberChar(t_[end])) ++end;
  const std::string_view text = t_.substr(i_, end - i_);
  // A token outside JSON's grammar is left for the parser to refuse at its position.
  if (isJsonNumber(text)) {
    const io::ParsedFloat parsed = io::parseFloat(text);
    return number(token, text.size(), parsed.value, parsed.status);
  }
  i_ = end;
  return false;
}

bool Scanner::wordAt(Token& token) {
  size_t end = i_;
  while (end < t_.size() && isWordChar(t_[end])) ++end;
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
  return false;
}

// ---- What the tree will hold -------------------------------------------------------------------

namespace {

// Counts the nodes, the pooled numbers and the arrays of their own of a text, token by token.
class TextCounter {
 public:
  explicit TextCounter(std::string_view source) : source_(source) {}

  PreparedText count() {
    Scanner scanner(source_);
    Token token;
    while (scanner.next(token)) {
      if (!take(token)) return std::move(out_);
    }
    out_.pooled = pooled_ + leading_;
    treeIndex(out_.nodes);
    treeIndex(out_.pooled);
    return std::move(out_);
  }

 private:
  struct Open {
    bool array = false;
    bool mixed = false;      // holds a value other than a plain number
    bool container = false;  // holds an array or an object: a node per item
    size_t numbers = 0;      // numbers it holds directly
    size_t others = 0;       // single values other than plain numbers it holds directly
    size_t tooLarge = 0;     // numbers too large for single precision among them
    size_t ordinal = 0;      // its place among the arrays
  };

  Open* parent() { return depth_ > 0 && open_[depth_ - 1].array ? &open_[depth_ - 1] : nullptr; }

  // A value other than a plain number makes the array holding it sparse, or one of nodes when
  // that value is an array or an object; the numbers before it wait in the pool until the
  // parser reaches it in an array not known to be sparse.
  void mixes(Open* parent, bool single) {
    if (parent == nullptr) return;
    if (!parent->mixed) {
      parent->mixed = true;
      leading_ = std::max(leading_, parent->numbers);
    }
    if (single) {
      ++parent->others;
    } else {
      parent->container = true;
    }
  }

  // Counts one token; false when the text is refused there (nested too deep).
  bool take(const Token& token) {
    Open* in = parent();
    switch (token.kind) {
      case Token::Kind::open:
        if (depth_ == kMaxNesting) {
          // The text is refused here, before anything else is built from it.
          out_.tooDeepAt = token.at;
          return false;
        }
        mixes(in, false);
        ++out_.nodes;
        open_[depth_++] = Open{token.bracket == '[', false, false, 0, 0, 0, token.bracket == '[' ? arrays_++ : 0};
        break;
      case Token::Kind::close:
        if (depth_ > 0) close(open_[--depth_]);
        break;
      case Token::Kind::string:
        if (isKey(source_, token)) break;
        mixes(in, true);
        ++out_.nodes;
        break;
      case Token::Kind::literal:
        mixes(in, true);
        ++out_.nodes;
        break;
      case Token::Kind::number:
        number(in, token);
        break;
    }
    return true;
  }

  void number(Open* in, const Token& token) {
    if (in == nullptr) {
      ++out_.nodes;
      return;
    }
    // A number too large for single precision keeps a node, to be refused where it is read.
    if (token.status != FloatTextStatus::ok) {
      mixes(in, true);
      ++in->tooLarge;
    }
    ++in->numbers;
  }

  void close(const Open& closed) {
    if (!closed.array) return;
    const size_t items = closed.numbers + closed.others - closed.tooLarge;
    const size_t plain = closed.numbers - closed.tooLarge;
    // Sparse when that takes less than a node per item: four bytes an item, a vector, the header
    // and a node for each other value.
    if (closed.mixed && !closed.container && items < kSparseItems && 8 * plain > 36 + 4 * closed.others) {
      // A header node holds how many nodes follow; a number too large is one of them.
      out_.nodes += 1 + closed.tooLarge;
      out_.ownArrays.push_back(OwnArray{closed.ordinal, items, true});
    } else if (closed.mixed) {
      out_.nodes += closed.numbers;
    } else if (closed.numbers > kPooledMost) {
      out_.ownArrays.push_back(OwnArray{closed.ordinal, closed.numbers, false});
    } else {
      pooled_ += closed.numbers;
    }
  }

  std::string_view source_;
  PreparedText out_;
  std::array<Open, kMaxNesting> open_{};
  size_t depth_ = 0, arrays_ = 0, pooled_ = 0, leading_ = 0;
};

}  // namespace

PreparedText prepareText(std::string_view source) { return TextCounter(source).count(); }

}  // namespace vondrel::formats::json
