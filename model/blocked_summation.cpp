// The column form of the blocked single-precision sum.
#include "model/blocked_summation.h"

namespace vondrel {

void blockedSummation(const SingleArray* matrix, SingleArray* sums) {
  const int32_t rows = matrix->size[0];
  const int32_t cols = matrix->dimCount == 2 ? matrix->size[1] : 1;
  resizeArray(sums, 1, cols);
  for (int32_t j = 0; j < cols; ++j) {
    sums->data[j] = blockedSummation(matrix->data + static_cast<int64_t>(j) * rows, rows);
  }
}

}  // namespace vondrel
