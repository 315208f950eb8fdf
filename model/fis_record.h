// The module's arrays and records: VarArray's growth rule, and the construction and destruction
// of the FuzzySystem record tree.
#pragma once

#include <cstdint>

#include "boundary/core_entry.h"
#include "boundary/host_runtime.h"

namespace vondrel {

// VarArray and the record tree (VarArray, FuzzySystem and its elements) are defined with the core
// entry's shape in boundary/core_entry.h, which a host calling the entry includes too.

// The smallest capacity a grown buffer gets.
inline constexpr int32_t kFirstCapacity = 16;
// Capacities saturate at the largest signed 32-bit value.
inline constexpr int32_t kMaxCapacity = 2147483647;

// The capacity a buffer of `capacity` elements grows to so that it holds `needed` elements
// (needed at most 2147483647): at least 16, doubling, jumping to 2147483647 from above 1073741823.
int32_t grownCapacity(int32_t capacity, int64_t needed);

// A new empty array: data null, extents [0 0] (or [0] when dimCount is 1), capacity 0, owning.
template <class T>
VarArray<T>* createArray(int32_t dimCount);

// After the caller wrote new extents into size: grows the buffer to hold their product,
// keeping the first previousCount elements, with the growth rule (at least 16, doubling,
// saturating at 2147483647), zero-filled. An element count above 2147483647 raises
// "vondrel:array:tooLarge". Record variants give new elements fresh empty arrays and release
// dropped ones.
template <class T>
void ensureCapacity(VarArray<T>* array, int64_t previousCount);

// Product of the extents, in 64 bits (1 when dimCount is 0).
template <class T>
int64_t elementCount(const VarArray<T>* array);

// Sets the extents (rows x cols; a one-dimensional array gets the single extent rows * cols)
// and grows the buffer, keeping the elements of the old extents.
template <class T>
void resizeArray(VarArray<T>* array, int32_t rows, int32_t cols);
template <class T>
void resizeVector(VarArray<T>* array, int32_t n);

// Releases the array (its buffer if owned, its elements' arrays for record types, its size
// vector, itself) and nulls the reference. A null reference is skipped.
template <class T>
void destroyArray(VarArray<T>** array);

// Creates an array and registers it with the current cleanup scope, so that an error
// unwinding the call releases it. The caller still destroys it on the normal path.
template <class T>
void createScopedArray(VarArray<T>** slot, int32_t dimCount);
// The cleanup function registered for a VarArray<T>* slot.
template <class T>
void destroyArraySlot(void* slot);

// Fills the record with fresh empty arrays; with registerCleanup, each is registered with
// the current scope right after its allocation.
void createFuzzySystem(FuzzySystem* fis, bool registerCleanup);
// Releases the tree depth first; null references are skipped, so releasing twice is harmless.
void destroyFuzzySystem(FuzzySystem* fis);

// Text helpers: length of a char row and exact comparison (length, then byte by byte).
inline int32_t textLength(const CharArray* text) { return text->dimCount == 2 ? text->size[1] : text->size[0]; }
bool textEquals(const CharArray* text, const char* literal, int32_t literalLength);
template <int32_t N>
bool textEquals(const CharArray* text, const char (&literal)[N]) { return textEquals(text, literal, N - 1); }
// Resizes to 1 x n and copies the characters.
void assignText(CharArray* text, const char* chars, int32_t n);

// The position, counted from 0, of membership function trunc(magnitude) (counted from 1) of a
// variable whose functions start at `offset` in a per-call table of all variables' functions:
// trunc(offset + magnitude) - 1, the sum formed in double. `magnitude` is the absolute value of
// a non-zero antecedent or consequent entry.
inline int64_t membershipPosition(double offset, float magnitude) {
  return static_cast<int64_t>(offset + static_cast<double>(magnitude)) - 1;
}

}  // namespace vondrel
