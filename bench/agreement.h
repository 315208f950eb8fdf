// The checks that come before any figure counts: our paths give the same bits, and our crisp
// outputs agree with the peer's on every row within a small share of each output's range.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/workload.h"

namespace vondrel::bench {

// Ours and the peer's may differ by this share of (hi - lo) of the output's range: the peer
// computes in double precision, we in single.
inline constexpr double kAgreementShare = 1e-5;

// A failed check: names the system, the row and output (counted from 1) and both values.
class Disagreement : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest difference found, as a share of the output's range, and where.
struct AgreementReport {
  double largestShare = 0;
  int64_t row = 0;     // counted from 0
  int64_t output = 0;  // counted from 0
};

// Compares rows x outputs crisp values (column-major) of ours and the peer's; throws
// Disagreement at the first value outside the tolerance (a NaN on one side only counts as
// outside; NaN on both sides agrees).
AgreementReport checkAgreement(const Workload& w, const float* ours, const double* peer, int64_t rows);

// Throws Disagreement at the first element whose bits differ between two of our paths.
void checkSameBits(const Workload& w, const std::string& what, const float* expected, const float* actual,
                   int64_t rows);

}  // namespace vondrel::bench
