// Host values: real arrays and structure arrays, their storage, class conversion and how
// messages describe them; host errors.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/host_state.h"
#include "runtime/small_blocks.h"

namespace vondrel::runtime {

namespace {

// Element count of normalised extents; a negative extent or a count whose bytes overflow is refused.
size_t elementCountOf(const Extents& dims, size_t bytesPerElement) {
  bool empty = false;
  // Every extent is looked at before the empty case returns, so 0x-1 is refused as negative and
  // does not pass as an empty array.
  for (int32_t d : dims) {
    if (d < 0) throw HostError(kBadDimensions, "array extents must not be negative, found " + dimsText(dims));
    empty = empty || d == 0;
  }
  // An array with a zero extent is empty whatever its other extents are.
  if (empty) return 0;
  // Zero extents are gone by now, so the product can only grow and an overflow is real. With a
  // zero extent such as 2147483647x2147483647x2147483647x0 this loop would refuse an array that
  // holds nothing.
  size_t count = 1;
  for (int32_t d : dims) {
    if (__builtin_mul_overflow(count, static_cast<size_t>(d), &count))
      throw HostError(kOutOfMemory, "an array of " + dimsText(dims) + " elements does not fit in memory");
  }
  // The byte total is computed just to prove that it fits in size_t, so callers may multiply the
  // count by the element size unchecked. Whether that much may be allocated is decided in
  // allocateStorage.
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, bytesPerElement, &bytes))
    throw HostError(kOutOfMemory, "an array of " + dimsText(dims) + " elements does not fit in memory");
  return count;
}

// At least two extents; trailing unit extents beyond the second are dropped.
Extents normalizedDims(const Extents& given) {
  Extents dims = given;
  while (dims.size() < 2) dims.push_back(1);
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

// Zero-filled element storage; never null, even for no elements.
void* allocateStorage(size_t bytes) {
  // A request of 0 bytes still takes one byte, because calloc may return null for 0 and that would
  // look like a failure here. A request over the limit takes the same error path as a failed
  // calloc.
  void* p = bytes <= kMaxAllocationBytes ? std::calloc(bytes == 0 ? 1 : bytes, 1) : nullptr;
  if (p == nullptr) throw HostError(kOutOfMemory, "out of memory allocating " + std::to_string(bytes) + " bytes");
  return p;
}

// Round half away from zero and saturate to [lo, hi]; NaN gives 0.
double roundSaturated(double v, double lo, double hi) {
  // NaN compares false with both bounds, so it needs its own test. The bounds are applied before
  // rounding because converting an out-of-range double to an integer is undefined in C++. For 0 to
  // 255, 300 gives 255, -0.4 gives 0 and 2.5 gives 3.
  if (std::isnan(v)) return 0.0;
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return std::round(v);
}

// Stores v converted to the class at element i of data.
void storeElement(HostClass cls, void* data, size_t i, double v) {
  switch (cls) {
    case HostClass::Double:
      static_cast<double*>(data)[i] = v;
      return;
    case HostClass::Single:
      static_cast<float*>(data)[i] = static_cast<float>(v);
      return;
    case HostClass::Int32:
      // Both int32 limits are exact as doubles, so the saturated result fits the cast.
      static_cast<int32_t*>(data)[i] = static_cast<int32_t>(roundSaturated(v, -2147483648.0, 2147483647.0));
      return;
    case HostClass::UInt8:
    case HostClass::Char:
      static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(roundSaturated(v, 0.0, 255.0));
      return;
    case HostClass::Logical:
      // Logical is the one numeric class that refuses NaN; the integer and char cases store 0 for
      // it. Any other non-zero number, 0.5 included, becomes 1.
      if (std::isnan(v)) throw HostError(kBadConversion, "NaN cannot be converted to logical");
      static_cast<uint8_t*>(data)[i] = v != 0.0 ? 1 : 0;
      return;
    case HostClass::Struct:
      break;
  }
  throw HostError(kBadConversion, "a number cannot be converted to a struct array");
}

}  // namespace

// Replaces the storage without keeping the old extents. The new array is allocated first, so if
// that throws, the object still has its old storage and capacity.
void Extents::reserveMore(size_t n) {
  auto* grown = new int32_t[n];
  delete[] heap_;  // the caller overwrites every extent
  heap_ = grown;
  capacity_ = static_cast<uint32_t>(n);
}

void Extents::push_back(int32_t d) {
  if (size_ == capacity_) {
    // Unlike reserveMore, this must keep the extents. They are copied before the old heap array is
    // deleted, since data() may point into it.
    auto* grown = new int32_t[2 * static_cast<size_t>(capacity_)];
    std::memcpy(grown, data(), size_ * sizeof(int32_t));
    delete[] heap_;
    heap_ = grown;
    capacity_ *= 2;
  }
  (heap_ != nullptr ? heap_ : inline_)[size_++] = d;
}

bool Extents::equal(const Extents& a, const int32_t* b, size_t n) {
  // The length is compared first so that memcmp stays inside both lists, and the test for n == 0
  // keeps a possibly null b away from it.
  return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n * sizeof(int32_t)) == 0);
}

std::string_view className(HostClass cls) {
  switch (cls) {
    case HostClass::Double: return "double";
    case HostClass::Single: return "single";
    case HostClass::Int32: return "int32";
    case HostClass::UInt8: return "uint8";
    case HostClass::Logical: return "logical";
    case HostClass::Char: return "char";
    case HostClass::Struct: return "struct";
  }
  // Reached by a value that is none of the enumerators, for example one cast from a bad number.
  return "unknown";
}

// Extents 2, 3 and 4 give "2x3x4"; an empty list gives an empty text.
std::string dimsText(std::span<const int32_t> dims) {
  std::string text;
  for (size_t k = 0; k < dims.size(); ++k) {
    if (k > 0) text += 'x';
    text += std::to_string(dims[k]);
  }
  return text;
}

std::string describeValue(const Value& value) {
  return "a " + dimsText(value.dims()) + " " + std::string(className(value.cls())) + " array";
}

HostError::HostError(std::string identifier, std::string message, std::exception_ptr cause)
    : identifier_(std::move(identifier)), message_(std::move(message)), cause_(std::move(cause)) {}

void raiseError(std::string identifier, std::string message) {
  throw HostError(std::move(identifier), std::move(message));
}

// Sets dims_ and numel_ together, which must agree because element access and copies rely on
// numel_. Storage is left to the caller, which sizes it from numel_ afterwards.
void Value::setExtents(const Extents& given, size_t bytesPerElement) {
  // The common case first: two extents, whose product (below 2^62) cannot overflow.
  if (given.size() == 2 && given[0] >= 0 && given[1] >= 0) {
    const auto count = static_cast<size_t>(given[0]) * static_cast<size_t>(given[1]);
    // With at most 8 bytes per element, a count up to the largest size_t divided by 8 cannot
    // overflow when turned into bytes. Larger elements, such as structures with several fields, go
    // through elementCountOf.
    if (bytesPerElement <= 8 && count <= (std::numeric_limits<size_t>::max() >> 3)) {
      dims_.assign(given.data(), 2);
      numel_ = count;
      return;
    }
  }
  // Trailing unit extents are dropped by shortening n, without copying the list: 2x3x1x1 is stored
  // as 2x3, while 5x1 keeps both extents. Negative extents also come this way and are refused by
  // elementCountOf.
  size_t n = given.size();
  while (n > 2 && given[n - 1] == 1) --n;
  if (n >= 2) {
    dims_.assign(given.data(), n);
  } else {
    // A single extent n becomes n x 1, and an empty list becomes 1x1.
    const int32_t padded[2] = {n > 0 ? given[0] : 1, 1};
    dims_.assign(padded, 2);
  }
  numel_ = elementCountOf(dims_, bytesPerElement);
}

ValuePtr Value::blank(HostContext home) {
  // A recycled block, with a count of one: one the context keeps, when it keeps one and this is
  // its thread, else one of the thread's.
  void* block = home != nullptr ? takeValueBlock(home) : nullptr;
  // The size passed here must match the one destroy passes to freeSmallBlock, because the free
  // list is chosen from the size.
  if (block == nullptr) block = allocateSmallBlock(sizeof(Value));
  auto* v = ::new (block) Value(Key());
  v->home_ = home;
  return ValuePtr(v);
}

void Value::destroy(Value* v) noexcept {
  // The context is read before the destructor runs, since home_ may not be used after it. The
  // destructor is called by hand because the block came from placement new; the block then goes to
  // the context if it keeps it, else to the thread's free lists.
  HostContext home = v->home_;
  v->~Value();
  if (home == nullptr || !keepValueBlock(home, v)) freeSmallBlock(v, sizeof(Value));
}

// Relaxed order is enough: the caller already holds a reference, so the value cannot go away, and
// taking another one publishes no data.
void ValuePtr::retain(Value* v) noexcept { v->refs_.fetch_add(1, std::memory_order_relaxed); }

void ValuePtr::release(Value* v) noexcept {
  // The only reference needs no atomic update: nobody else can take a new one meanwhile.
  if (v->refs_.load(std::memory_order_acquire) == 1 || v->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    Value::destroy(v);
}

// The general way to make a zeroed array, for any number of extents. A struct has no element
// buffer, so it is passed on to structure with no field names.
ValuePtr Value::make(HostClass cls, const Extents& dims) {
  if (cls == HostClass::Struct) return structure(dims, FieldNames());
  ValuePtr v = blank();
  v->cls_ = cls;
  v->setExtents(dims, elementBytes(cls));
  // setExtents has already shown that this product does not overflow. The capacity is kept apart
  // from the extents because setDims later checks new extents against it.
  v->capacityBytes_ = v->numel_ * elementBytes(cls);
  if (v->capacityBytes_ <= kInlineBytes) {
    v->data_ = v->inline_;  // zero-filled, as a new array is
  } else {
    v->data_ = allocateStorage(v->capacityBytes_);
  }
  return v;
}

ValuePtr Value::matrix(HostClass cls, int32_t rows, int32_t cols, HostContext home) {
  // Two extents of at least 0 make at most 2^62 elements; the general way refuses the rest.
  const size_t count = static_cast<size_t>(rows < 0 ? 0 : rows) * static_cast<size_t>(cols < 0 ? 0 : cols);
  // Negative extents were counted as 0 above just to keep the product meaningful; make receives
  // the real ones and raises the error.
  if (cls == HostClass::Struct || rows < 0 || cols < 0 || count > (std::numeric_limits<size_t>::max() >> 3))
    return make(cls, {rows, cols});
  ValuePtr v = blank(home);
  v->cls_ = cls;
  v->dims_.assign2(rows, cols);
  v->numel_ = count;
  v->capacityBytes_ = count * elementBytes(cls);
  if (v->capacityBytes_ <= kInlineBytes) {
    v->data_ = v->inline_;  // zero-filled, as a new array is
  } else {
    v->data_ = allocateStorage(v->capacityBytes_);
  }
  return v;
}

ValuePtr Value::scalar(HostClass cls, double value, HostContext home) {
  ValuePtr v = matrix(cls, 1, 1, home);
  // The conversion rules of storeElement apply, so 2.5 as Int32 is stored as 3. For a struct, or
  // NaN as Logical, it throws and v gives the new value back.
  storeElement(cls, v->data_, 0, value);
  return v;
}

ValuePtr Value::singleRow(std::span<const float> values) {
  return singleMatrix(1, static_cast<int32_t>(values.size()), values);
}

ValuePtr Value::singleMatrix(int32_t rows, int32_t cols, std::span<const float> columnMajor) {
  ValuePtr v = matrix(HostClass::Single, rows, cols);
  // The count must match exactly, as the copy below takes its length from the input and not from
  // the array. A 2x3 matrix needs 6 values, the first two being column one.
  if (columnMajor.size() != v->numel())
    throw HostError(kBadArgument, "a " + dimsText(v->dims_) + " matrix needs " + std::to_string(v->numel()) +
                                      " values, given " + std::to_string(columnMajor.size()));
  if (!columnMajor.empty()) std::memcpy(v->data_, columnMajor.data(), columnMajor.size_bytes());
  return v;
}

ValuePtr Value::charRow(std::string_view text, HostContext home) {
  ValuePtr v = matrix(HostClass::Char, 1, static_cast<int32_t>(text.size()), home);
  // An empty view may carry a null pointer, which memcpy must not be given even for 0 bytes. Empty
  // text gives a 1x0 array.
  if (!text.empty()) std::memcpy(v->data_, text.data(), text.size());
  return v;
}

ValuePtr Value::byteRow(std::span<const uint8_t> bytes) {
  ValuePtr v = matrix(HostClass::UInt8, 1, static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(v->data_, bytes.data(), bytes.size());
  return v;
}

const std::vector<std::string> Value::kNoFieldNames;

Value::FieldNames Value::checkedFieldNames(std::vector<std::string> fieldNames) {
  // Each name is compared with those before it, so the error names the second occurrence. Names
  // must be unique because fieldIndex returns the first match and a duplicate could not be reached
  // by name.
  for (size_t k = 0; k < fieldNames.size(); ++k) {
    if (fieldNames[k].empty()) throw HostError(kBadArgument, "a struct field name must not be empty");
    for (size_t j = 0; j < k; ++j)
      if (fieldNames[j] == fieldNames[k])
        throw HostError(kBadArgument, "struct field '" + fieldNames[k] + "' is named twice");
  }
  return std::make_shared<const std::vector<std::string>>(std::move(fieldNames));
}

ValuePtr Value::structure(const Extents& dims, std::vector<std::string> fieldNames) {
  return structure(dims, checkedFieldNames(std::move(fieldNames)));
}

// Takes the names as already checked; the overload above checks a plain list first. A null list
// means no fields.
ValuePtr Value::structure(const Extents& dims, FieldNames fieldNames, HostContext home) {
  ValuePtr v = blank(home);
  v->cls_ = HostClass::Struct;
  const size_t fieldCount = fieldNames ? fieldNames->size() : 0;
  // An element counts as at least one pointer, so a structure without fields still has its element
  // count bounded. The check also covers the product in the resize below.
  v->setExtents(dims, std::max<size_t>(fieldCount, 1) * sizeof(ValuePtr));
  v->fieldNames_ = std::move(fieldNames);
  // The fields of one element lie side by side: a 1x2 structure with 3 fields has 6 slots, and
  // field 2 of element 1 is slot 1 * 3 + 2 = 5.
  v->fields_.resize(v->numel_ * fieldCount);
  return v;
}

ValuePtr Value::wrap(HostClass cls, const Extents& dims, void* data, std::shared_ptr<void> owner) {
  if (cls == HostClass::Struct) throw HostError(kBadArgument, "a struct array cannot wrap external memory");
  ValuePtr v = blank();
  v->cls_ = cls;
  v->setExtents(dims, elementBytes(cls));
  v->capacityBytes_ = v->numel_ * elementBytes(cls);
  if (data == nullptr) {
    if (v->capacityBytes_ != 0) throw HostError(kBadArgument, "wrapped memory of a non-empty array must not be null");
    // An empty array given no memory gets a small block of its own, so data_ is not null. The
    // owner is not kept in this case.
    v->data_ = allocateStorage(0);
  } else {
    v->data_ = data;
    // The destructor leaves wrapped memory alone; owner_ keeps it alive for as long as this value
    // does. With a null owner the caller must see to that.
    v->ownsData_ = false;
    v->owner_ = std::move(owner);
  }
  return v;
}

Value::~Value() {
  // Inline storage is part of the object and wrapped memory belongs to its owner, so neither may
  // reach free.
  if (ownsData_ && data_ != inline_) std::free(data_);
}

int32_t Value::cols() const {
  // The product of the extents after the first, saturated at the largest int32 (0 when any is 0).
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Saturating after each factor keeps the product below 2^62, within int64. The loop goes on
  // after saturating so that a later zero extent still gives 0. A 2x3x4 array has 12 columns.
  int64_t count = 1;
  for (size_t k = 1; k < dims_.size(); ++k) {
    if (dims_[k] == 0) return 0;
    count = std::min<int64_t>(count * dims_[k], kMax);
  }
  return static_cast<int32_t>(count);
}

std::string Value::text() const {
  if (cls_ != HostClass::Char) throw HostError(kBadArgument, "expected a char array, found " + describeValue(*this));
  return std::string(static_cast<const char*>(data_), numel());
}

double Value::number(size_t index) const {
  if (cls_ == HostClass::Struct) throw HostError(kBadArgument, "a struct array holds no numbers");
  // elementAsDouble does not check the index, so it is checked here.
  if (index >= numel())
    throw HostError(kBadArgument, "element " + std::to_string(index) + " is outside " + describeValue(*this));
  return elementAsDouble(*this, index);
}

int Value::fieldIndex(std::string_view name) const {
  const std::vector<std::string>& names = fieldNames();
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<int>(k);
  return -1;
}

ValuePtr Value::field(size_t element, std::string_view name) const {
  const int k = fieldIndex(name);
  // Null stands for an unknown field, an element out of range and a field not set yet; callers
  // that must tell them apart can ask fieldIndex.
  if (k < 0) return nullptr;
  return field(element, static_cast<size_t>(k));
}

ValuePtr Value::field(size_t element, size_t fieldNumber) const {
  const size_t fieldCount = fieldNames().size();
  if (element >= numel() || fieldNumber >= fieldCount) return nullptr;
  return fields_[element * fieldCount + fieldNumber];
}

void Value::setField(size_t element, std::string_view name, ValuePtr value) {
  if (cls_ != HostClass::Struct) throw HostError(kBadArgument, "cannot set a field of " + describeValue(*this));
  // The element is checked before a field may be added, so a bad index changes nothing. It also
  // means that an empty structure array cannot gain a field this way.
  if (element >= numel())
    throw HostError(kNoSuchField, "element " + std::to_string(element) + " is outside " + describeValue(*this));
  int k = fieldIndex(name);
  if (k < 0) {
    if (name.empty()) throw HostError(kBadArgument, "a struct field name must not be empty");
    const size_t oldCount = fieldNames().size();
    // A new field adds a slot to every element, so the existing slots move. Going from 2 to 3
    // fields, field 0 of element 1 moves from slot 2 to slot 3. The new slot stays unset in the
    // other elements.
    std::vector<ValuePtr, SmallBlockAllocator<ValuePtr>> widened(numel() * (oldCount + 1));
    for (size_t e = 0; e < numel(); ++e)
      for (size_t f = 0; f < oldCount; ++f) widened[e * (oldCount + 1) + f] = std::move(fields_[e * oldCount + f]);
    fields_ = std::move(widened);
    // The list may be shared with other structures: this one gets a widened copy.
    std::vector<std::string> widenedNames = fieldNames();
    widenedNames.emplace_back(name);
    fieldNames_ = std::make_shared<const std::vector<std::string>>(std::move(widenedNames));
    k = static_cast<int>(oldCount);
  }
  // The field count is read again here because the branch above may have raised it by one.
  fields_[element * fieldNames().size() + static_cast<size_t>(k)] = std::move(value);
}

// Takes ownership of the buffer, which must come from the malloc family because it is later
// released with free, and must not be the buffer already held. The extents stay as they are; to
// grow an array, adopt the larger buffer first and then call setDims, which checks against the new
// capacity.
void Value::adoptData(void* buffer, size_t bytes) {
  if (ownsData_ && data_ != inline_) std::free(data_);
  data_ = buffer;
  ownsData_ = true;
  owner_.reset();
  capacityBytes_ = bytes;
}

void Value::setDims(const Extents& given) {
  Extents dims = normalizedDims(given);
  size_t count = 0;
  if (cls_ == HostClass::Struct) {
    const size_t fieldCount = fieldNames().size();
    count = elementCountOf(dims, std::max<size_t>(fieldCount, 1) * sizeof(ValuePtr));
    // Elements keep their linear position: shrinking drops the last ones and growing adds elements
    // with unset fields.
    fields_.resize(count * fieldCount);
  } else {
    count = elementCountOf(dims, elementBytes(cls_));
    // Numeric data is neither moved nor reallocated. A 2x3 double array holds 48 bytes, so 3x2 is
    // accepted, while 4x2 needs 64 and is refused.
    const size_t bytes = count * elementBytes(cls_);
    if (bytes > capacityBytes_)
      throw HostError(kBadDimensions, "extents " + dimsText(dims) + " need " + std::to_string(bytes) +
                                          " bytes; the array's buffer holds " + std::to_string(capacityBytes_));
  }
  // Assigned after the checks, so refused extents leave the array as it was.
  dims_ = dims;
  numel_ = count;
}

ValuePtr Value::deepCopy() const {
  if (cls_ == HostClass::Struct) {
    ValuePtr v = structure(dims_, fieldNames_);  // the names are shared, never changed in place
    // Nested values are copied recursively, and unset fields stay unset.
    for (size_t k = 0; k < fields_.size(); ++k)
      if (fields_[k]) v->fields_[k] = fields_[k]->deepCopy();
    return v;
  }
  // The copy has storage of its own even when this array wraps external memory, and its capacity
  // is just what its elements need.
  ValuePtr v = make(cls_, dims_);
  v->complex_ = complex_;
  const size_t bytes = numel() * elementBytes(cls_);
  if (bytes > 0) std::memcpy(v->data_, data_, bytes);
  return v;
}

// The index is not checked; callers keep it below numel(). Every numeric class here fits a double
// exactly, so reading loses nothing.
double elementAsDouble(const Value& value, size_t index) {
  switch (value.cls()) {
    case HostClass::Double: return value.as<double>()[index];
    case HostClass::Single: return value.as<float>()[index];
    case HostClass::Int32: return value.as<int32_t>()[index];
    case HostClass::UInt8:
    case HostClass::Logical:
    case HostClass::Char: return value.as<uint8_t>()[index];
    case HostClass::Struct: break;
  }
  throw HostError(kBadConversion, "a struct array holds no numbers");
}

ValuePtr convertValue(const ValuePtr& value, HostClass cls) {
  // The same value comes back, not a copy, so a later change through either pointer is seen
  // through both. Use deepCopy where a separate array is needed.
  if (value->cls() == cls) return value;
  if (value->isStruct() || cls == HostClass::Struct)
    throw HostError(kBadConversion, "cannot convert a " + std::string(className(value->cls())) + " array to class " +
                                        std::string(className(cls)));
  ValuePtr converted = Value::make(cls, value->dims());
  converted->setComplex(value->isComplex());
  const size_t n = value->numel();
  // Each element goes through double and the rules of storeElement: 3.7 becomes 4 in Int32, and -1
  // becomes 0 in UInt8. A NaN bound for Logical throws part way; the source is untouched and the
  // partial result is released.
  for (size_t i = 0; i < n; ++i) storeElement(cls, converted->data(), i, elementAsDouble(*value, i));
  return converted;
}

}  // namespace vondrel::runtime
