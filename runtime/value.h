// Host values: real arrays of any number of dimensions, column-major, and structure arrays, each
// shared through a counted reference (ValuePtr).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundary/host_runtime.h"
#include "runtime/small_blocks.h"
#include "runtime/value_ptr.h"

namespace vondrel::runtime {

// Bytes per element of a numeric, char or logical class (0 for structures).
constexpr size_t elementBytes(HostClass cls) {
  switch (cls) {
    case HostClass::Double: return sizeof(double);
    case HostClass::Single:
    case HostClass::Int32: return 4;
    case HostClass::UInt8:
    case HostClass::Logical:
    case HostClass::Char: return 1;
    case HostClass::Struct: return 0;
  }
  return 0;
}
// "double", "single", "int32", "uint8", "logical", "char", "struct".
std::string_view className(HostClass cls);

// The extents of a host value: a short list of int32, held inline up to four extents (a value
// of more keeps them on the heap), so that making a scalar or a row allocates nothing for them.
class Extents {
 public:
  using value_type = int32_t;
  using iterator = const int32_t*;
  using const_iterator = const int32_t*;

  Extents() = default;
  Extents(std::initializer_list<int32_t> list) { assign(list.begin(), list.size()); }
  Extents(std::span<const int32_t> list) { assign(list.data(), list.size()); }
  Extents(const std::vector<int32_t>& list) { assign(list.data(), list.size()); }
  Extents(const Extents& other) { assign(other.data(), other.size()); }
  Extents& operator=(const Extents& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  ~Extents() { delete[] heap_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int32_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
  const int32_t* begin() const { return data(); }
  const int32_t* end() const { return data() + size_; }
  int32_t operator[](size_t k) const { return data()[k]; }
  int32_t front() const { return data()[0]; }
  int32_t back() const { return data()[size_ - 1]; }
  std::vector<int32_t> vector() const { return std::vector<int32_t>(begin(), end()); }

  void push_back(int32_t d);
  void set(size_t k, int32_t d) { (heap_ != nullptr ? heap_ : inline_)[k] = d; }
  void pop_back() { --size_; }
  void assign2(int32_t a, int32_t b) {
    int32_t* d = heap_ != nullptr ? heap_ : inline_;
    d[0] = a;
    d[1] = b;
    size_ = 2;
  }
  void assign(const int32_t* list, size_t n) {
    if (n > capacity_) reserveMore(n);
    int32_t* d = heap_ != nullptr ? heap_ : inline_;
    for (size_t k = 0; k < n; ++k) d[k] = list[k];
    size_ = static_cast<uint32_t>(n);
  }

  friend bool operator==(const Extents& a, const Extents& b) { return equal(a, b.data(), b.size()); }
  friend bool operator==(const Extents& a, const std::vector<int32_t>& b) { return equal(a, b.data(), b.size()); }

 private:
  static constexpr size_t kInline = 4;
  static bool equal(const Extents& a, const int32_t* b, size_t n);
  void reserveMore(size_t n);
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  int32_t* heap_ = nullptr;  // more extents than kInline
  int32_t inline_[kInline] = {};
};

// One host value: a real array of any number of dimensions (at least 2), column-major, or a
// structure array whose elements hold one value (or none) per field.
class Value {
 public:
  // Numeric, char or logical array of the given dimensions, zero-filled.
  static ValuePtr make(HostClass cls, const Extents& dims);
  // make(cls, {rows, cols}). `home`, when given, is the context on whose thread the value is made:
  // its storage comes from, and when freed on that thread returns to, blocks the context keeps.
  static ValuePtr matrix(HostClass cls, int32_t rows, int32_t cols, HostContext home = nullptr);
  static ValuePtr scalar(HostClass cls, double v, HostContext home = nullptr);  // converted with hostCoerceToClass rules
  static ValuePtr doubleScalar(double v) { return scalar(HostClass::Double, v); }
  static ValuePtr singleRow(std::span<const float> values);  // 1 x n single
  static ValuePtr singleMatrix(int32_t rows, int32_t cols, std::span<const float> columnMajor);
  static ValuePtr charRow(std::string_view text, HostContext home = nullptr);  // 1 x n char
  static ValuePtr byteRow(std::span<const uint8_t> bytes);   // 1 x n uint8
  static ValuePtr structure(const Extents& dims, std::vector<std::string> fieldNames);
  // Field names that structures share (they are never changed in place): a structure made from
  // a shared list checks no names and copies none.
  using FieldNames = std::shared_ptr<const std::vector<std::string>>;
  static FieldNames checkedFieldNames(std::vector<std::string> fieldNames);  // refuses empty or repeated names
  static ValuePtr structure(const Extents& dims, FieldNames fieldNames, HostContext home = nullptr);
  // A numeric array over memory the embedding program owns (a numpy buffer, say): the data is
  // not copied and not freed; `owner` is kept alive as long as the value.
  static ValuePtr wrap(HostClass cls, const Extents& dims, void* data, std::shared_ptr<void> owner);

  // Only Value's own factories can name the key.
  struct Key {
    explicit Key() = default;
  };
  explicit Value(Key) {}
  ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  HostClass cls() const { return cls_; }
  bool isStruct() const { return cls_ == HostClass::Struct; }
  const Extents& dims() const { return dims_; }
  size_t numel() const { return numel_; }
  // A 2-D extent view: rows = dims[0], cols = product of the rest.
  int32_t rows() const { return dims_[0]; }
  int32_t cols() const;
  bool isComplex() const { return complex_; }
  void setComplex(bool c) { complex_ = c; }  // only for tests of the "real" checks

  void* data() { return data_; }
  const void* data() const { return data_; }
  template <class T> T* as() { return static_cast<T*>(data_); }
  template <class T> const T* as() const { return static_cast<const T*>(data_); }
  std::string text() const;                 // the chars of a char array
  double number(size_t index = 0) const;    // element converted to double (numeric, char, logical)

  // Structures.
  const std::vector<std::string>& fieldNames() const { return fieldNames_ ? *fieldNames_ : kNoFieldNames; }
  int fieldIndex(std::string_view name) const;  // -1 when absent
  ValuePtr field(size_t element, std::string_view name) const;  // null when absent or unset
  ValuePtr field(size_t element, size_t fieldNumber) const;
  void setField(size_t element, std::string_view name, ValuePtr value);  // adds the field if new
  // Sets field `fieldNumber` (below the field count) of element `element` (below numel).
  void setField(size_t element, size_t fieldNumber, ValuePtr value) {
    fields_[element * fieldNames().size() + fieldNumber] = std::move(value);
  }

  // Takes a buffer of `bytes` bytes from hostAlloc, which the host's tables no longer hold, as
  // the element storage (frees the previous one).
  void adoptData(void* buffer, size_t bytes);
  void setDims(const Extents& dims);
  ValuePtr deepCopy() const;

 private:
  static ValuePtr blank(HostContext home = nullptr);
  static void destroy(Value* v) noexcept;  // with its last reference
  friend class ValuePtr;
  HostContext home_ = nullptr;  // the context whose blocks hold the value, or null
  std::atomic<uint32_t> refs_{1};  // the references to this value (ValuePtr)
  // Sets the extents, normalised (at least two, no trailing unit extents beyond the second),
  // and the element count, refusing negative extents and counts whose storage of
  // `bytesPerElement` each would not fit in memory.
  void setExtents(const Extents& dims, size_t bytesPerElement);
  HostClass cls_ = HostClass::Double;
  Extents dims_{0, 0};
  size_t numel_ = 0;
  bool complex_ = false;
  void* data_ = nullptr;
  bool ownsData_ = true;
  size_t capacityBytes_ = 0;  // bytes the element storage holds
  std::shared_ptr<void> owner_;
  static const std::vector<std::string> kNoFieldNames;
  FieldNames fieldNames_;  // null: no fields
  // Element-major: fields_[element * nFields + field]; a small structure's list is a recycled block.
  std::vector<ValuePtr, SmallBlockAllocator<ValuePtr>> fields_;
  // The elements of a small array (scalars, short texts) live here instead of in a buffer of
  // their own.
  static constexpr size_t kInlineBytes = 32;
  alignas(16) unsigned char inline_[kInlineBytes] = {};
};

}  // namespace vondrel::runtime
