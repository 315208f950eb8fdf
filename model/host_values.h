// Host values built from the module's arrays for the calls into the host by name that the
// inference stages and the diagnostic reports make.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/fis_record.h"
#include "boundary/host_runtime.h"

namespace vondrel {

// A 1 x n host char row holding the n characters (an empty row for n = 0).
inline HostArray hostCharRow(HostContext ctx, const char* chars, int32_t n) {
  const int32_t dims[] = {1, n};
  return hostCreateCharArray(ctx, 2, dims, n, n > 0 ? chars : "");
}

// A 1 x n host char row holding the text (a method name, a formatted value).
inline HostArray hostCharRow(HostContext ctx, const CharArray* text) {
  return hostCharRow(ctx, text->data, textLength(text));
}

// A 1 x 1 single host value.
inline HostArray hostSingleScalar(HostContext ctx, float v) {
  HostArray value = hostCreateNumericMatrix(ctx, 1, 1, HostClass::Single);
  *static_cast<float*>(hostGetData(ctx, value)) = v;
  return value;
}

// A rows x cols single host matrix holding a copy of rows * cols column-major values.
inline HostArray hostSingleMatrix(HostContext ctx, int32_t rows, int32_t cols, const float* values) {
  HostArray value = hostCreateNumericMatrix(ctx, rows, cols, HostClass::Single);
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (count > 0) std::memcpy(hostGetData(ctx, value), values, static_cast<size_t>(count) * sizeof(float));
  return value;
}

// A host array of class `cls` with the array's extents (a one-dimensional array as a 1 x n row)
// holding a copy of all its elements; T must be the element type of `cls`.
template <class T>
inline HostArray hostArrayCopy(HostContext ctx, const VarArray<T>* array, HostClass cls) {
  const bool matrix = array->dimCount >= 2;
  HostArray value =
      hostCreateNumericMatrix(ctx, matrix ? array->size[0] : 1, matrix ? array->size[1] : array->size[0], cls);
  const int64_t count = elementCount(array);
  if (count > 0) std::memcpy(hostGetData(ctx, value), array->data, static_cast<size_t>(count) * sizeof(T));
  return value;
}

// Calls "invoke" with the nIn inputs (which pass to the host) asking for one result, and returns
// that result converted to single. A result that does not convert, or is not one real value
// after conversion, fails the host's check under the name "invoke" and ends the call.
inline float hostInvokeSingleScalar(HostContext ctx, int32_t nIn, HostArray* inputs, const CallSite& site) {
  static constexpr ArgumentPath kResultPath = {"invoke", nullptr};
  HostArray output = nullptr;
  hostCall(ctx, 1, &output, nIn, inputs, "invoke", &site);
  HostArray converted = hostCoerceToClass(ctx, output, HostClass::Single);
  hostDestroyArray(ctx, &output);
  hostCheckBuiltIn(ctx, &kResultPath, converted, HostClass::Single, 0, nullptr);
  const float value = *static_cast<const float*>(hostGetData(ctx, converted));
  hostDestroyArray(ctx, &converted);
  return value;
}

}  // namespace vondrel
