// "%g" of a double without printf: six significant digits rounded from the exact binary value
// (ties to even, as printf rounds), then printf's choice between the fixed and the exponent form.
#include "runtime/number_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vondrel::runtime {

namespace {

using U128 = unsigned __int128;

constexpr int kDigits = 6;               // "%g" is "%.6g"
constexpr uint32_t kLowest = 100000;     // 10^(kDigits - 1)
constexpr uint32_t kPastHighest = 1000000;  // 10^kDigits

// The binary exponents (v in [2^e, 2^(e+1))) the integer path covers: about 1.4e-17 to 8.5e37,
// where every intermediate of the division below fits in 128 bits.
constexpr int kLowestExponent = -56;
constexpr int kHighestExponent = 125;

constexpr uint64_t kPowersOfTen[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull,
                                     10000000000000000000ull};
constexpr int kLargestPower64 = 19;

U128 powerOfTen(int k) {
  if (k <= kLargestPower64) return kPowersOfTen[k];
  return static_cast<U128>(kPowersOfTen[kLargestPower64]) * powerOfTen(k - kLargestPower64);
}

// The quotient of num / den and the place of the rest against one half (-1, 0, 1).
template <class U>
uint64_t divide(U num, U den, int& half) {
  const U q = num / den;
  const U rest = num - q * den;
  // rest < den, so comparing rest with den - rest avoids doubling past the type.
  const U other = den - rest;
  half = rest < other ? -1 : (rest == other ? 0 : 1);
  return static_cast<uint64_t>(q);
}

// trunc(m * 2^e / 10^p) and whether the rest is below, at or above one half (-1, 0, 1). m has
// no trailing zero bits; small operands take the 64-bit division.
uint64_t scaled(uint64_t m, int e, int p, int& half) {
  const int bits = 64 - __builtin_clzll(m);
  if (e >= 0 && bits + e < 64) {
    if (p >= 0 && p <= kLargestPower64) return divide<uint64_t>(m << e, kPowersOfTen[p], half);
    uint64_t num = 0;
    if (p < 0 && -p <= kLargestPower64 && !__builtin_mul_overflow(m << e, kPowersOfTen[-p], &num))
      return divide<uint64_t>(num, 1, half);
  }
  if (e < 0 && -e < 64) {
    const uint64_t den = uint64_t{1} << -e;
    uint64_t num = m;
    if (p <= 0 && -p <= kLargestPower64 && !__builtin_mul_overflow(m, kPowersOfTen[-p], &num))
      return divide<uint64_t>(num, den, half);
  }
  U128 num = m;
  U128 den = 1;
  if (e >= 0) num <<= e;
  else den <<= -e;
  if (p >= 0) den *= powerOfTen(p);
  else num *= powerOfTen(-p);
  return divide<U128>(num, den, half);
}

size_t writeExponent(char* out, int x) {
  size_t n = 0;
  out[n++] = 'e';
  out[n++] = x < 0 ? '-' : '+';
  const int a = x < 0 ? -x : x;
  if (a >= 100) out[n++] = static_cast<char>('0' + a / 100);
  out[n++] = static_cast<char>('0' + a / 10 % 10);
  out[n++] = static_cast<char>('0' + a % 10);
  return n;
}

// The six digits `digits` (d0 non-zero) with decimal exponent x, in "%g"'s form.
size_t writeDigits(char* out, const char* digits, int x) {
  int last = kDigits - 1;  // the last digit kept: "%g" drops trailing zeros
  while (last > 0 && digits[last] == '0') --last;
  size_t n = 0;
  if (x < -4 || x >= kDigits) {
    out[n++] = digits[0];
    if (last > 0) {
      out[n++] = '.';
      for (int i = 1; i <= last; ++i) out[n++] = digits[i];
    }
    return n + writeExponent(out + n, x);
  }
  if (x >= 0) {
    for (int i = 0; i <= x; ++i) out[n++] = digits[i];
    if (last > x) {
      out[n++] = '.';
      for (int i = x + 1; i <= last; ++i) out[n++] = digits[i];
    }
    return n;
  }
  out[n++] = '0';
  out[n++] = '.';
  for (int i = 0; i < -x - 1; ++i) out[n++] = '0';
  for (int i = 0; i <= last; ++i) out[n++] = digits[i];
  return n;
}

}  // namespace

size_t formatG(double v, char* out) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  size_t n = 0;
  if (negative) out[n++] = '-';
  if (field == 0x7ff) {
    std::memcpy(out + n, fraction != 0 ? "nan" : "inf", 3);
    return n + 3;
  }
  if (field == 0 && fraction == 0) {
    out[n++] = '0';
    return n;
  }
  const int e2 = field - 1023;
  if (field == 0 || e2 < kLowestExponent || e2 > kHighestExponent) {
    // Subnormal, tiny or huge: the library's exact conversion.
    const double magnitude = negative ? -v : v;
#if defined(__cpp_lib_to_chars)
    const auto result = std::to_chars(out + n, out + kMaxNumberText, magnitude, std::chars_format::general, kDigits);
    return static_cast<size_t>(result.ptr - out);
#else
    // A standard library without the floating-point to_chars (LLVM's before 17, as in WebAssembly
    // builds): the C library's %g, which converts exactly too.
    const int written = std::snprintf(out + n, kMaxNumberText - n, "%.*g", kDigits, magnitude);
    return n + static_cast<size_t>(written);
#endif
  }
  uint64_t m = fraction | (uint64_t{1} << 52);
  int e = field - 1075;  // v = m * 2^e
  const int zeros = __builtin_ctzll(m);
  m >>= zeros;
  e += zeros;
  // floor(e2 * log10(2)): the decimal exponent, or one less.
  int x = (e2 * 78913) >> 18;
  int half = 0;
  uint64_t q = scaled(m, e, x - (kDigits - 1), half);
  if (q >= kPastHighest) {
    ++x;
    q = scaled(m, e, x - (kDigits - 1), half);
  }
  if (half > 0 || (half == 0 && (q & 1) != 0)) ++q;
  if (q == kPastHighest) {
    q = kLowest;
    ++x;
  }
  char digits[kDigits];
  for (int i = kDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  return n + writeDigits(out + n, digits, x);
}

std::string formatNumber(double v) {
  char text[kMaxNumberText];
  return std::string(text, formatG(v, text));
}

}  // namespace vondrel::runtime
