// The agreement checks between our paths and between ours and the peer's.
#include "bench/agreement.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace vondrel::bench {

namespace {

std::string place(const Workload& w, int64_t row, int64_t output) {
  return w.name + ", row " + std::to_string(row + 1) + ", output " + std::to_string(output + 1);
}

}  // namespace

AgreementReport checkAgreement(const Workload& w, const float* ours, const double* peer, int64_t rows) {
  AgreementReport report;
  for (int64_t o = 0; o < outputCount(w); ++o) {
    const auto& range = w.system.output[static_cast<size_t>(o)].range;
    const double span = static_cast<double>(range[1]) - range[0];
    for (int64_t r = 0; r < rows; ++r) {
      // Both arrays are column-major: with 1000 rows, row 2 of output 1 sits at 2 + 1 * 1000 =
      // 1002. Widening our single to double is exact, so it adds no difference of its own.
      const double a = ours[r + o * rows], b = peer[r + o * rows];
      if (std::isnan(a) && std::isnan(b)) continue;
      const double share = std::fabs(a - b) / span;
      // Written as a negated <= so that a NaN share fails too: with NaN on one side the comparison
      // is false, and a plain > would let the row pass.
      if (!(share <= kAgreementShare)) {
        std::ostringstream message;
        message.precision(9);
        message << "answers disagree: " << place(w, r, o) << ": vondrel " << a << ", fuzzylite " << b
                << " (difference " << std::fabs(a - b) << ", allowed " << kAgreementShare * span << ")";
        throw Disagreement(message.str());
      }
      // Strictly greater, so among equal shares the first one met is kept.
      if (share > report.largestShare) report = {share, r, o};
    }
  }
  return report;
}

void checkSameBits(const Workload& w, const std::string& what, const float* expected, const float* actual,
                   int64_t rows) {
  for (int64_t o = 0; o < outputCount(w); ++o)
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t i = r + o * rows;
      // Compares bytes, not values: 0.0f and -0.0f count as different although == calls them
      // equal, and two NaNs with the same bits match although == rejects them.
      if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0) {
        std::ostringstream message;
        message.precision(9);
        message << what << " differs from the core entry: " << place(w, r, o) << ": core " << expected[i] << ", "
                << what << " " << actual[i];
        throw Disagreement(message.str());
      }
    }
}

}  // namespace vondrel::bench
