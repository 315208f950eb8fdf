// Writes the constants and tables of numerics/exact_math.h from MPFR at 400 bits: each double
// the nearest to its real value (or to a stated number of bits), each double-double pair the
// nearest double and the nearest double to what remains. `--check HEADER` instead fails when the
// header does not hold exactly this text, so the header's numbers are what this program derives.
#include <mpfr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr mpfr_prec_t kWorkingBits = 400;

// A real number at working precision.
class Real {
 public:
  Real() { mpfr_init2(v_, kWorkingBits); }
  explicit Real(double d) : Real() { mpfr_set_d(v_, d, MPFR_RNDN); }
  ~Real() { mpfr_clear(v_); }
  Real(const Real& o) : Real() { mpfr_set(v_, o.v_, MPFR_RNDN); }
  Real& operator=(const Real& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

Real operator-(const Real& a, const Real& b) {
  Real r;
  mpfr_sub(r.get(), a.get(), b.get(), MPFR_RNDN);
  return r;
}
Real operator*(const Real& a, const Real& b) {
  Real r;
  mpfr_mul(r.get(), a.get(), b.get(), MPFR_RNDN);
  return r;
}
Real operator/(const Real& a, const Real& b) {
  Real r;
  mpfr_div(r.get(), a.get(), b.get(), MPFR_RNDN);
  return r;
}

Real ln2() {
  Real r;
  mpfr_const_log2(r.get(), MPFR_RNDN);
  return r;
}

// The real rounded to nearest with `bits` significant bits, as a double.
double rounded(const Real& x, mpfr_prec_t bits = 53) {
  mpfr_t t;
  mpfr_init2(t, bits);
  mpfr_set(t, x.get(), MPFR_RNDN);
  const double d = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return d;
}

std::string hex(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.13a", d);
  return text;
}

// "hi, lo" of x.
std::string pair(const Real& x) {
  const double hi = rounded(x);
  return hex(hi) + ", " + hex(rounded(x - Real(hi)));
}

void define(std::ostringstream& out, const char* name, double value, const char* what) {
  // Streamed piece by piece: GCC 12 at -O3 misreads "(" + std::string as an overlapping copy.
  out << "#define " << name << " ";
  if (value < 0) out << "(" << hex(value) << ")";
  else out << hex(value);
  out << " /* " << what << " */\n";
}

std::string tables() {
  std::ostringstream out;
  const Real L = ln2();
  const Real one(1.0);

  out << "/* ---- Constants and tables: written by tools/exact_math/exact_math_tables.cpp ---- */\n";
  // exp: x = k ln2/128 + r.
  define(out, "VONDREL_EM_INV_LN2_128", rounded(Real(128.0) / L), "128/ln2");
  const Real step = L / Real(128.0);
  const double c1 = rounded(step, 38);
  const double c2 = rounded(step - Real(c1), 38);
  define(out, "VONDREL_EM_LN2_128_1", c1, "ln2/128 to 38 bits: k times it is exact for |k| < 2^15");
  define(out, "VONDREL_EM_LN2_128_2", c2, "the next 38 bits");
  define(out, "VONDREL_EM_LN2_128_3", rounded(step - Real(c1) - Real(c2)), "the rest");
  define(out, "VONDREL_EM_LN2_128", rounded(step), "ln2/128");
  define(out, "VONDREL_EM_LN2_HI", rounded(L), "ln2");
  define(out, "VONDREL_EM_LN2_LO", rounded(L - Real(rounded(L))), "ln2 - VONDREL_EM_LN2_HI");
  const Real invL = one / L;
  define(out, "VONDREL_EM_INV_LN2_HI", rounded(invL), "1/ln2");
  define(out, "VONDREL_EM_INV_LN2_LO", rounded(invL - Real(rounded(invL))), "1/ln2 - VONDREL_EM_INV_LN2_HI");

  // The fast polynomials' coefficients: 1/n! (e^r; to degree 4 in the scalar exp, 6 in the vector
  // forms), ln2^n/n! (2^r, to degree 3), (-1)^n/((n+1) ln2) (log2(1 + u)/u, to degree 4).
  Real factorial(1.0);
  for (int n = 1; n <= 6; ++n) {
    factorial = factorial * Real(n);
    if (n < 3) continue;
    const std::string name = "VONDREL_EM_EXP_" + std::to_string(n);
    define(out, name.c_str(), rounded(one / factorial), ("1/" + std::to_string(n) + "!").c_str());
  }
  Real power(1.0);
  factorial = Real(1.0);
  for (int n = 1; n <= 3; ++n) {
    power = power * L;
    factorial = factorial * Real(n);
    const std::string name = "VONDREL_EM_EXP2_" + std::to_string(n);
    define(out, name.c_str(), rounded(power / factorial), ("ln2^" + std::to_string(n) + "/" + std::to_string(n) + "!").c_str());
  }
  for (int n = 0; n <= 4; ++n) {
    const Real q = (n % 2 == 0 ? one : Real(-1.0)) / (Real(n + 1) * L);
    const std::string name = "VONDREL_EM_LOG2_" + std::to_string(n);
    define(out, name.c_str(), rounded(q), ("(-1)^" + std::to_string(n) + "/(" + std::to_string(n + 1) + " ln2)").c_str());
  }

  // The accurate polynomials' coefficients as pairs: 1/n! for n = 0 ... 10, and (-1)^(n+1)/n for
  // n = 1 ... 13.
  out << "/* 1/n!, n = 0 ... 10, as hi, lo */\n";
  out << "static const double vondrel_em_inv_factorial[22] = {\n";
  factorial = Real(1.0);
  for (int n = 0; n <= 10; ++n) {
    if (n > 0) factorial = factorial * Real(n);
    out << "    " << pair(one / factorial) << ",\n";
  }
  out << "};\n";
  out << "/* (-1)^(n+1)/n, n = 1 ... 13, as hi, lo */\n";
  out << "static const double vondrel_em_log1p_coefficient[26] = {\n";
  for (int n = 1; n <= 13; ++n) {
    out << "    " << pair((n % 2 == 1 ? one : Real(-1.0)) / Real(n)) << ",\n";
  }
  out << "};\n";

  // 2^(j/128): the nearest doubles, and the nearest doubles to what remains.
  std::ostringstream hi, lo, stepBits;
  for (int j = 0; j < 128; ++j) {
    Real v;
    mpfr_ui_pow(v.get(), 2, Real(j / 128.0).get(), MPFR_RNDN);
    const double h = rounded(v);
    hi << "    " << hex(h) << ",\n";
    lo << "    " << hex(rounded(v - Real(h))) << ",\n";
    uint64_t bits = 0;
    std::memcpy(&bits, &h, sizeof bits);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(bits - (static_cast<uint64_t>(j) << 45)));
    stepBits << "    " << text << ",\n";
  }
  out << "/* 2^(j/128), j = 0 ... 127 */\n";
  out << "static const double vondrel_em_exp2_hi[128] = {\n" << hi.str() << "};\n";
  out << "/* the bits of vondrel_em_exp2_hi[j] less j * 2^45 */\n";
  out << "static const uint64_t vondrel_em_exp2_step_bits[128] = {\n" << stepBits.str() << "};\n";
  out << "/* 2^(j/128) - vondrel_em_exp2_hi[j] */\n";
  out << "static const double vondrel_em_exp2_lo[128] = {\n" << lo.str() << "};\n";

  // The vector forms' reduction: x = k ln2/8 + r, and 2^(j/8).
  define(out, "VONDREL_EM_INV_LN2_8", rounded(Real(8.0) / L), "8/ln2");
  define(out, "VONDREL_EM_LN2_8", rounded(L / Real(8.0)), "ln2/8");
  // log2 z = s * sum of 2/((2n+1) ln2) s^(2n), s = (z - 1)/(z + 1), for the vector forms.
  for (int n = 0; n <= 8; ++n) {
    const std::string name = "VONDREL_EM_ATANH_" + std::to_string(n);
    define(out, name.c_str(), rounded(Real(2.0) / (Real(2 * n + 1) * L)),
           ("2/(" + std::to_string(2 * n + 1) + " ln2)").c_str());
  }
  out << "/* 2^(j/8), j = 0 ... 7 */\n";
  out << "static const double vondrel_em_exp2_eighth[8] = {\n";
  for (int j = 0; j < 8; ++j) {
    Real v;
    mpfr_ui_pow(v.get(), 2, Real(j / 8.0).get(), MPFR_RNDN);
    out << "    " << hex(rounded(v)) << ",\n";
  }
  out << "};\n";

  // log2 reduction: for i = 0 ... 256, r = 1/(1 + i/256) to 29 bits (so that r times a float is
  // exact), and -log2(r), less 1 from i = 107 on (1 + i/256 above the square root of 2, where the
  // argument is taken as half of it, with the exponent one higher), as hi, lo.
  std::ostringstream inverse, logHi, logLo;
  for (int i = 0; i <= 256; ++i) {
    const double r = rounded(one / Real(1.0 + i / 256.0), 29);
    Real lg;
    mpfr_log2(lg.get(), Real(r).get(), MPFR_RNDN);
    Real value;
    mpfr_neg(value.get(), lg.get(), MPFR_RNDN);
    if (i >= 107) value = value - one;
    const double h = rounded(value);
    inverse << "    " << hex(r) << ",\n";
    logHi << "    " << hex(h) << ",\n";
    logLo << "    " << hex(rounded(value - Real(h))) << ",\n";
  }
  out << "/* i = 0 ... 256: 1/(1 + i/256) to 29 bits */\n";
  out << "static const double vondrel_em_log2_inverse[257] = {\n" << inverse.str() << "};\n";
  out << "/* -log2 of vondrel_em_log2_inverse[i], less 1 from i = 107 on */\n";
  out << "static const double vondrel_em_log2_hi[257] = {\n" << logHi.str() << "};\n";
  out << "/* what remains of it */\n";
  out << "static const double vondrel_em_log2_lo[257] = {\n" << logLo.str() << "};\n";
  out << "/* ---- End of the written constants ---- */\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = tables();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2]);
    std::stringstream header;
    header << in.rdbuf();
    if (!in || header.str().find(text) == std::string::npos) {
      std::fprintf(stderr, "%s does not hold the constants this program writes; run it and paste its output\n",
                   argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--check HEADER]\n", argv[0]);
    return 2;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
