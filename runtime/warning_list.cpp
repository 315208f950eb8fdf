// The compact warning list: identifiers kept once per list, each warning's arguments packed in
// one byte buffer, messages formed from the catalogue when they are read.
#include "runtime/warning_list.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/host_state.h"
#include "runtime/number_text.h"

namespace vondrel::runtime {

namespace {

// Each packed argument starts with one of these tags, which tells message() whether the count
// after it counts chars or doubles.
constexpr char kTextTag = 'T';
constexpr char kNumbersTag = 'N';
// The largest size_t cannot be the index of a real group, so groups() uses it to mark an
// identifier not met yet.
constexpr size_t kNoGroup = std::numeric_limits<size_t>::max();

template <class T>
void put(std::vector<char>& bytes, const T& value) {
  const size_t at = bytes.size();
  bytes.resize(at + sizeof(T));
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <class T>
T get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

}  // namespace

WarningList::WarningList(const std::vector<Warning>& warnings) {
  // tail() creates the first segment even when there are no warnings, so a list can hold one empty
  // segment; the moving append() allows for that.
  tail().entries.reserve(warnings.size());
  for (const Warning& w : warnings) push_back(w);
}

size_t WarningList::segmentOf(size_t i) const {
  // The last segment that starts at or before i (segments are never empty, but the first).
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
}

uint32_t WarningList::identifierIndex(std::string_view prefix, std::string_view name) {
  // Compares the two parts in place, so that finding a known identifier among a few builds no
  // string; where the prefix ends makes no difference to the match.
  const auto matches = [&](const std::string& id) {
    return id.size() == prefix.size() + name.size() && std::string_view(id).substr(0, prefix.size()) == prefix &&
           std::string_view(id).substr(prefix.size()) == name;
  };
  // Repeated warnings of one identifier end here. The bounds test covers a list that has no
  // identifiers yet.
  if (lastIdentifier_ < identifiers_.size() && matches(identifiers_[lastIdentifier_])) return lastIdentifier_;
  if (identifiers_.size() <= kFewIdentifiers) {
    for (size_t k = 0; k < identifiers_.size(); ++k) {
      if (matches(identifiers_[k])) return lastIdentifier_ = static_cast<uint32_t>(k);
    }
  }
  std::string id;
  id.reserve(prefix.size() + name.size());
  id.append(prefix).append(name);
  if (identifiers_.size() > kFewIdentifiers) {
    // Many identifiers (a host function's own, say): looked up by hash.
    if (index_.empty())
      for (size_t k = 0; k < identifiers_.size(); ++k) index_.emplace(identifiers_[k], static_cast<uint32_t>(k));
    if (const auto it = index_.find(id); it != index_.end()) return lastIdentifier_ = it->second;
    index_.emplace(id, static_cast<uint32_t>(identifiers_.size()));
  }
  if (identifiers_.size() >= std::numeric_limits<uint32_t>::max())
    throw HostError(kBadArgument, "more than " + std::to_string(std::numeric_limits<uint32_t>::max()) +
                                      " distinct warning identifiers");
  identifiers_.push_back(std::move(id));
  return lastIdentifier_ = static_cast<uint32_t>(identifiers_.size() - 1);
}

void WarningList::addText(std::vector<char>& bytes, std::string_view text) {
  bytes.push_back(kTextTag);
  // The count is always 64 bits wide, since message() reads it back as uint64_t; addReport()
  // writes the same layout by hand.
  put<uint64_t>(bytes, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void WarningList::push_back(const Warning& w) {
  const uint32_t identifier = identifierIndex("", w.identifier);
  Segment& segment = tail();
  // The entry takes the buffer's size as its offset, so it must be made before addText() makes the
  // buffer grow.
  segment.entries.push_back({w.row, segment.bytes.size(), identifier, 1, true});
  addText(segment.bytes, w.message);
  ++size_;
}

void WarningList::addReport(std::string_view function, std::string_view prefix, std::string_view name,
                            std::span<const ValuePtr> arguments, int64_t row) {
  if (arguments.size() > kMaxArguments)
    throw HostError(kBadArgument, std::string(function) + ": more than " + std::to_string(kMaxArguments) +
                                      " message arguments");
  // The element counts of the first few arguments, read once (a report has up to four).
  constexpr size_t kCounted = 8;
  uint64_t counts[kCounted];
  size_t bytes = 0;
  // The first pass refuses structures and adds up the bytes before anything is stored, so a
  // refused report leaves the list as it was. Every argument must be non-null, as it is
  // dereferenced here.
  for (size_t k = 0; k < arguments.size(); ++k) {
    const Value& v = *arguments[k];
    if (v.isStruct())
      throw HostError(kBadArgument, std::string(function) + ": a message argument must be text or numbers, found " +
                                        describeValue(v));
    const uint64_t n = v.numel();
    if (k < kCounted) counts[k] = n;
    // Numbers take eight bytes each whatever their class, as they are stored as doubles. A text of
    // 5 chars takes 1 + 8 + 5 = 14 bytes and an int32 pair 1 + 8 + 16 = 25, so the two together
    // take 39.
    bytes += 1 + sizeof(uint64_t) + n * (v.cls() == HostClass::Char ? 1 : sizeof(double));
  }
  const uint32_t identifier = identifierIndex(prefix, name);
  Segment& segment = tail();
  const size_t start = segment.bytes.size();
  // At most kMaxArguments arguments (refused above), which the count's 31 bits hold.
  segment.entries.push_back({row, start, identifier, static_cast<uint32_t>(arguments.size() & kMaxArguments), false});
  ++size_;
  // Resized once to the full length, so the pointer taken next stays valid through all the writes
  // of the second pass.
  segment.bytes.resize(start + bytes);
  char* at = segment.bytes.data() + start;
  for (size_t k = 0; k < arguments.size(); ++k) {
    const Value& v = *arguments[k];
    const uint64_t n = k < kCounted ? counts[k] : v.numel();
    const bool text = v.cls() == HostClass::Char;
    *at++ = text ? kTextTag : kNumbersTag;
    std::memcpy(at, &n, sizeof n);
    at += sizeof n;
    if (text) {
      std::memcpy(at, v.data(), n);
      at += n;
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      const double x = elementAsDouble(v, i);
      std::memcpy(at, &x, sizeof x);
      at += sizeof x;
    }
  }
}

std::string WarningList::message(size_t i) const {
  const Place place = this->at(i);
  const Entry& e = *place.entry;
  // Offsets count from the start of the entry's own segment, not of the whole list.
  const char* at = place.segment->bytes.data() + e.offset;
  std::vector<std::string> texts;
  texts.reserve(e.argumentCount);
  for (uint32_t k = 0; k < e.argumentCount; ++k) {
    const char tag = *at++;
    const auto n = get<uint64_t>(at);
    if (tag == kTextTag) {
      texts.emplace_back(at, n);
      at += n;
      continue;
    }
    std::string text;
    char number[kMaxNumberText];
    for (uint64_t j = 0; j < n; ++j) {
      // The elements 1 and 2.5 give "1 2.5". An empty array gives an empty text, which still takes
      // its place among the arguments.
      if (j > 0) text += ' ';
      text.append(number, formatG(get<double>(at), number));
    }
    texts.push_back(std::move(text));
  }
  // push_back() stored exactly one text for such an entry, so texts[0] exists and the catalogue is
  // not consulted.
  if (e.formed) return std::move(texts[0]);
  return catalogueMessage(identifiers_[e.identifier], texts);
}

std::vector<Warning> WarningList::toVector() const {
  std::vector<Warning> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

std::vector<uint32_t> WarningList::identifiersOf(const WarningList& other) {
  std::vector<uint32_t> identifierOf(other.identifiers_.size());
  // Names new to this list are added, even those no appended warning uses. If this list holds {B}
  // and the other {A, B}, the result is {1, 0}.
  for (size_t k = 0; k < other.identifiers_.size(); ++k) identifierOf[k] = identifierIndex("", other.identifiers_[k]);
  return identifierOf;
}

void WarningList::append(const WarningList& other, int64_t rowOffset, bool rowsOnly) {
  // Appending a list to itself goes through a copy, since the loop below would otherwise read
  // vectors while it makes them grow.
  if (&other == this) {
    const WarningList copy = other;
    append(copy, rowOffset, rowsOnly);
    return;
  }
  const std::vector<uint32_t> identifierOf = identifiersOf(other);
  Segment& segment = tail();
  segment.entries.reserve(segment.entries.size() + other.size_);
  for (const Segment& from : other.segments_) {
    const uint64_t base = segment.bytes.size();
    // The bytes are copied whole, including those of warnings rowsOnly leaves out, so one base
    // corrects every offset: with 100 bytes already here, offset 14 becomes 114.
    segment.bytes.insert(segment.bytes.end(), from.bytes.begin(), from.bytes.end());
    for (const Entry& e : from.entries) {
      if (rowsOnly && e.row < 0) continue;
      Entry moved = e;
      moved.row = e.row < 0 ? -1 : e.row + rowOffset;
      moved.offset = e.offset + base;
      moved.identifier = identifierOf[e.identifier];
      segment.entries.push_back(moved);
      ++size_;
    }
  }
}

void WarningList::append(WarningList&& other, int64_t rowOffset, bool rowsOnly) {
  if (&other == this) {
    // The copying overload doubles the list; going on would end in clear() and lose everything.
    append(static_cast<const WarningList&>(other), rowOffset, rowsOnly);
    return;
  }
  // Done before any entry moves, as the entries still carry the other list's numbering.
  const std::vector<uint32_t> identifierOf = identifiersOf(other);
  for (Segment& from : other.segments_) {
    // Only entries are erased; the bytes stay, so the remaining offsets hold without change.
    if (rowsOnly) std::erase_if(from.entries, [](const Entry& e) { return e.row < 0; });
    // Skipping empty segments keeps the starts distinct, which segmentOf() relies on.
    if (from.entries.empty()) continue;
    for (Entry& e : from.entries) {
      e.row = e.row < 0 ? -1 : e.row + rowOffset;
      e.identifier = identifierOf[e.identifier];
    }
    // An empty segment of this list (a list that holds nothing yet) is replaced.
    if (!segments_.empty() && segments_.back().entries.empty()) {
      // The replaced segment's start is already right: it is 0, and the list holds no warnings.
      segments_.back() = std::move(from);
    } else {
      segments_.push_back(std::move(from));
      // The start is the size before this segment is counted, so it must be recorded ahead of the
      // addition below.
      starts_.push_back(size_);
    }
    // Counted through segments_.back(), because `from` has given up its entries by now.
    size_ += segments_.back().entries.size();
  }
  other.clear();
}

void WarningList::forgetRows() {
  // Afterwards groups() finds no rows to list, and with rowsOnly it returns no groups.
  for (Segment& segment : segments_)
    for (Entry& e : segment.entries) e.row = -1;
}

void WarningList::clear() {
  segments_.clear();
  starts_.clear();
  size_ = 0;
  identifiers_.clear();
  index_.clear();
  lastIdentifier_ = 0;
}

std::vector<WarningList::Group> WarningList::groups(size_t keepFirst, bool rowsOnly) const {
  // How many rows each identifier's group will hold, so that each list of rows is made once.
  std::vector<size_t> rowCount(identifiers_.size(), 0);
  for (const Segment& segment : segments_)
    for (const Entry& e : segment.entries)
      if (e.row >= 0) ++rowCount[e.identifier];
  std::vector<Group> groups;
  std::vector<size_t> groupOf(identifiers_.size(), kNoGroup);
  // The place in the whole list, advanced for skipped warnings too, so that the places kept in
  // `first` can be passed to message() or row().
  size_t i = 0;
  for (const Segment& segment : segments_) {
    for (const Entry& e : segment.entries) {
      if (rowsOnly && e.row < 0) {
        ++i;
        continue;
      }
      // A reference, so that setting it below records the identifier's group for later warnings.
      size_t& g = groupOf[e.identifier];
      if (g == kNoGroup) {
        g = groups.size();
        groups.emplace_back();
        groups.back().identifier = identifiers_[e.identifier];
        groups.back().rows.reserve(rowCount[e.identifier]);
      }
      // Looked up by index each time, since adding a group may move the others in memory.
      Group& group = groups[g];
      // Counts warnings outside the rows as well unless rowsOnly is set, so it can exceed the
      // length of `rows`. A row that raised two warnings of one identifier is listed twice.
      ++group.count;
      if (group.first.size() < keepFirst) group.first.push_back(i);
      if (e.row >= 0) group.rows.push_back(e.row);
      ++i;
    }
  }
  return groups;
}

}  // namespace vondrel::runtime
