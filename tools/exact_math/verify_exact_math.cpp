// Verifies vondrel_expf and vondrel_powf against MPFR in full: exp over every float, power over
// the families of tools/exact_math/verification.h. Prints, per family, how many arguments were
// checked, how many took each path, and every mismatch; exits with 1 when there is one. Not part
// of the test command (the full run takes about an hour on five cores); tests/numerics runs a
// sample of each family.
//
//   vondrel_verify_exact_math [--threads N] FAMILY...
//     exp              every float x
//     pow-squares      every t >= 0 (and NaN) for b = 2, 0.5 and -1, against t*t in double,
//                      the square root and 1/t, which IEEE arithmetic rounds correctly
//     pow-chosen-b [N] N values of t (default 10^7) for each of the chosen b
//     pow-every-b      every float b for each of the chosen t
//     pow-random [N]   N random pairs (default 10^9)
//     accuracy [N]     the largest errors of the four evaluations on N random arguments
//                      (default 10^7), against MPFR at 300 bits
//     all              every family with its default
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/exact_math/verification.h"

namespace {

using namespace vondrel::exact_math;

int print(const FamilyResult& r) {
  std::fputs(describe(r).c_str(), stdout);
  std::fflush(stdout);
  return r.mismatches == 0 ? 0 : 1;
}

// The count after a family's name, or the default.
uint64_t countArgument(int& i, int argc, char** argv, uint64_t fallback) {
  if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
    return static_cast<uint64_t>(std::strtod(argv[++i], nullptr));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int status = 0;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    const std::string what = argv[i];
    if (what == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    const bool all = what == "all";
    if (!all && what != "exp" && what != "pow-squares" && what != "pow-chosen-b" && what != "pow-every-b" &&
        what != "pow-random" && what != "accuracy") {
      std::fprintf(stderr, "unknown family: %s\n", what.c_str());
      return 2;
    }
    any = true;
    if (what == "exp" || all) status |= print(verifyExp(1, threads));
    if (what == "pow-squares" || all) status |= print(verifySquares(1, threads));
    if (what == "pow-chosen-b" || all) {
      status |= print(verifyChosenB(all ? 10000000 : countArgument(i, argc, argv, 10000000), threads));
    }
    if (what == "pow-every-b" || all) status |= print(verifyEveryB(1, threads));
    if (what == "pow-random" || all) {
      status |= print(verifyRandom(all ? 1000000000 : countArgument(i, argc, argv, 1000000000), threads));
    }
    if (what == "accuracy" || all) {
      for (const std::string& line : measureAccuracy(all ? 10000000 : countArgument(i, argc, argv, 10000000), threads)) {
        std::printf("%s\n", line.c_str());
      }
    }
  }
  if (!any) {
    std::fprintf(stderr,
                 "usage: %s [--threads N] exp|pow-squares|pow-chosen-b [N]|pow-every-b|pow-random [N]|accuracy [N]|all\n",
                 argv[0]);
    return 2;
  }
  return status;
}
