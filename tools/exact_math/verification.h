// The checks of vondrel_expf and vondrel_powf (numerics/exact_math.h) against MPFR, which rounds
// correctly by construction, family by family. The verification program runs them in full; the
// tests run every family on a sample (every stride-th argument) and the hard cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vondrel::exact_math {

// Which path of the functions settled an argument, as the header's functions decide it.
enum Path { kFast, kRare, kAccurate, kMidpoint, kUnsettled, kPathCount };
inline const char* const kPathNames[kPathCount] = {"fast", "rare", "accurate", "exact midpoint", "unsettled"};

Path expPath(float x);
Path powPath(float t, float b);

// MPFR's correctly rounded single-precision results, with the exponent range of floats so that
// subnormal results are rounded on their own grid. One per thread (MPFR keeps the range per
// thread).
class Reference {
 public:
  Reference();
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  float exp(float x);
  float pow(float t, float b);

 private:
  struct Numbers;
  Numbers* numbers_;
};

// What one family found.
struct FamilyResult {
  std::string name;
  uint64_t checked = 0;
  uint64_t viaMpfr = 0;     // the others have an exact reference of their own
  uint64_t mismatches = 0;
  uint64_t paths[kPathCount] = {};
  std::vector<std::string> notes;  // every mismatch (the first 40) and the arguments of the rarest paths
  double seconds = 0;
};

// The families. `stride` 1 checks every argument of the family, a larger one every stride-th
// (of the floats' bit patterns in order). `threads` threads share the work.
FamilyResult verifyExp(uint64_t stride, int threads);            // every float x
FamilyResult verifySquares(uint64_t stride, int threads);        // every t >= 0 for b = 2, 0.5, -1
FamilyResult verifyChosenB(uint64_t perB, int threads);          // perB values of t for each chosen b
FamilyResult verifyEveryB(uint64_t stride, int threads);         // every float b for each chosen t
FamilyResult verifyRandom(uint64_t count, int threads);          // count random pairs
FamilyResult verifyExpArguments(const std::vector<float>& x);    // the given x
FamilyResult verifyPowArguments(const std::vector<float>& t, const std::vector<float>& b);  // the given pairs

// The largest errors of the four evaluations (fast and accurate, exp and power) on `count` random
// arguments, against MPFR at 300 bits, as lines of text.
std::vector<std::string> measureAccuracy(uint64_t count, int threads);

// The result as lines of text: counts, paths, notes.
std::string describe(const FamilyResult& result);

}  // namespace vondrel::exact_math
