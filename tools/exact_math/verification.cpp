// The families of arguments on which exp and power are checked against MPFR.
#include "tools/exact_math/verification.h"

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "numerics/exact_math.h"

namespace vondrel::exact_math {

namespace {

// Reinterprets the float's 32 bits as an unsigned integer and floatOf goes the other way. The
// families rely on this pair to walk through floats as consecutive integers.
uint32_t bitsOf(float f) { return vondrel_em_float_bits(f); }
float floatOf(uint32_t u) { return vondrel_em_bits_float(u); }

// Any two NaNs count as equal, whatever their payload. Everything else is compared by bits, so +0
// and -0 differ and a wrong sign of zero is a mismatch.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

// The %a form shows the value exactly and the bit pattern beside it can be fed back through
// floatOf, so a noted argument can be reproduced without rounding.
std::string hexf(float f) {
  char text[48];
  std::snprintf(text, sizeof text, "%a (0x%08x)", static_cast<double>(f), bitsOf(f));
  return text;
}

// The tally of one family, filled by every thread.
struct Tally {
  // The counters are atomic because chunks finish on several threads at once. The notes are a
  // plain vector and change only under the lock.
  std::atomic<uint64_t> checked{0}, viaMpfr{0}, mismatches{0};
  std::atomic<uint64_t> paths[kPathCount] = {};
  std::mutex lock;
  std::vector<std::string> notes;

  // A line already present is dropped, so an argument drawn twice is noted once. Callers raise
  // their counters before they call this, so a dropped line is still counted. The search is linear
  // and runs under the lock, which suits only the few lines of rare cases.
  void note(const std::string& line, size_t limit = 40) {
    std::lock_guard<std::mutex> guard(lock);
    if (notes.size() < limit && std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(line);
  }
  // Call this only after every worker has been joined and has added its counts: it reads the notes
  // without the lock and the counters one after another. The seconds run from start to this call.
  FamilyResult result(std::string name, std::chrono::steady_clock::time_point start) {
    FamilyResult r;
    r.name = std::move(name);
    r.checked = checked;
    r.viaMpfr = viaMpfr;
    r.mismatches = mismatches;
    for (int p = 0; p < kPathCount; ++p) r.paths[p] = paths[p];
    r.notes = notes;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
};

// One thread's counts over a chunk, added to the tally at its end (a shared counter for every
// argument would cost more than the argument).
struct Counts {
  uint64_t checked = 0, viaMpfr = 0, mismatches = 0;
  uint64_t paths[kPathCount] = {};
  // Each addition is atomic by itself, but the set of them is not, so the totals agree with one
  // another only once all chunks have been added.
  void addTo(Tally& tally) const {
    tally.checked += checked;
    tally.viaMpfr += viaMpfr;
    tally.mismatches += mismatches;
    for (int p = 0; p < kPathCount; ++p) tally.paths[p] += paths[p];
  }
};

// Runs body(chunk) for chunk = 0 ... chunks - 1 on `threads` threads, a chunk at a time.
void parallel(int threads, uint64_t chunks, const std::function<void(uint64_t)>& body) {
  // The post-increment hands each chunk number to exactly one worker. A worker stops at its first
  // number that is not below chunks, so with no chunks the body never runs.
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < std::max(1, threads); ++i) {
    pool.emplace_back([&] {
      for (uint64_t c = next++; c < chunks; c = next++) body(c);
    });
  }
  // The workers hold references to next, chunks and body, so all of them must end before this
  // function returns. The join also makes their writes visible to the caller.
  for (std::thread& t : pool) t.join();
}

// SplitMix64: reproducible random words for each chunk of a family.
struct Random {
  uint64_t state;
  // The state depends on the seed alone. Families seed by chunk number, not by thread, so a run
  // draws the same arguments for any number of threads.
  explicit Random(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e5bull) {}
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double's significand holds, so the conversion is exact and
  // the result lies in [0, 1), at most 1 - 2^-53.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

// The path is worked out separately by expPath, since vondrel_expf returns only the value. The
// test path >= kAccurate depends on the order of the Path enumerators: accurate, exact midpoint
// and unsettled are noted, fast and rare are only counted.
void checkExp(Tally& tally, Counts& counts, float x, float expected) {
  const float got = vondrel_expf(x);
  const Path path = expPath(x);
  counts.checked++;
  counts.viaMpfr++;
  counts.paths[path]++;
  if (!same(got, expected)) {
    counts.mismatches++;
    tally.note("MISMATCH exp(" + hexf(x) + ") = " + hexf(got) + ", correctly rounded " + hexf(expected));
  } else if (path >= kAccurate) {
    tally.note(std::string(kPathNames[path]) + ": exp(" + hexf(x) + ") = " + hexf(got), 4000);
  }
}

// The caller supplies the expected value and says through viaMpfr whether MPFR produced it. Unlike
// checkExp, this notes matching results only from kMidpoint on; the accurate path is just counted.
void checkPow(Tally& tally, Counts& counts, float t, float b, float expected, bool viaMpfr) {
  const float got = vondrel_powf(t, b);
  counts.checked++;
  if (viaMpfr) counts.viaMpfr++;
  const Path path = powPath(t, b);
  counts.paths[path]++;
  if (!same(got, expected)) {
    counts.mismatches++;
    tally.note("MISMATCH power(" + hexf(t) + ", " + hexf(b) + ") = " + hexf(got) + ", correctly rounded " + hexf(expected));
  } else if (path >= kMidpoint) {
    tally.note(std::string(kPathNames[path]) + ": power(" + hexf(t) + ", " + hexf(b) + ") = " + hexf(got));
  }
}

// The chosen exponents: integers and halves, where exact results and midpoints lie, and others.
const float kChosenB[] = {3.0f,  1.5f,   10.0f, -0.5f,  1e-3f, 4.0f,   5.0f,  7.0f,    -2.0f, -3.0f,
                          2.5f,  0.25f,  0.75f, 1.0f / 3.0f, 100.0f, -100.0f, 1e3f, 0.1f, 16.0f, 1.25f,
                          3.5f,  0.125f, -1.5f, 8.0f,  13.0f,  4.5f,   -0.25f, 1e-6f, 20.0f};

// A t for b: uniform over the non-negative floats' bits, one whose power falls in range, or a
// short one (an odd integer below 2^13 times a power of two), where exact results and midpoints
// lie.
float chosenT(Random& rng, float b) {
  switch (rng.next() % 3) {
    case 0:
      // The modulus is one more than the bits of +Inf, so the draw runs from +0 through the
      // subnormals and normal floats to +Inf itself, with no NaN.
      return floatOf(static_cast<uint32_t>(rng.next() % 0x7f800001u));
    case 1:
      // Picks y in [-155, 130) and takes t = 2^(y/b), so that t^b is about 2^y, from below the
      // smallest subnormal to above the largest float. With b = 2.5 and y = 100, t is 2^40.
      return static_cast<float>(std::exp2((-155.0 + 285.0 * rng.uniform()) / static_cast<double>(b)));
    default:
      // The odd factor is at most 8191, 13 bits, so t is exact as a float. With t = 257 and b = 3
      // the power is 16974593, an odd number above 2^24. It needs 25 bits and so lies halfway
      // between two floats.
      return static_cast<float>(
          std::ldexp(static_cast<double>(2 * (rng.next() % 4096) + 1), static_cast<int>(rng.next() % 60) - 30));
  }
}

// The chosen bases: 1 and a few units in the last place around it, powers of two, 10, 1e-30.
const float kChosenT[] = {0x1.000002p0f, 0x1.000004p0f, 0x1.000006p0f, 0x1.fffffep-1f, 0x1.fffffcp-1f, 2.0f,
                          0.5f,          0x1p-100f,     10.0f,         1e-30f,         3.0f,          0.7f};

}  // namespace

// Retraces the decision with the header's own helpers and limits. The order of the tests matters:
// each return assumes that the earlier tests have failed. A change to the order or limits in the
// header has to be followed here, or the path counts no longer describe the function.
Path expPath(float x) {
  const uint32_t ax = bitsOf(x) & 0x7fffffffu;
  // The magnitude test lets most arguments skip the rest. Past it, NaN is caught by its bits,
  // since both comparisons with x are false for NaN. A negative x that is not below the underflow
  // point carries on to the evaluations.
  if (ax >= VONDREL_EM_EXP_OVERFLOW_BITS &&
      (ax > VONDREL_EM_INFINITY_BITS || x > 0.0f || x < VONDREL_EM_EXP_UNDERFLOW)) {
    return kRare;
  }
  const double xd = x;
  const double shifted = vondrel_em_exp_shifted(xd);
  const double y = vondrel_em_exp_fast(xd, shifted);
  if (ax < VONDREL_EM_EXP_FAST_LIMIT_BITS && vondrel_em_rounds_safely(y, VONDREL_EM_EXP_FAST_TOLERANCE)) return kFast;
  const double err = y * VONDREL_EM_EXP_FAST_ERROR;
  // Rounding is monotonic, so when both ends of the error interval give the same float, every
  // value between them does too and the fast value is enough. That counts as rare because the
  // cheaper test above did not accept it.
  if (static_cast<float>(y - err) == static_cast<float>(y + err)) return kRare;
  const vondrel_em_dd a = vondrel_em_exp_accurate_dd(xd, shifted);
  int settled = 0;
  // Only the settled flag is wanted here; the rounded value is dropped.
  vondrel_em_round_within(a, a.hi * VONDREL_EM_EXP_ACCURATE_ERROR, &settled);
  return settled ? kAccurate : kUnsettled;
}

Path powPath(float t, float b) {
  const uint32_t tb = bitsOf(t);
  const uint32_t ab = bitsOf(b) & 0x7fffffffu;
  // Both tests use unsigned wraparound to cover two ends at once. For t, zero and subnormals wrap
  // to large values, and infinity, NaN and negative numbers are large already, so only positive
  // normal floats pass. For b, zero wraps to 0xffffffff, and infinity gives 0x7f7fffff, the first
  // value refused.
  if (tb - 0x00800000u >= 0x7f000000u || ab - 1u >= 0x7f7fffffu) return kRare;
  // Uses t^b = 2^(b log2 t); y is that exponent in double precision.
  const double y = static_cast<double>(b) * vondrel_em_log2_fast(vondrel_em_log2_reduce(t));
  // Masking off the sign bit allows |y| to be compared as an integer. The limit comes first, so
  // vondrel_em_exp2_fast is not called here for an exponent beyond it.
  if ((vondrel_em_double_bits(y) & 0x7fffffffffffffffull) < VONDREL_EM_POW_FAST_LIMIT_BITS &&
      vondrel_em_rounds_safely(vondrel_em_exp2_fast(y), VONDREL_EM_POW_FAST_TOLERANCE)) {
    return kFast;
  }
  if (y >= VONDREL_EM_POW_OVERFLOW || y <= VONDREL_EM_POW_UNDERFLOW) return kRare;
  const double p = vondrel_em_exp2_fast(y);
  const double err = p * VONDREL_EM_POW_FAST_ERROR;
  if (static_cast<float>(p - err) == static_cast<float>(p + err)) return kRare;
  const vondrel_em_dd yy =
      vondrel_em_dd_mul_d(vondrel_em_log2_accurate_dd(vondrel_em_log2_reduce(t)), static_cast<double>(b));
  const vondrel_em_dd q = vondrel_em_exp2_accurate_dd(yy);
  // An error in the exponent becomes a relative error of the power, and the exponent's own error
  // grows with its size. Hence the bound has a fixed part and a part proportional to |yy.hi|, both
  // scaled by the result.
  const double qerr =
      q.hi * (VONDREL_EM_POW_ACCURATE_ERROR + std::fabs(yy.hi) * VONDREL_EM_POW_ACCURATE_ERROR_PER_Y);
  const float below = vondrel_em_round_dd(q.hi, q.lo - qerr);
  const float above = vondrel_em_round_dd(q.hi, q.lo + qerr);
  if (below == above) return kAccurate;
  // The two ends round to different floats, so a rounding boundary lies between them, and the
  // question is whether the power sits exactly on it. For 257^3 the ends are 16974592 and 16974594
  // and their mean, exact in double, is 16974593, the power itself. An infinite upper end has no
  // such mean and is left out.
  if (bitsOf(above) != VONDREL_EM_INFINITY_BITS &&
      vondrel_em_pow_is_exactly(t, b, (static_cast<double>(below) + static_cast<double>(above)) * 0.5)) {
    return kMidpoint;
  }
  return kUnsettled;
}

// Defined here so that the header needs no mpfr.h. The values x and b hold arguments and y the
// result; each call overwrites them, so one object cannot serve two threads at once.
struct Reference::Numbers {
  mpfr_t x, b, y;
};

Reference::Reference() : numbers_(new Numbers) {
  // MPFR significands lie in [1/2, 1), so exponent -148 gives 2^-149 as the smallest number, the
  // least subnormal float, and 128 with 24 bits gives the largest finite float.
  mpfr_set_emin(-148);
  mpfr_set_emax(128);
  // The list is variadic and ends at a null pointer. The cast is needed because a bare nullptr or
  // 0 would not be passed as an mpfr_ptr.
  mpfr_inits2(24, numbers_->x, numbers_->b, numbers_->y, static_cast<mpfr_ptr>(nullptr));
}

Reference::~Reference() {
  mpfr_clears(numbers_->x, numbers_->b, numbers_->y, static_cast<mpfr_ptr>(nullptr));
  delete numbers_;
}

float Reference::exp(float x) {
  mpfr_set_flt(numbers_->x, x, MPFR_RNDN);
  // The returned value tells on which side of the exact result the 24-bit rounding fell.
  // mpfr_subnormalize needs it to round again to fewer bits without a double rounding error. For x
  // = -100 the result is near 2^-144.3, where a float has only 5 significant bits.
  const int t = mpfr_exp(numbers_->y, numbers_->x, MPFR_RNDN);
  mpfr_subnormalize(numbers_->y, t, MPFR_RNDN);
  return mpfr_get_flt(numbers_->y, MPFR_RNDN);
}

float Reference::pow(float t, float b) {
  mpfr_set_flt(numbers_->x, t, MPFR_RNDN);
  mpfr_set_flt(numbers_->b, b, MPFR_RNDN);
  const int r = mpfr_pow(numbers_->y, numbers_->x, numbers_->b, MPFR_RNDN);
  mpfr_subnormalize(numbers_->y, r, MPFR_RNDN);
  return mpfr_get_flt(numbers_->y, MPFR_RNDN);
}

FamilyResult verifyExp(uint64_t stride, int threads) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  // Rounded up so that the last partial stride is included. The largest k * stride stays below
  // 2^32, so the cast to 32 bits loses nothing. A stride of 0 would divide by zero.
  const uint64_t count = ((1ull << 32) + stride - 1) / stride;
  constexpr uint64_t kChunk = 1u << 18;
  parallel(threads, (count + kChunk - 1) / kChunk, [&](uint64_t c) {
    // Built inside the chunk because the exponent range it sets belongs to the thread that runs
    // the constructor.
    Reference ref;
    Counts counts;
    for (uint64_t k = c * kChunk; k < std::min(count, (c + 1) * kChunk); ++k) {
      const float x = floatOf(static_cast<uint32_t>(k * stride));
      checkExp(tally, counts, x, ref.exp(x));
    }
    counts.addTo(tally);
  });
  return tally.result(stride == 1 ? "exp, every float" : "exp, every " + std::to_string(stride) + "th float", start);
}

FamilyResult verifySquares(uint64_t stride, int threads) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  // Every t from +0 to +Inf, then the positive NaNs.
  const uint64_t count = (0x80000000ull + stride - 1) / stride;
  constexpr uint64_t kChunk = 1u << 18;
  parallel(threads, (count + kChunk - 1) / kChunk, [&](uint64_t c) {
    Counts counts;
    for (uint64_t k = c * kChunk; k < std::min(count, (c + 1) * kChunk); ++k) {
      const float t = floatOf(static_cast<uint32_t>(k * stride));
      const double td = t;
      checkPow(tally, counts, t, 2.0f, static_cast<float>(td * td), false);  // exact in double: one rounding
      // std::sqrt on a float is the single-precision overload, so the result is rounded once,
      // straight to float.
      checkPow(tally, counts, t, 0.5f, std::sqrt(t), false);
      // At t = +0 this gives +Inf, which is also what the power must return there.
      checkPow(tally, counts, t, -1.0f, 1.0f / t, false);
    }
    counts.addTo(tally);
  });
  return tally.result(stride == 1 ? "power(t, 2), power(t, 0.5), power(t, -1), every t >= 0"
                                  : "power(t, 2), power(t, 0.5), power(t, -1), every " + std::to_string(stride) + "th t >= 0",
                      start);
}

FamilyResult verifyChosenB(uint64_t perB, int threads) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  constexpr uint64_t kChunk = 1u << 14;
  // Each chunk belongs to a single b. With perB = 20000 there are 2 chunks per b, so chunk 3 is
  // the second one of kChosenB[1] = 1.5 and covers i = 16384 ... 19999.
  const uint64_t chunksPerB = (perB + kChunk - 1) / kChunk;
  const uint64_t nb = sizeof kChosenB / sizeof kChosenB[0];
  parallel(threads, nb * chunksPerB, [&](uint64_t c) {
    Reference ref;
    const float b = kChosenB[c / chunksPerB];
    Random rng(c + 1);
    const uint64_t first = (c % chunksPerB) * kChunk;
    Counts counts;
    for (uint64_t i = first; i < std::min(perB, first + kChunk); ++i) {
      const float t = chosenT(rng, b);
      checkPow(tally, counts, t, b, ref.pow(t, b), true);
    }
    counts.addTo(tally);
  });
  return tally.result("power(t, b), " + std::to_string(perB) + " values of t for each of " + std::to_string(nb) + " b",
                      start);
}

FamilyResult verifyEveryB(uint64_t stride, int threads) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  const uint64_t perT = ((1ull << 32) + stride - 1) / stride;
  constexpr uint64_t kChunk = 1u << 18;
  const uint64_t chunksPerT = (perT + kChunk - 1) / kChunk;
  const uint64_t nt = sizeof kChosenT / sizeof kChosenT[0];
  parallel(threads, nt * chunksPerT, [&](uint64_t c) {
    Reference ref;
    const float t = kChosenT[c / chunksPerT];
    // Every chosen t is positive and finite, so the logarithm is finite and can be taken once for
    // the whole chunk.
    const double lnT = std::log(static_cast<double>(t));
    const uint64_t first = (c % chunksPerT) * kChunk;
    Counts counts;
    for (uint64_t k = first; k < std::min(perT, first + kChunk); ++k) {
      const float b = floatOf(static_cast<uint32_t>(k * stride));
      // Where b ln t (to 2^-50) lies beyond the overflow or underflow point, or within 2^-26 of 0,
      // the correctly rounded result is +Inf, +0 or 1 without a doubt; MPFR decides the others.
      const double v = static_cast<double>(b) * lnT;
      // The largest float is about e^88.72, and results below 2^-150, about e^-103.97, round to
      // +0, so 89 and -104.5 leave room for the error in v. An infinite or NaN b fails every
      // shortcut and goes to MPFR.
      if (std::isfinite(v) && v > 89.0) {
        checkPow(tally, counts, t, b, INFINITY, false);
      } else if (std::isfinite(v) && v < -104.5) {
        checkPow(tally, counts, t, b, 0.0f, false);
      } else if (std::fabs(v) < 0x1p-26) {
        // Floats just below 1 are 2^-24 apart, so a result within about 2^-26 of 1 is nearer to 1
        // than to either neighbour. b = +0 and -0 land here too.
        checkPow(tally, counts, t, b, 1.0f, false);
      } else {
        checkPow(tally, counts, t, b, ref.pow(t, b), true);
      }
    }
    counts.addTo(tally);
  });
  return tally.result((stride == 1 ? "power(t, b), every float b" : "power(t, b), every " + std::to_string(stride) + "th float b") +
                          " for each of " + std::to_string(nt) + " t",
                      start);
}

FamilyResult verifyRandom(uint64_t count, int threads) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  constexpr uint64_t kChunk = 1u << 14;
  parallel(threads, (count + kChunk - 1) / kChunk, [&](uint64_t c) {
    Reference ref;
    Random rng(0x5eed0000 + c);
    Counts counts;
    for (uint64_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
      float t, b;
      if (rng.next() % 8 == 0) {  // any bits: negative, NaN and infinite arguments among them
        t = floatOf(static_cast<uint32_t>(rng.next()));
        b = floatOf(static_cast<uint32_t>(rng.next()));
      } else {  // t over every positive float, b such that t^b falls in or near the range of floats
        // The modulus and the added 1 give bit patterns 1 ... 0x7f7fffff, from the least subnormal
        // to the largest finite float, leaving out zero and infinity.
        t = floatOf(static_cast<uint32_t>(rng.next() % 0x7f7fffffu) + 1u);
        // Picks an exponent y in [-160, 135) and solves t^b = 2^y for b. With t = 8 and y = 30, b
        // is 10. For t = 1 the division by zero gives an infinite b, a valid argument whose power
        // is 1.
        b = static_cast<float>((-160.0 + 295.0 * rng.uniform()) / std::log2(static_cast<double>(t)));
      }
      checkPow(tally, counts, t, b, ref.pow(t, b), true);
    }
    counts.addTo(tally);
  });
  return tally.result("power(t, b), " + std::to_string(count) + " random pairs", start);
}

FamilyResult verifyExpArguments(const std::vector<float>& x) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  Reference ref;
  Counts counts;
  // Runs on the calling thread, with one Reference for the whole list. An empty list gives a
  // result with zero counts.
  for (const float v : x) checkExp(tally, counts, v, ref.exp(v));
  counts.addTo(tally);
  return tally.result("exp, given arguments", start);
}

FamilyResult verifyPowArguments(const std::vector<float>& t, const std::vector<float>& b) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  Reference ref;
  Counts counts;
  // Arguments are paired by index and stop at the shorter list; the surplus of the longer one is
  // ignored.
  for (size_t i = 0; i < t.size() && i < b.size(); ++i) checkPow(tally, counts, t[i], b[i], ref.pow(t[i], b[i]), true);
  counts.addTo(tally);
  return tally.result("power, given arguments", start);
}

std::vector<std::string> measureAccuracy(uint64_t count, int threads) {
  const auto start = std::chrono::steady_clock::now();
  std::mutex lock;
  // The fast errors are kept in units in the last place and start at 0. The accurate ones are
  // base-2 logarithms, so they start at -1e9, below any real value.
  double expFast = 0, powFast = 0, expAccurate = -1e9, powAccurate = -1e9, powAccuratePerY = -1e9;
  constexpr uint64_t kChunk = 1u << 14;
  parallel(threads, (count + kChunk - 1) / kChunk, [&](uint64_t c) {
    Random rng(0xacc00000 + c);
    mpfr_t x, b, y, v;
    // These numbers need the thread's normal exponent range as well as 300 bits, so no Reference
    // is built in this body.
    mpfr_inits2(300, x, b, y, v, static_cast<mpfr_ptr>(nullptr));
    double ef = 0, pf = 0, ea = -1e9, pa = -1e9, pay = -1e9;
    // log2 of |hi + lo - exact| / exact.
    const auto relative = [&](double hi, double lo) {
      // Uses v as scratch and compares with y, so y must already hold the exact result for the
      // current argument. A zero difference returns -1e9, since its logarithm would be minus
      // infinity.
      mpfr_set_d(v, hi, MPFR_RNDN);
      mpfr_add_d(v, v, lo, MPFR_RNDN);
      mpfr_sub(v, v, y, MPFR_RNDN);
      mpfr_div(v, v, y, MPFR_RNDN);
      mpfr_abs(v, v, MPFR_RNDN);
      return mpfr_zero_p(v) ? -1e9 : std::log2(mpfr_get_d(v, MPFR_RNDN));
    };
    // |p - exact| in units of p's last place.
    const auto ulps = [&](double p) {
      mpfr_set_d(v, p, MPFR_RNDN);
      mpfr_sub(v, v, y, MPFR_RNDN);
      mpfr_abs(v, v, MPFR_RNDN);
      int e = 0;
      // frexp puts p in [1/2, 1) times 2^e, so the last of its 53 bits is worth 2^(e - 53). For p
      // = 1, e is 1 and the unit is 2^-52.
      std::frexp(p, &e);
      return mpfr_get_d(v, MPFR_RNDN) / std::ldexp(1.0, e - 53);
    };
    for (uint64_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
      const float xf = static_cast<float>(-104.0 + 192.7 * rng.uniform());
      mpfr_set_flt(x, xf, MPFR_RNDN);
      mpfr_exp(y, x, MPFR_RNDN);
      const double xd = xf;
      const double shifted = vondrel_em_exp_shifted(xd);
      ef = std::max(ef, ulps(vondrel_em_exp_fast(xd, shifted)));
      const vondrel_em_dd a = vondrel_em_exp_accurate_dd(xd, shifted);
      ea = std::max(ea, relative(a.hi, a.lo));

      const float t = floatOf(static_cast<uint32_t>(rng.next() % 0x7f7fffffu) + 1u);
      const float bf = static_cast<float>((-150.0 + 277.0 * rng.uniform()) / std::log2(static_cast<double>(t)));
      mpfr_set_flt(x, t, MPFR_RNDN);
      mpfr_set_flt(b, bf, MPFR_RNDN);
      // Overwrites y, so both exp measurements must be finished before this point, and the power's
      // ulps and relative calls must come after it.
      mpfr_pow(y, x, b, MPFR_RNDN);
      const double yl = static_cast<double>(bf) * vondrel_em_log2_fast(vondrel_em_log2_reduce(t));
      // The error is measured only where |y| is below 125, the range that the printed line states.
      if (std::fabs(yl) < 125.0) pf = std::max(pf, ulps(vondrel_em_exp2_fast(yl)));
      const vondrel_em_dd yy =
          vondrel_em_dd_mul_d(vondrel_em_log2_accurate_dd(vondrel_em_log2_reduce(t)), static_cast<double>(bf));
      if (std::fabs(yy.hi) < 151.0) {
        const vondrel_em_dd q = vondrel_em_exp2_accurate_dd(yy);
        const double r = relative(q.hi, q.lo);
        pa = std::max(pa, r);
        // Subtracting the logarithm divides the error by max(1, |y|). A relative error of 2^-80 at
        // |y| = 64 counts as 2^-86, which can be set against the part of the bound that is given
        // per |y|.
        pay = std::max(pay, r - std::log2(std::max(1.0, std::fabs(yy.hi))));
      }
    }
    mpfr_clears(x, b, y, v, static_cast<mpfr_ptr>(nullptr));
    // The lock is taken once per chunk, to merge its maxima. A maximum does not depend on the
    // order of merging, so the figures are the same for any number of threads.
    std::lock_guard<std::mutex> guard(lock);
    expFast = std::max(expFast, ef);
    powFast = std::max(powFast, pf);
    expAccurate = std::max(expAccurate, ea);
    powAccurate = std::max(powAccurate, pa);
    powAccuratePerY = std::max(powAccuratePerY, pay);
  });
  char line[4][160];
  std::snprintf(line[0], sizeof line[0], "exp fast: %.2f units in the last place (tolerance %u)", expFast,
                VONDREL_EM_EXP_FAST_TOLERANCE);
  std::snprintf(line[1], sizeof line[1], "power fast, |y| < 125: %.0f units in the last place (tolerance %u)", powFast,
                VONDREL_EM_POW_FAST_TOLERANCE);
  std::snprintf(line[2], sizeof line[2], "exp accurate: 2^%.1f (bound 2^%.0f)", expAccurate,
                std::log2(VONDREL_EM_EXP_ACCURATE_ERROR));
  std::snprintf(line[3], sizeof line[3], "power accurate: 2^%.1f, over max(1, |y|) 2^%.1f (bound 2^%.0f + |y| 2^%.0f)",
                powAccurate, powAccuratePerY, std::log2(VONDREL_EM_POW_ACCURATE_ERROR),
                std::log2(VONDREL_EM_POW_ACCURATE_ERROR_PER_Y));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {"largest errors on " + std::to_string(count) + " random arguments each (" + std::to_string(int(seconds)) + " s):",
          line[0], line[1], line[2], line[3]};
}

std::string describe(const FamilyResult& r) {
  char head[256];
  // The casts make the counts match %llu on platforms where uint64_t is unsigned long.
  std::snprintf(head, sizeof head, "%s: %llu arguments, %llu against MPFR, %llu mismatches, %.0f s\n  paths:",
                r.name.c_str(), static_cast<unsigned long long>(r.checked), static_cast<unsigned long long>(r.viaMpfr),
                static_cast<unsigned long long>(r.mismatches), r.seconds);
  std::string text = head;
  for (int p = 0; p < kPathCount; ++p) {
    text += std::string(" ") + kPathNames[p] + " " + std::to_string(r.paths[p]) + (p + 1 < kPathCount ? "," : "\n");
  }
  for (const std::string& n : r.notes) text += "  " + n + "\n";
  return text;
}

}  // namespace vondrel::exact_math
