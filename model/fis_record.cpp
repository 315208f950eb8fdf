// VarArray growth and release, and construction and destruction of the FuzzySystem tree.
#include "model/fis_record.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "boundary/module_context.h"

namespace vondrel {

namespace {

// Allocates growable arrays from the host runtime and builds and tears down a fuzzy system made of
// them. A resize records the old element count, writes the new extents, then lets ensureCapacity
// compare the two, enlarge the buffer and, for record types, release dropped elements or
// initialise added ones. Releasing an element and destroying an array call each other, so
// destroying a top-level array also frees what is nested in it. Slots can be registered as host
// cleanups, which find null once the array has been destroyed normally.
[[noreturn]] void raiseTooLarge(int64_t needed) {
  std::string text = "an array of " + std::to_string(needed) +
                     " elements exceeds the limit of 2147483647 elements";
  // The argument points into text's buffer, so text must stay alive during the call.
  const char* args[] = {text.c_str()};
  hostRaiseError(moduleContext(), "vondrel:array:tooLarge", 1, args);
}

// Releases the arrays a record element holds (not the element's own storage).
void releaseElement(MembershipFunction& mf) {
  destroyArray(&mf.name);
  destroyArray(&mf.type);
  destroyArray(&mf.params);
}
// Destroying mf first releases the name, type and params of each membership function it holds.
void releaseElement(FuzzyVariable& v) {
  destroyArray(&v.name);
  destroyArray(&v.mf);
}
void releaseElement(FuzzyRule& r) {
  destroyArray(&r.antecedent);
  destroyArray(&r.consequent);
}

// Overwrites the pointers without releasing them, so the element must not hold live arrays;
// ensureCapacity passes only elements beyond the previous count.
void initElement(MembershipFunction& mf) {
  mf.name = createArray<char>(2);
  mf.type = createArray<char>(2);
  mf.params = createArray<float>(2);
}
void initElement(FuzzyVariable& v) {
  v.name = createArray<char>(2);
  v.mf = createArray<MembershipFunction>(2);
}
void initElement(FuzzyRule& r) {
  r.antecedent = createArray<float>(2);
  r.consequent = createArray<float>(2);
}

// Selects the types whose elements own nested arrays. A new record type needs an entry here plus
// its own releaseElement and initElement, or its nested arrays would be neither created nor
// released.
template <class T>
constexpr bool kIsRecord = std::is_same_v<T, MembershipFunction> || std::is_same_v<T, FuzzyVariable> ||
                           std::is_same_v<T, FuzzyRule>;

}  // namespace

// For capacity 16 and needed 100 the steps are 32, 64, 128. A needed value above kMaxCapacity
// would never end the loop, which is why ensureCapacity raises first.
int32_t grownCapacity(int32_t capacity, int64_t needed) {
  int32_t newCapacity = capacity < kFirstCapacity ? kFirstCapacity : capacity;
  while (newCapacity < needed) {
    // Doubling 1073741823 still fits in 32 bits (2147483646), but anything larger would overflow.
    newCapacity = newCapacity > 1073741823 ? kMaxCapacity : 2 * newCapacity;
  }
  return newCapacity;
}

template <class T>
int64_t elementCount(const VarArray<T>* array) {
  int64_t n = 1;
  for (int32_t d = 0; d < array->dimCount; ++d) n *= array->size[d];
  return n;
}

template <class T>
VarArray<T>* createArray(int32_t dimCount) {
  HostContext ctx = moduleContext();
  auto* array = static_cast<VarArray<T>*>(hostAlloc(ctx, sizeof(VarArray<T>)));
  array->data = nullptr;
  array->capacity = 0;
  array->dimCount = dimCount;
  array->ownsData = true;
  array->size = nullptr;
  // Zeroed extents give a new one- or two-dimensional array a count of 0, matching its null data.
  array->size = static_cast<int32_t*>(hostAllocZeroed(ctx, dimCount > 0 ? dimCount : 1, sizeof(int32_t)));
  return array;
}

template <class T>
void ensureCapacity(VarArray<T>* array, int64_t previousCount) {
  const int64_t needed = elementCount(array);
  // Checked before the capacity is computed and before anything is allocated.
  if (needed > kMaxCapacity) raiseTooLarge(needed);
  if (needed > array->capacity) {
    const int32_t newCapacity = grownCapacity(array->capacity, needed);
    HostContext ctx = moduleContext();
    T* buffer = static_cast<T*>(hostAllocZeroed(ctx, static_cast<size_t>(newCapacity), sizeof(T)));
    if (array->data != nullptr) {
      // The clamp keeps the copy inside the old buffer. With capacity 16, previousCount 10 and
      // needed 20, the new capacity is 32, 10 elements are copied and the other 22 stay zero.
      const int64_t keep = previousCount > 0 ? (previousCount < array->capacity ? previousCount : array->capacity) : 0;
      // For records this copies the nested pointers bitwise, so the elements move to the new
      // buffer and must not be released in the old one.
      if (keep > 0) std::memcpy(buffer, array->data, static_cast<size_t>(keep) * sizeof(T));
      // A borrowed buffer is left to its owner; the array owns its replacement.
      if (array->ownsData) hostFree(ctx, array->data);
    }
    array->data = buffer;
    array->capacity = newCapacity;
    array->ownsData = true;
  }
  // At most one loop has work: going from 5 to 3 elements releases indices 3 and 4, going from 3
  // to 5 initialises them. Shrinking keeps the buffer and its capacity.
  if constexpr (kIsRecord<T>) {
    // Records: release dropped elements, give new ones fresh empty arrays.
    for (int64_t i = needed; i < previousCount; ++i) releaseElement(array->data[i]);
    for (int64_t i = previousCount > 0 ? previousCount : 0; i < needed; ++i) initElement(array->data[i]);
  }
}

template <class T>
void resizeArray(VarArray<T>* array, int32_t rows, int32_t cols) {
  // Must be read before the extents are overwritten, since the count is derived from them.
  const int64_t previous = elementCount(array);
  if (array->dimCount == 1) {
    // A one-dimensional array holds rows x cols elements in its single extent.
    const int64_t n = static_cast<int64_t>(rows) * cols;
    // Checked here because the cast below would otherwise truncate the product; the other branch
    // relies on the check in ensureCapacity.
    if (n > kMaxCapacity) raiseTooLarge(n);
    array->size[0] = static_cast<int32_t>(n);
  } else {
    array->size[0] = rows;
    array->size[1] = cols;
  }
  ensureCapacity(array, previous);
}

// Changes only the first extent, so the element count becomes n for a one-dimensional array.
template <class T>
void resizeVector(VarArray<T>* array, int32_t n) {
  const int64_t previous = elementCount(array);
  array->size[0] = n;
  ensureCapacity(array, previous);
}

template <class T>
void destroyArray(VarArray<T>** slot) {
  VarArray<T>* array = *slot;
  if (array == nullptr) return;
  HostContext ctx = moduleContext();
  // Nested arrays are released even when the buffer itself is borrowed. This must precede the
  // frees below, as it reads both size and data.
  if constexpr (kIsRecord<T>) {
    if (array->data != nullptr) {
      const int64_t n = elementCount(array);
      for (int64_t i = 0; i < n; ++i) releaseElement(array->data[i]);
    }
  }
  if (array->ownsData && array->data != nullptr) hostFree(ctx, array->data);
  hostFree(ctx, array->size);
  hostFree(ctx, array);
  *slot = nullptr;
}

// Gives destroyArray the untyped signature that the host's cleanup registration takes.
template <class T>
void destroyArraySlot(void* slot) {
  destroyArray(static_cast<VarArray<T>**>(slot));
}

template <class T>
void createScopedArray(VarArray<T>** slot, int32_t dimCount) {
  *slot = createArray<T>(dimCount);
  // The slot's address is registered, not the array, so the slot must outlive the cleanup scope.
  hostPushCleanup(moduleContext(), slot, &destroyArraySlot<T>);
}

void createFuzzySystem(FuzzySystem* fis, bool registerCleanup) {
  HostContext ctx = moduleContext();
  CharArray** texts[] = {&fis->name, &fis->type, &fis->andMethod, &fis->orMethod,
                         &fis->defuzzMethod, &fis->impMethod, &fis->aggMethod};
  // All references are nulled before the first allocation, so a partly built record can still be
  // passed to destroyFuzzySystem.
  for (CharArray** t : texts) *t = nullptr;
  fis->input = fis->output = nullptr;
  fis->rule = nullptr;
  for (CharArray** t : texts) {
    *t = createArray<char>(2);
    // Registers the address of a field inside fis, so the record must not move while the scope is
    // active.
    if (registerCleanup) hostPushCleanup(ctx, t, &destroyArraySlot<char>);
  }
  fis->input = createArray<FuzzyVariable>(2);
  if (registerCleanup) hostPushCleanup(ctx, &fis->input, &destroyArraySlot<FuzzyVariable>);
  fis->output = createArray<FuzzyVariable>(2);
  if (registerCleanup) hostPushCleanup(ctx, &fis->output, &destroyArraySlot<FuzzyVariable>);
  fis->rule = createArray<FuzzyRule>(2);
  if (registerCleanup) hostPushCleanup(ctx, &fis->rule, &destroyArraySlot<FuzzyRule>);
}

void destroyFuzzySystem(FuzzySystem* fis) {
  destroyArray(&fis->name);
  destroyArray(&fis->type);
  destroyArray(&fis->andMethod);
  destroyArray(&fis->orMethod);
  destroyArray(&fis->defuzzMethod);
  destroyArray(&fis->impMethod);
  destroyArray(&fis->aggMethod);
  destroyArray(&fis->input);
  destroyArray(&fis->output);
  destroyArray(&fis->rule);
}

// The length test also bounds the loop: "mi" is rejected against "min" before any byte is read.
bool textEquals(const CharArray* text, const char* literal, int32_t literalLength) {
  if (textLength(text) != literalLength) return false;
  for (int32_t i = 0; i < literalLength; ++i) {
    if (text->data[i] != literal[i]) return false;
  }
  return true;
}

// No terminator is written, so the length lives only in the extents. The characters must not come
// from text's own buffer, which the resize may free.
void assignText(CharArray* text, const char* chars, int32_t n) {
  resizeArray(text, 1, n);
  if (n > 0) std::memcpy(text->data, chars, static_cast<size_t>(n));
}

// The template bodies are visible only in this source file, so an element type used elsewhere
// needs a line below.
#define VONDREL_INSTANTIATE(T)                                       \
  template VarArray<T>* createArray<T>(int32_t);                     \
  template void ensureCapacity<T>(VarArray<T>*, int64_t);            \
  template int64_t elementCount<T>(const VarArray<T>*);              \
  template void resizeArray<T>(VarArray<T>*, int32_t, int32_t);      \
  template void resizeVector<T>(VarArray<T>*, int32_t);              \
  template void destroyArray<T>(VarArray<T>**);                      \
  template void destroyArraySlot<T>(void*);                          \
  template void createScopedArray<T>(VarArray<T>**, int32_t);

VONDREL_INSTANTIATE(char)
VONDREL_INSTANTIATE(float)
VONDREL_INSTANTIATE(double)
VONDREL_INSTANTIATE(uint8_t)
VONDREL_INSTANTIATE(uint32_t)
VONDREL_INSTANTIATE(int32_t)
VONDREL_INSTANTIATE(MembershipFunction)
VONDREL_INSTANTIATE(FuzzyVariable)
VONDREL_INSTANTIATE(FuzzyRule)

#undef VONDREL_INSTANTIATE

}  // namespace vondrel
