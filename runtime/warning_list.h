// Warnings as the host collects them: a compact list that keeps each warning's identifier, row
// and arguments, and forms its message from the catalogue only when the message is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/value_ptr.h"

namespace vondrel::runtime {

// A warning raised during a call: `row` is the row of the call's input matrix (from 0) that the
// module was evaluating when it was raised, or -1 outside the rows.
struct Warning {
  std::string identifier;
  std::string message;
  int64_t row = -1;
};

// Warnings in the order raised. A warning raised by a diagnostic report is kept as its
// identifier, its row and its arguments (texts and numbers); its message is the catalogue's text
// for them, formed each time it is read, so that a list of many warnings costs little until
// someone reads their messages. Reads as a vector of Warning values. The list is held in
// segments: a list moved onto the end of another keeps its own buffers (the lists of the blocks
// of an evaluation, evaluated on several threads, are joined without copying their warnings).
class WarningList {
 public:
  WarningList() = default;
  explicit WarningList(const std::vector<Warning>& warnings);
  WarningList(const WarningList&) = default;
  WarningList& operator=(const WarningList&) = default;
  // A list moved from is left empty.
  WarningList(WarningList&& other) noexcept { *this = std::move(other); }
  WarningList& operator=(WarningList&& other) noexcept {
    if (this != &other) {
      segments_ = std::move(other.segments_);
      starts_ = std::move(other.starts_);
      size_ = std::exchange(other.size_, 0);
      identifiers_ = std::move(other.identifiers_);
      index_ = std::move(other.index_);
      lastIdentifier_ = std::exchange(other.lastIdentifier_, 0);
      other.segments_.clear();
      other.starts_.clear();
      other.identifiers_.clear();
      other.index_.clear();
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view identifier(size_t i) const { return identifiers_[at(i).entry->identifier]; }
  int64_t row(size_t i) const { return at(i).entry->row; }
  std::string message(size_t i) const;
  Warning operator[](size_t i) const { return {std::string(identifier(i)), message(i), row(i)}; }
  std::vector<Warning> toVector() const;

  // Iterates over the warnings as Warning values (each message formed as it is reached).
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Warning;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Warning;
    Iterator(const WarningList* list, size_t i) : list_(list), i_(i) {}
    Warning operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const WarningList* list_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // A warning whose message is already formed.
  void push_back(const Warning& w);
  // A warning of identifier prefix + name whose message the catalogue forms from `arguments`:
  // each a char array (its text) or a numeric or logical array (its elements' "%g" texts joined
  // by spaces). Refuses a structure argument (kBadArgument, naming `function`) and adds nothing.
  void addReport(std::string_view function, std::string_view prefix, std::string_view name,
                 std::span<const ValuePtr> arguments, int64_t row);
  // Appends the other list's warnings, their rows moved by rowOffset (a row of -1 stays -1); with
  // rowsOnly, those raised outside the rows are left out.
  void append(const WarningList& other, int64_t rowOffset = 0, bool rowsOnly = false);
  // The same, taking over the other list's buffers in place of copying its warnings (each
  // warning's row and identifier number are rewritten where they are); `other` is left empty.
  void append(WarningList&& other, int64_t rowOffset = 0, bool rowsOnly = false);
  // Every row becomes -1.
  void forgetRows();
  void clear();

  // The warnings of one identifier: how many, the first few (their places in the list) and the
  // row of every one raised in a row, in order.
  struct Group {
    std::string identifier;
    size_t count = 0;
    std::vector<size_t> first;
    std::vector<int64_t> rows;
  };
  // The groups by identifier, in the order of each identifier's first warning; each keeps its
  // first `keepFirst` warnings. With rowsOnly, the warnings raised outside the rows are left out
  // (neither counted nor kept).
  std::vector<Group> groups(size_t keepFirst, bool rowsOnly = false) const;

 private:
  struct Entry {
    int64_t row;
    uint64_t offset;  // of the first argument in bytes_
    uint32_t identifier;  // index in identifiers_
    uint32_t argumentCount : 31;
    uint32_t formed : 1;  // one text argument, the message itself
  };
  static constexpr size_t kMaxArguments = (size_t{1} << 31) - 1;
  // Warnings in order with their arguments: a tag, a 64-bit count, then the chars or the doubles.
  struct Segment {
    std::vector<Entry> entries;
    std::vector<char> bytes;
  };
  struct Place {
    const Entry* entry;
    const Segment* segment;
  };
  Place at(size_t i) const {
    size_t s = 0;
    if (segments_.size() > 1) s = segmentOf(i);
    const Segment& segment = segments_[s];
    return {&segment.entries[i - starts_[s]], &segment};
  }
  size_t segmentOf(size_t i) const;
  // The segment new warnings go to.
  Segment& tail() {
    if (segments_.empty()) {
      segments_.emplace_back();
      starts_.push_back(0);
    }
    return segments_.back();
  }
  uint32_t identifierIndex(std::string_view prefix, std::string_view name);
  std::vector<uint32_t> identifiersOf(const WarningList& other);
  void addText(std::vector<char>& bytes, std::string_view text);
  std::vector<Segment> segments_;
  std::vector<size_t> starts_;  // the place in the list of each segment's first warning
  size_t size_ = 0;
  std::vector<std::string> identifiers_;
  // Beyond this many identifiers they are found through index_, not one by one.
  static constexpr size_t kFewIdentifiers = 16;
  std::unordered_map<std::string, uint32_t> index_;  // empty while there are few
  uint32_t lastIdentifier_ = 0;  // where the last look-up found its identifier
};

}  // namespace vondrel::runtime
