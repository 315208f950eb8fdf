/* The single-precision exponential and power, correctly rounded: for every argument the float
   nearest to the exact value, ties to even. Written in C99 that is also C++, with IEEE double
   arithmetic only (no fused multiply-add, no long double, no library call, tables as hexadecimal
   literals), so that every compiler and processor that computes IEEE single and double
   operations gives the same bits.

   vondrel_expf(x): e^x. NaN gives NaN (the argument, quieted); +Inf and results above the
   largest float give +Inf; -Inf and results below half the smallest subnormal give +0;
   subnormal results are rounded to the subnormal grid.

   vondrel_powf(t, b): t^b, with the special cases of C's powf (C99 Annex F): power(t, +-0) = 1
   and power(1, b) = 1 for every t and b, NaN included; otherwise a NaN argument gives NaN (t's
   if t is NaN, else b's, quieted). For t >= 0: power(+0, b) is +Inf for b < 0 and +0 for b > 0;
   power(+Inf, b) is +0 for b < 0 and +Inf for b > 0; power(t, +Inf) is +0 for t < 1 and +Inf
   for t > 1, power(t, -Inf) the other way round. Negative t: the sign of -0 and -Inf survives
   an odd integer b; a negative finite t gives -power(-t, b) for an odd integer b, power(-t, b)
   for an even one, and the quiet NaN 0x7fc00000 for a b that is not an integer;
   power(-1, +-Inf) = 1. Exact results, and exact midpoints between two floats (such as
   4097^2 = 16785409, or 2^-150 between 0 and the smallest subnormal), are rounded as every other
   result.

   How: a fast evaluation in double precision with a known error bound; when the interval it
   leaves around its result holds a rounding boundary (once in millions of arguments), an
   accurate evaluation in double-double arithmetic with a far smaller bound (Ziv's strategy);
   for power, when even that interval holds a boundary, an exact test of whether t^b is that
   midpoint. Vector forms elsewhere compute a fast approximation of their own several lanes at a
   time, test its rounding the same way (vondrel_em_rounds_safely), and call these functions for
   the lanes they cannot settle; the constants below serve them too.

   Requirements of the compilation: IEEE 754 binary32 and binary64 with rounding to nearest,
   each operation rounded to its own format (FLT_EVAL_METHOD 0, checked below), and no
   contraction of a product and a sum into a fused multiply-add (GCC and Clang:
   -ffp-contract=off; GCC contracts by default outside its ISO C modes, Clang with
   -ffp-contract=fast). No fast-math. */
#ifndef VONDREL_NUMERICS_EXACT_MATH_H
#define VONDREL_NUMERICS_EXACT_MATH_H

#include <float.h>
#include <stdint.h>
#include <string.h>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "numerics/exact_math.h needs each float and double operation rounded to its own format (FLT_EVAL_METHOD 0)"
#endif

/* The rare paths are kept out of line, so that the common one stays small where it is inlined. */
#if defined(__GNUC__) || defined(__clang__)
#define VONDREL_EM_RARE static __attribute__((noinline, unused))
#define VONDREL_EM_LIKELY(c) __builtin_expect(!!(c), 1)
#else
#define VONDREL_EM_RARE static inline
#define VONDREL_EM_LIKELY(c) (c)
#endif

/* ---- Constants and tables: written by tools/exact_math/exact_math_tables.cpp ---- */
#define VONDREL_EM_INV_LN2_128 0x1.71547652b82fep+7 /* 128/ln2 */
#define VONDREL_EM_LN2_128_1 0x1.62e42fefa0000p-8 /* ln2/128 to 38 bits: k times it is exact for |k| < 2^15 */
#define VONDREL_EM_LN2_128_2 0x1.cf79abc9e0000p-47 /* the next 38 bits */
#define VONDREL_EM_LN2_128_3 0x1.d9cc01f97b57ap-86 /* the rest */
#define VONDREL_EM_LN2_128 0x1.62e42fefa39efp-8 /* ln2/128 */
#define VONDREL_EM_LN2_HI 0x1.62e42fefa39efp-1 /* ln2 */
#define VONDREL_EM_LN2_LO 0x1.abc9e3b39803fp-56 /* ln2 - VONDREL_EM_LN2_HI */
#define VONDREL_EM_INV_LN2_HI 0x1.71547652b82fep+0 /* 1/ln2 */
#define VONDREL_EM_INV_LN2_LO 0x1.777d0ffda0d24p-56 /* 1/ln2 - VONDREL_EM_INV_LN2_HI */
#define VONDREL_EM_EXP_3 0x1.5555555555555p-3 /* 1/3! */
#define VONDREL_EM_EXP_4 0x1.5555555555555p-5 /* 1/4! */
#define VONDREL_EM_EXP_5 0x1.1111111111111p-7 /* 1/5! */
#define VONDREL_EM_EXP_6 0x1.6c16c16c16c17p-10 /* 1/6! */
#define VONDREL_EM_EXP2_1 0x1.62e42fefa39efp-1 /* ln2^1/1! */
#define VONDREL_EM_EXP2_2 0x1.ebfbdff82c58fp-3 /* ln2^2/2! */
#define VONDREL_EM_EXP2_3 0x1.c6b08d704a0c0p-5 /* ln2^3/3! */
#define VONDREL_EM_LOG2_0 0x1.71547652b82fep+0 /* (-1)^0/(1 ln2) */
#define VONDREL_EM_LOG2_1 (-0x1.71547652b82fep-1) /* (-1)^1/(2 ln2) */
#define VONDREL_EM_LOG2_2 0x1.ec709dc3a03fdp-2 /* (-1)^2/(3 ln2) */
#define VONDREL_EM_LOG2_3 (-0x1.71547652b82fep-2) /* (-1)^3/(4 ln2) */
#define VONDREL_EM_LOG2_4 0x1.2776c50ef9bfep-2 /* (-1)^4/(5 ln2) */
/* 1/n!, n = 0 ... 10, as hi, lo */
static const double vondrel_em_inv_factorial[22] = {
    0x1.0000000000000p+0, 0x0.0000000000000p+0,
    0x1.0000000000000p+0, 0x0.0000000000000p+0,
    0x1.0000000000000p-1, 0x0.0000000000000p+0,
    0x1.5555555555555p-3, 0x1.5555555555555p-57,
    0x1.5555555555555p-5, 0x1.5555555555555p-59,
    0x1.1111111111111p-7, 0x1.1111111111111p-63,
    0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65,
    0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73,
    0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76,
    0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73,
    0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76,
};
/* (-1)^(n+1)/n, n = 1 ... 13, as hi, lo */
static const double vondrel_em_log1p_coefficient[26] = {
    0x1.0000000000000p+0, 0x0.0000000000000p+0,
    -0x1.0000000000000p-1, 0x0.0000000000000p+0,
    0x1.5555555555555p-2, 0x1.5555555555555p-56,
    -0x1.0000000000000p-2, 0x0.0000000000000p+0,
    0x1.999999999999ap-3, -0x1.999999999999ap-57,
    -0x1.5555555555555p-3, -0x1.5555555555555p-57,
    0x1.2492492492492p-3, 0x1.2492492492492p-57,
    -0x1.0000000000000p-3, 0x0.0000000000000p+0,
    0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58,
    -0x1.999999999999ap-4, 0x1.999999999999ap-58,
    0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59,
    -0x1.5555555555555p-4, -0x1.5555555555555p-58,
    0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58,
};
/* 2^(j/128), j = 0 ... 127 */
static const double vondrel_em_exp2_hi[128] = {
    0x1.0000000000000p+0,
    0x1.0163da9fb3335p+0,
    0x1.02c9a3e778061p+0,
    0x1.04315e86e7f85p+0,
    0x1.059b0d3158574p+0,
    0x1.0706b29ddf6dep+0,
    0x1.0874518759bc8p+0,
    0x1.09e3ecac6f383p+0,
    0x1.0b5586cf9890fp+0,
    0x1.0cc922b7247f7p+0,
    0x1.0e3ec32d3d1a2p+0,
    0x1.0fb66affed31bp+0,
    0x1.11301d0125b51p+0,
    0x1.12abdc06c31ccp+0,
    0x1.1429aaea92de0p+0,
    0x1.15a98c8a58e51p+0,
    0x1.172b83c7d517bp+0,
    0x1.18af9388c8deap+0,
    0x1.1a35beb6fcb75p+0,
    0x1.1bbe084045cd4p+0,
    0x1.1d4873168b9aap+0,
    0x1.1ed5022fcd91dp+0,
    0x1.2063b88628cd6p+0,
    0x1.21f49917ddc96p+0,
    0x1.2387a6e756238p+0,
    0x1.251ce4fb2a63fp+0,
    0x1.26b4565e27cddp+0,
    0x1.284dfe1f56381p+0,
    0x1.29e9df51fdee1p+0,
    0x1.2b87fd0dad990p+0,
    0x1.2d285a6e4030bp+0,
    0x1.2ecafa93e2f56p+0,
    0x1.306fe0a31b715p+0,
    0x1.32170fc4cd831p+0,
    0x1.33c08b26416ffp+0,
    0x1.356c55f929ff1p+0,
    0x1.371a7373aa9cbp+0,
    0x1.38cae6d05d866p+0,
    0x1.3a7db34e59ff7p+0,
    0x1.3c32dc313a8e5p+0,
    0x1.3dea64c123422p+0,
    0x1.3fa4504ac801cp+0,
    0x1.4160a21f72e2ap+0,
    0x1.431f5d950a897p+0,
    0x1.44e086061892dp+0,
    0x1.46a41ed1d0057p+0,
    0x1.486a2b5c13cd0p+0,
    0x1.4a32af0d7d3dep+0,
    0x1.4bfdad5362a27p+0,
    0x1.4dcb299fddd0dp+0,
    0x1.4f9b2769d2ca7p+0,
    0x1.516daa2cf6642p+0,
    0x1.5342b569d4f82p+0,
    0x1.551a4ca5d920fp+0,
    0x1.56f4736b527dap+0,
    0x1.58d12d497c7fdp+0,
    0x1.5ab07dd485429p+0,
    0x1.5c9268a5946b7p+0,
    0x1.5e76f15ad2148p+0,
    0x1.605e1b976dc09p+0,
    0x1.6247eb03a5585p+0,
    0x1.6434634ccc320p+0,
    0x1.6623882552225p+0,
    0x1.68155d44ca973p+0,
    0x1.6a09e667f3bcdp+0,
    0x1.6c012750bdabfp+0,
    0x1.6dfb23c651a2fp+0,
    0x1.6ff7df9519484p+0,
    0x1.71f75e8ec5f74p+0,
    0x1.73f9a48a58174p+0,
    0x1.75feb564267c9p+0,
    0x1.780694fde5d3fp+0,
    0x1.7a11473eb0187p+0,
    0x1.7c1ed0130c132p+0,
    0x1.7e2f336cf4e62p+0,
    0x1.80427543e1a12p+0,
    0x1.82589994cce13p+0,
    0x1.8471a4623c7adp+0,
    0x1.868d99b4492edp+0,
    0x1.88ac7d98a6699p+0,
    0x1.8ace5422aa0dbp+0,
    0x1.8cf3216b5448cp+0,
    0x1.8f1ae99157736p+0,
    0x1.9145b0b91ffc6p+0,
    0x1.93737b0cdc5e5p+0,
    0x1.95a44cbc8520fp+0,
    0x1.97d829fde4e50p+0,
    0x1.9a0f170ca07bap+0,
    0x1.9c49182a3f090p+0,
    0x1.9e86319e32323p+0,
    0x1.a0c667b5de565p+0,
    0x1.a309bec4a2d33p+0,
    0x1.a5503b23e255dp+0,
    0x1.a799e1330b358p+0,
    0x1.a9e6b5579fdbfp+0,
    0x1.ac36bbfd3f37ap+0,
    0x1.ae89f995ad3adp+0,
    0x1.b0e07298db666p+0,
    0x1.b33a2b84f15fbp+0,
    0x1.b59728de5593ap+0,
    0x1.b7f76f2fb5e47p+0,
    0x1.ba5b030a1064ap+0,
    0x1.bcc1e904bc1d2p+0,
    0x1.bf2c25bd71e09p+0,
    0x1.c199bdd85529cp+0,
    0x1.c40ab5fffd07ap+0,
    0x1.c67f12e57d14bp+0,
    0x1.c8f6d9406e7b5p+0,
    0x1.cb720dcef9069p+0,
    0x1.cdf0b555dc3fap+0,
    0x1.d072d4a07897cp+0,
    0x1.d2f87080d89f2p+0,
    0x1.d5818dcfba487p+0,
    0x1.d80e316c98398p+0,
    0x1.da9e603db3285p+0,
    0x1.dd321f301b460p+0,
    0x1.dfc97337b9b5fp+0,
    0x1.e264614f5a129p+0,
    0x1.e502ee78b3ff6p+0,
    0x1.e7a51fbc74c83p+0,
    0x1.ea4afa2a490dap+0,
    0x1.ecf482d8e67f1p+0,
    0x1.efa1bee615a27p+0,
    0x1.f252b376bba97p+0,
    0x1.f50765b6e4540p+0,
    0x1.f7bfdad9cbe14p+0,
    0x1.fa7c1819e90d8p+0,
    0x1.fd3c22b8f71f1p+0,
};
/* the bits of vondrel_em_exp2_hi[j] less j * 2^45 */
static const uint64_t vondrel_em_exp2_step_bits[128] = {
    0x3ff0000000000000ull,
    0x3feff63da9fb3335ull,
    0x3fefec9a3e778061ull,
    0x3fefe315e86e7f85ull,
    0x3fefd9b0d3158574ull,
    0x3fefd06b29ddf6deull,
    0x3fefc74518759bc8ull,
    0x3fefbe3ecac6f383ull,
    0x3fefb5586cf9890full,
    0x3fefac922b7247f7ull,
    0x3fefa3ec32d3d1a2ull,
    0x3fef9b66affed31bull,
    0x3fef9301d0125b51ull,
    0x3fef8abdc06c31ccull,
    0x3fef829aaea92de0ull,
    0x3fef7a98c8a58e51ull,
    0x3fef72b83c7d517bull,
    0x3fef6af9388c8deaull,
    0x3fef635beb6fcb75ull,
    0x3fef5be084045cd4ull,
    0x3fef54873168b9aaull,
    0x3fef4d5022fcd91dull,
    0x3fef463b88628cd6ull,
    0x3fef3f49917ddc96ull,
    0x3fef387a6e756238ull,
    0x3fef31ce4fb2a63full,
    0x3fef2b4565e27cddull,
    0x3fef24dfe1f56381ull,
    0x3fef1e9df51fdee1ull,
    0x3fef187fd0dad990ull,
    0x3fef1285a6e4030bull,
    0x3fef0cafa93e2f56ull,
    0x3fef06fe0a31b715ull,
    0x3fef0170fc4cd831ull,
    0x3feefc08b26416ffull,
    0x3feef6c55f929ff1ull,
    0x3feef1a7373aa9cbull,
    0x3feeecae6d05d866ull,
    0x3feee7db34e59ff7ull,
    0x3feee32dc313a8e5ull,
    0x3feedea64c123422ull,
    0x3feeda4504ac801cull,
    0x3feed60a21f72e2aull,
    0x3feed1f5d950a897ull,
    0x3feece086061892dull,
    0x3feeca41ed1d0057ull,
    0x3feec6a2b5c13cd0ull,
    0x3feec32af0d7d3deull,
    0x3feebfdad5362a27ull,
    0x3feebcb299fddd0dull,
    0x3feeb9b2769d2ca7ull,
    0x3feeb6daa2cf6642ull,
    0x3feeb42b569d4f82ull,
    0x3feeb1a4ca5d920full,
    0x3feeaf4736b527daull,
    0x3feead12d497c7fdull,
    0x3feeab07dd485429ull,
    0x3feea9268a5946b7ull,
    0x3feea76f15ad2148ull,
    0x3feea5e1b976dc09ull,
    0x3feea47eb03a5585ull,
    0x3feea34634ccc320ull,
    0x3feea23882552225ull,
    0x3feea155d44ca973ull,
    0x3feea09e667f3bcdull,
    0x3feea012750bdabfull,
    0x3fee9fb23c651a2full,
    0x3fee9f7df9519484ull,
    0x3fee9f75e8ec5f74ull,
    0x3fee9f9a48a58174ull,
    0x3fee9feb564267c9ull,
    0x3feea0694fde5d3full,
    0x3feea11473eb0187ull,
    0x3feea1ed0130c132ull,
    0x3feea2f336cf4e62ull,
    0x3feea427543e1a12ull,
    0x3feea589994cce13ull,
    0x3feea71a4623c7adull,
    0x3feea8d99b4492edull,
    0x3feeaac7d98a6699ull,
    0x3feeace5422aa0dbull,
    0x3feeaf3216b5448cull,
    0x3feeb1ae99157736ull,
    0x3feeb45b0b91ffc6ull,
    0x3feeb737b0cdc5e5ull,
    0x3feeba44cbc8520full,
    0x3feebd829fde4e50ull,
    0x3feec0f170ca07baull,
    0x3feec49182a3f090ull,
    0x3feec86319e32323ull,
    0x3feecc667b5de565ull,
    0x3feed09bec4a2d33ull,
    0x3feed503b23e255dull,
    0x3feed99e1330b358ull,
    0x3feede6b5579fdbfull,
    0x3feee36bbfd3f37aull,
    0x3feee89f995ad3adull,
    0x3feeee07298db666ull,
    0x3feef3a2b84f15fbull,
    0x3feef9728de5593aull,
    0x3feeff76f2fb5e47ull,
    0x3fef05b030a1064aull,
    0x3fef0c1e904bc1d2ull,
    0x3fef12c25bd71e09ull,
    0x3fef199bdd85529cull,
    0x3fef20ab5fffd07aull,
    0x3fef27f12e57d14bull,
    0x3fef2f6d9406e7b5ull,
    0x3fef3720dcef9069ull,
    0x3fef3f0b555dc3faull,
    0x3fef472d4a07897cull,
    0x3fef4f87080d89f2ull,
    0x3fef5818dcfba487ull,
    0x3fef60e316c98398ull,
    0x3fef69e603db3285ull,
    0x3fef7321f301b460ull,
    0x3fef7c97337b9b5full,
    0x3fef864614f5a129ull,
    0x3fef902ee78b3ff6ull,
    0x3fef9a51fbc74c83ull,
    0x3fefa4afa2a490daull,
    0x3fefaf482d8e67f1ull,
    0x3fefba1bee615a27ull,
    0x3fefc52b376bba97ull,
    0x3fefd0765b6e4540ull,
    0x3fefdbfdad9cbe14ull,
    0x3fefe7c1819e90d8ull,
    0x3feff3c22b8f71f1ull,
};
/* 2^(j/128) - vondrel_em_exp2_hi[j] */
static const double vondrel_em_exp2_lo[128] = {
    0x0.0000000000000p+0,
    0x1.b61299ab8cdb7p-54,
    -0x1.19083535b085dp-56,
    -0x1.0a31c1977c96ep-54,
    0x1.d73e2a475b465p-55,
    -0x1.c91dfe2b13c27p-55,
    0x1.186be4bb284ffp-57,
    0x1.1487818316136p-54,
    0x1.8a62e4adc610bp-54,
    0x1.01edc16e24f71p-54,
    0x1.03a1727c57b53p-59,
    -0x1.b9bedc44ebd7bp-57,
    -0x1.6c51039449b3ap-54,
    -0x1.1b514b36ca5c7p-58,
    -0x1.32fbf9af1369ep-54,
    0x1.2406ab9eeab0ap-55,
    -0x1.19041b9d78a76p-55,
    -0x1.11023d1970f6cp-54,
    0x1.e5b4c7b4968e4p-55,
    -0x1.95386352ef607p-54,
    0x1.e016e00a2643cp-54,
    -0x1.1df98027bb78cp-54,
    0x1.dc775814a8495p-55,
    0x1.2a97e9494a5eep-55,
    0x1.9b07eb6c70573p-54,
    0x1.ac155bef4f4a4p-55,
    0x1.2bd339940e9d9p-55,
    -0x1.a4c3a8c3f0d7ep-54,
    0x1.612e8afad1255p-55,
    -0x1.10adcd6381aa4p-59,
    0x1.0024754db41d5p-54,
    0x1.1ca0f45d52383p-56,
    0x1.6f46ad23182e4p-55,
    0x1.a9ce78e18047cp-55,
    0x1.32721843659a6p-54,
    -0x1.b5cee5c4e4628p-55,
    -0x1.63aeabf42eae2p-54,
    -0x1.e958d3c9904bdp-54,
    -0x1.5e436d661f5e3p-56,
    -0x1.efff8375d29c3p-54,
    0x1.ada0911f09ebcp-55,
    -0x1.7d023f956f9f3p-54,
    -0x1.ef3691c309278p-58,
    -0x1.1c7dde35f7999p-55,
    0x1.89b7a04ef80d0p-59,
    0x1.c944bd1648a76p-54,
    0x1.3c1a3b69062f0p-56,
    0x1.9cb62f3d1be56p-54,
    0x1.d4397afec42e2p-56,
    0x1.8ecdbbc6a7833p-54,
    -0x1.4b309d25957e3p-54,
    -0x1.f768569bd93efp-55,
    -0x1.07abe1db13cadp-55,
    -0x1.d689cefede59bp-55,
    0x1.9bb2c011d93adp-54,
    0x1.295e15b9a1de8p-55,
    0x1.6324c054647adp-54,
    0x1.c4b1b816986a2p-60,
    0x1.ba6f93080e65ep-54,
    -0x1.3e2429b56de47p-54,
    -0x1.383c17e40b497p-54,
    -0x1.c483c759d8933p-55,
    -0x1.bb60987591c34p-54,
    0x1.038ae44f73e65p-57,
    -0x1.bdd3413b26456p-54,
    -0x1.2895667ff0b0dp-56,
    -0x1.bbe3a683c88abp-57,
    -0x1.83c0f25860ef6p-55,
    -0x1.16e4786887a99p-55,
    -0x1.0a8d96c65d53cp-54,
    -0x1.0245957316dd3p-54,
    0x1.866b80a02162dp-54,
    -0x1.41577ee04992fp-55,
    0x1.f124cd1164dd6p-54,
    0x1.05d02ba15797ep-56,
    -0x1.27c86626d972bp-54,
    -0x1.d4c1dd41532d8p-54,
    -0x1.8d684a341cdfbp-55,
    -0x1.fc6f89bd4f6bap-54,
    0x1.994c2f37cb53ap-54,
    0x1.6e9f156864b27p-54,
    -0x1.0d55e32e9e3aap-56,
    0x1.5cc13a2e3976cp-55,
    -0x1.dd6792e582524p-54,
    -0x1.75fc781b57ebcp-57,
    -0x1.64b7c96a5f039p-56,
    -0x1.d185b7c1b85d1p-54,
    -0x1.173bd91cee632p-54,
    0x1.c7c46b071f2bep-56,
    0x1.824ca78e64c6ep-56,
    -0x1.359495d1cd533p-54,
    0x1.6305c7ddc36abp-54,
    -0x1.d2f6edb8d41e1p-54,
    0x1.bcb7ecac563c7p-54,
    0x1.0fac90ef7fd31p-54,
    -0x1.f9234cae76cd0p-55,
    0x1.7a1cd345dcc81p-54,
    -0x1.bdef54c80e425p-54,
    -0x1.2805e3084d708p-57,
    -0x1.c71dfbbba6de3p-54,
    -0x1.5584f7e54ac3bp-56,
    -0x1.efcd30e54292ep-54,
    0x1.23dd07a2d9e84p-55,
    -0x1.efdca3f6b9c73p-54,
    0x1.11065895048ddp-55,
    0x1.b4537e083c60ap-54,
    0x1.2884dff483cadp-54,
    0x1.1acbc48805c44p-56,
    0x1.503cbd1e949dbp-56,
    -0x1.dd83b53829d72p-55,
    -0x1.cbc3743797a9cp-54,
    -0x1.d487b719d8578p-54,
    0x1.2ed02d75b3707p-55,
    -0x1.11ec18beddfe8p-54,
    0x1.c2300696db532p-54,
    0x1.2da5778f018c3p-54,
    -0x1.1a5cd4f184b5cp-54,
    -0x1.7b627817a1496p-54,
    0x1.39e8980a9cc8fp-55,
    0x1.2d522ca0c8de2p-54,
    -0x1.e9c23179c2893p-54,
    -0x1.c93f3b411ad8cp-54,
    0x1.dc7f486a4b6b0p-54,
    0x1.3a1a5bf0d8e43p-54,
    0x1.9d3e12dd8a18bp-54,
    -0x1.dbb12d006350ap-54,
    0x1.74853f3a5931ep-55,
    0x1.2eb74966579e7p-57,
};
#define VONDREL_EM_INV_LN2_8 0x1.71547652b82fep+3 /* 8/ln2 */
#define VONDREL_EM_LN2_8 0x1.62e42fefa39efp-4 /* ln2/8 */
#define VONDREL_EM_ATANH_0 0x1.71547652b82fep+1 /* 2/(1 ln2) */
#define VONDREL_EM_ATANH_1 0x1.ec709dc3a03fdp-1 /* 2/(3 ln2) */
#define VONDREL_EM_ATANH_2 0x1.2776c50ef9bfep-1 /* 2/(5 ln2) */
#define VONDREL_EM_ATANH_3 0x1.a61762a7aded9p-2 /* 2/(7 ln2) */
#define VONDREL_EM_ATANH_4 0x1.484b13d7c02a9p-2 /* 2/(9 ln2) */
#define VONDREL_EM_ATANH_5 0x1.0c9a84994022dp-2 /* 2/(11 ln2) */
#define VONDREL_EM_ATANH_6 0x1.c68f568d31760p-3 /* 2/(13 ln2) */
#define VONDREL_EM_ATANH_7 0x1.89f3b1694cffep-3 /* 2/(15 ln2) */
#define VONDREL_EM_ATANH_8 0x1.5b9ac9b743f0dp-3 /* 2/(17 ln2) */
/* 2^(j/8), j = 0 ... 7 */
static const double vondrel_em_exp2_eighth[8] = {
    0x1.0000000000000p+0,
    0x1.172b83c7d517bp+0,
    0x1.306fe0a31b715p+0,
    0x1.4bfdad5362a27p+0,
    0x1.6a09e667f3bcdp+0,
    0x1.8ace5422aa0dbp+0,
    0x1.ae89f995ad3adp+0,
    0x1.d5818dcfba487p+0,
};
/* i = 0 ... 256: 1/(1 + i/256) to 29 bits */
static const double vondrel_em_log2_inverse[257] = {
    0x1.0000000000000p+0,
    0x1.fe01fe0000000p-1,
    0x1.fc07f02000000p-1,
    0x1.fa11caa000000p-1,
    0x1.f81f820000000p-1,
    0x1.f6310ad000000p-1,
    0x1.f44659e000000p-1,
    0x1.f25f644000000p-1,
    0x1.f07c1f0000000p-1,
    0x1.ee9c7f8000000p-1,
    0x1.ecc07b3000000p-1,
    0x1.eae807b000000p-1,
    0x1.e9131ac000000p-1,
    0x1.e741aa6000000p-1,
    0x1.e573ac9000000p-1,
    0x1.e3a917a000000p-1,
    0x1.e1e1e1e000000p-1,
    0x1.e01e01e000000p-1,
    0x1.de5d6e4000000p-1,
    0x1.dca01dd000000p-1,
    0x1.dae6077000000p-1,
    0x1.d92f223000000p-1,
    0x1.d77b655000000p-1,
    0x1.d5cac80000000p-1,
    0x1.d41d41d000000p-1,
    0x1.d272ca4000000p-1,
    0x1.d0cb58f000000p-1,
    0x1.cf26e5c000000p-1,
    0x1.cd85689000000p-1,
    0x1.cbe6d96000000p-1,
    0x1.ca4b305000000p-1,
    0x1.c8b265b000000p-1,
    0x1.c71c71c000000p-1,
    0x1.c5894d1000000p-1,
    0x1.c3f8f02000000p-1,
    0x1.c26b539000000p-1,
    0x1.c0e0704000000p-1,
    0x1.bf583ef000000p-1,
    0x1.bdd2b8a000000p-1,
    0x1.bc4fd66000000p-1,
    0x1.bacf915000000p-1,
    0x1.b951e2b000000p-1,
    0x1.b7d6c3e000000p-1,
    0x1.b65e2e4000000p-1,
    0x1.b4e81b5000000p-1,
    0x1.b37484b000000p-1,
    0x1.b203640000000p-1,
    0x1.b094b32000000p-1,
    0x1.af286bd000000p-1,
    0x1.adbe880000000p-1,
    0x1.ac5701b000000p-1,
    0x1.aaf1d30000000p-1,
    0x1.a98ef60000000p-1,
    0x1.a82e651000000p-1,
    0x1.a6d01a7000000p-1,
    0x1.a574107000000p-1,
    0x1.a41a41a000000p-1,
    0x1.a2c2a88000000p-1,
    0x1.a16d3f9000000p-1,
    0x1.a01a01a000000p-1,
    0x1.9ec8e95000000p-1,
    0x1.9d79f17000000p-1,
    0x1.9c2d14f000000p-1,
    0x1.9ae24ea000000p-1,
    0x1.999999a000000p-1,
    0x1.9852f0e000000p-1,
    0x1.970e4f8000000p-1,
    0x1.95cbb0c000000p-1,
    0x1.948b0fd000000p-1,
    0x1.934c680000000p-1,
    0x1.920fb4a000000p-1,
    0x1.90d4f12000000p-1,
    0x1.8f9c190000000p-1,
    0x1.8e6527b000000p-1,
    0x1.8d3018d000000p-1,
    0x1.8bfce80000000p-1,
    0x1.8acb90f000000p-1,
    0x1.899c0f6000000p-1,
    0x1.886e5f1000000p-1,
    0x1.87427bd000000p-1,
    0x1.8618618000000p-1,
    0x1.84f00c2000000p-1,
    0x1.83c977b000000p-1,
    0x1.82a4a02000000p-1,
    0x1.8181818000000p-1,
    0x1.8060180000000p-1,
    0x1.7f405fd000000p-1,
    0x1.7e22551000000p-1,
    0x1.7d05f41000000p-1,
    0x1.7beb392000000p-1,
    0x1.7ad2209000000p-1,
    0x1.79baa6c000000p-1,
    0x1.78a4c81000000p-1,
    0x1.7790812000000p-1,
    0x1.767dce4000000p-1,
    0x1.756cac2000000p-1,
    0x1.745d174000000p-1,
    0x1.734f0c5000000p-1,
    0x1.724287f000000p-1,
    0x1.713786e000000p-1,
    0x1.702e05c000000p-1,
    0x1.6f26017000000p-1,
    0x1.6e1f76b000000p-1,
    0x1.6d1a627000000p-1,
    0x1.6c16c17000000p-1,
    0x1.6b1490b000000p-1,
    0x1.6a13cd1000000p-1,
    0x1.691473b000000p-1,
    0x1.6816817000000p-1,
    0x1.6719f36000000p-1,
    0x1.661ec6a000000p-1,
    0x1.6524f85000000p-1,
    0x1.642c859000000p-1,
    0x1.63356b9000000p-1,
    0x1.623fa77000000p-1,
    0x1.614b368000000p-1,
    0x1.6058160000000p-1,
    0x1.5f66434000000p-1,
    0x1.5e75bb9000000p-1,
    0x1.5d867c4000000p-1,
    0x1.5c9882c000000p-1,
    0x1.5babcc6000000p-1,
    0x1.5ac056b000000p-1,
    0x1.59d61f1000000p-1,
    0x1.58ed231000000p-1,
    0x1.5805601000000p-1,
    0x1.571ed3c000000p-1,
    0x1.56397ba000000p-1,
    0x1.5555555000000p-1,
    0x1.54725e7000000p-1,
    0x1.5390949000000p-1,
    0x1.52aff57000000p-1,
    0x1.51d07eb000000p-1,
    0x1.50f22e1000000p-1,
    0x1.5015015000000p-1,
    0x1.4f38f63000000p-1,
    0x1.4e5e0a7000000p-1,
    0x1.4d843bf000000p-1,
    0x1.4cab887000000p-1,
    0x1.4bd3ede000000p-1,
    0x1.4afd6a0000000p-1,
    0x1.4a27fad000000p-1,
    0x1.49539e4000000p-1,
    0x1.4880522000000p-1,
    0x1.47ae148000000p-1,
    0x1.46dce34000000p-1,
    0x1.460cbc8000000p-1,
    0x1.453d9e3000000p-1,
    0x1.446f865000000p-1,
    0x1.43a2731000000p-1,
    0x1.42d6626000000p-1,
    0x1.420b526000000p-1,
    0x1.4141414000000p-1,
    0x1.40782d1000000p-1,
    0x1.3fb0140000000p-1,
    0x1.3ee8f43000000p-1,
    0x1.3e22cbd000000p-1,
    0x1.3d5d992000000p-1,
    0x1.3c995a4000000p-1,
    0x1.3bd60d9000000p-1,
    0x1.3b13b14000000p-1,
    0x1.3a52438000000p-1,
    0x1.3991c2c000000p-1,
    0x1.38d22d3000000p-1,
    0x1.3813814000000p-1,
    0x1.3755bd2000000p-1,
    0x1.3698df4000000p-1,
    0x1.35dce60000000p-1,
    0x1.3521cfb000000p-1,
    0x1.34679ad000000p-1,
    0x1.33ae45b000000p-1,
    0x1.32f5ced000000p-1,
    0x1.323e34a000000p-1,
    0x1.3187759000000p-1,
    0x1.30d1901000000p-1,
    0x1.301c82b000000p-1,
    0x1.2f684be000000p-1,
    0x1.2eb4ea2000000p-1,
    0x1.2e025c0000000p-1,
    0x1.2d50a01000000p-1,
    0x1.2c9fb4e000000p-1,
    0x1.2bef98e000000p-1,
    0x1.2b404ad000000p-1,
    0x1.2a91c93000000p-1,
    0x1.29e412a000000p-1,
    0x1.293725c000000p-1,
    0x1.288b013000000p-1,
    0x1.27dfa39000000p-1,
    0x1.27350b9000000p-1,
    0x1.268b37d000000p-1,
    0x1.25e2271000000p-1,
    0x1.2539d7f000000p-1,
    0x1.2492492000000p-1,
    0x1.23eb797000000p-1,
    0x1.2345679000000p-1,
    0x1.22a0123000000p-1,
    0x1.21fb781000000p-1,
    0x1.2157980000000p-1,
    0x1.20b470c000000p-1,
    0x1.2012012000000p-1,
    0x1.1f7047e000000p-1,
    0x1.1ecf43c000000p-1,
    0x1.1e2ef3b000000p-1,
    0x1.1d8f567000000p-1,
    0x1.1cf06ae000000p-1,
    0x1.1c522fc000000p-1,
    0x1.1bb4a40000000p-1,
    0x1.1b17c68000000p-1,
    0x1.1a7b961000000p-1,
    0x1.19e011a000000p-1,
    0x1.1945381000000p-1,
    0x1.18ab084000000p-1,
    0x1.1811812000000p-1,
    0x1.1778a19000000p-1,
    0x1.16e0689000000p-1,
    0x1.1648d51000000p-1,
    0x1.15b1e5f000000p-1,
    0x1.151b9a4000000p-1,
    0x1.1485f0e000000p-1,
    0x1.13f0e8d000000p-1,
    0x1.135c811000000p-1,
    0x1.12c8b8a000000p-1,
    0x1.12358e7000000p-1,
    0x1.11a301a000000p-1,
    0x1.1111111000000p-1,
    0x1.107fbbe000000p-1,
    0x1.0fef011000000p-1,
    0x1.0f5edfb000000p-1,
    0x1.0ecf56c000000p-1,
    0x1.0e40656000000p-1,
    0x1.0db20a9000000p-1,
    0x1.0d24456000000p-1,
    0x1.0c97150000000p-1,
    0x1.0c0a787000000p-1,
    0x1.0b7e6ec000000p-1,
    0x1.0af2f72000000p-1,
    0x1.0a6810a000000p-1,
    0x1.09ddba7000000p-1,
    0x1.0953f39000000p-1,
    0x1.08cabb3000000p-1,
    0x1.0842108000000p-1,
    0x1.07b9f2a000000p-1,
    0x1.073260a000000p-1,
    0x1.06ab59c000000p-1,
    0x1.0624dd3000000p-1,
    0x1.059eea0000000p-1,
    0x1.05197f8000000p-1,
    0x1.04949cc000000p-1,
    0x1.0410410000000p-1,
    0x1.038c6b8000000p-1,
    0x1.03091b5000000p-1,
    0x1.02864fc000000p-1,
    0x1.0204081000000p-1,
    0x1.0182436000000p-1,
    0x1.0101010000000p-1,
    0x1.0080402000000p-1,
    0x1.0000000000000p-1,
};
/* -log2 of vondrel_em_log2_inverse[i], less 1 from i = 107 on */
static const double vondrel_em_log2_hi[257] = {
    -0x0.0000000000000p+0,
    0x1.709c4848ff3ddp-8,
    0x1.6fe50b57db3dbp-7,
    0x1.136311805d02ap-6,
    0x1.6e7966ead8ac5p-6,
    0x1.c9363a906ef6cp-6,
    0x1.11cd1dbed8545p-5,
    0x1.3ed3097a75830p-5,
    0x1.6bad38119a13ap-5,
    0x1.985bfc9c74da9p-5,
    0x1.c4dfab938d5eep-5,
    0x1.f13897c9d4244p-5,
    0x1.0eb389ee9f560p-4,
    0x1.24b5b791dc7e6p-4,
    0x1.3aa2fdd3f070ap-4,
    0x1.507b8344ca76ap-4,
    0x1.663f6fc3a678dp-4,
    0x1.7beee96cfb7c9p-4,
    0x1.918a16de9de3dp-4,
    0x1.a7111da8fbcb7p-4,
    0x1.bc8423d408321p-4,
    0x1.d1e34e4d861f4p-4,
    0x1.e72ec0dfb67d2p-4,
    0x1.fc66a14d0527ep-4,
    0x1.08c588e79f8e9p-3,
    0x1.134e1b471f0e7p-3,
    0x1.1dcd19a15347dp-3,
    0x1.284294cbe3a8cp-3,
    0x1.32ae9e28fc362p-3,
    0x1.3d1146da61508p-3,
    0x1.476a9fbe7ab31p-3,
    0x1.51bab905d81f1p-3,
    0x1.5c01a3cde7f74p-3,
    0x1.663f6fb1fa2e2p-3,
    0x1.70742d36698c1p-3,
    0x1.7a9fec90237d1p-3,
    0x1.84c2bccf005a9p-3,
    0x1.8edcae51307fbp-3,
    0x1.98edd04b2dd3ap-3,
    0x1.a2f6320045a4cp-3,
    0x1.acf5e2c156d8fp-3,
    0x1.b6ecf1806f02fp-3,
    0x1.c0db6ccdb63ddp-3,
    0x1.cac163ac0797cp-3,
    0x1.d49ee4b90c47cp-3,
    0x1.de73fe2a20e08p-3,
    0x1.e840bea311339p-3,
    0x1.f205338171a72p-3,
    0x1.fbc16b67c143bp-3,
    0x1.02baba0dbb1edp-2,
    0x1.0790adae635d9p-2,
    0x1.0c62973b4ab8ap-2,
    0x1.11307dc445fecp-2,
    0x1.15fa6776545eep-2,
    0x1.1ac05b1ea962bp-2,
    0x1.1f825f846ffe1p-2,
    0x1.24407abf4dc03p-2,
    0x1.28fab34e36701p-2,
    0x1.2db10fdfe69aap-2,
    0x1.326396370ed87p-2,
    0x1.37124cede831fp-2,
    0x1.3bbd3a2219ebep-2,
    0x1.406463ab8e9dap-2,
    0x1.4507d000f29b6p-2,
    0x1.49a784a5bc715p-2,
    0x1.4e4387f4f41b7p-2,
    0x1.52dbdfc7ac142p-2,
    0x1.577091acb9909p-2,
    0x1.5c01a3965cc38p-2,
    0x1.608f1b2b7f437p-2,
    0x1.6518fe3ba5c0fp-2,
    0x1.699f524929a0ap-2,
    0x1.6e221cc2bb868p-2,
    0x1.72a163794eef9p-2,
    0x1.771d2bb31e025p-2,
    0x1.7b957adc2ff3bp-2,
    0x1.800a564aa10b6p-2,
    0x1.847bc33de26e0p-2,
    0x1.88e9c71a34d90p-2,
    0x1.8d54672c646adp-2,
    0x1.91bba8a906b7fp-2,
    0x1.961f906ef24dep-2,
    0x1.9a80237f7d3e1p-2,
    0x1.9edd673bc2c56p-2,
    0x1.a33760adbb56ep-2,
    0x1.a78e14869136bp-2,
    0x1.abe187984e49bp-2,
    0x1.b031bf13d860cp-2,
    0x1.b47ebf91d417cp-2,
    0x1.b8c88dcab6b63p-2,
    0x1.bd0f2e96e607ap-2,
    0x1.c152a6b0440e9p-2,
    0x1.c592faf028f8ep-2,
    0x1.c9d02f53c18a4p-2,
    0x1.ce0a4930a17ffp-2,
    0x1.d2414c811b7cfp-2,
    0x1.d6753e1a43e85p-2,
    0x1.daa62230ce1c5p-2,
    0x1.ded3fd55cfaf7p-2,
    0x1.e2fed3b7b4389p-2,
    0x1.e726aa2157f61p-2,
    0x1.eb4b8479a8945p-2,
    0x1.ef6d674381c27p-2,
    0x1.f38c565be0e75p-2,
    0x1.f7a8567cd1cbdp-2,
    0x1.fbc16b7886b99p-2,
    0x1.ffd799bd87978p-2,
    -0x1.fc151b302d7c4p-2,
    -0x1.f804aead82bc8p-2,
    -0x1.f3f71cc159d4ap-2,
    -0x1.efec619b26afap-2,
    -0x1.ebe479518f9f2p-2,
    -0x1.e7df5fe256025p-2,
    -0x1.e3dd1174ca962p-2,
    -0x1.dfdd89d52a8d9p-2,
    -0x1.dbe0c57f4106fp-2,
    -0x1.d7e6c094ae102p-2,
    -0x1.d3ef77627205cp-2,
    -0x1.cffae61e4cb5cp-2,
    -0x1.cc0908e6a8237p-2,
    -0x1.c819dc4a20978p-2,
    -0x1.c42d5c394aec2p-2,
    -0x1.c043859dd3862p-2,
    -0x1.bc5c547f967d3p-2,
    -0x1.b877c59d0247ep-2,
    -0x1.b495d4d178986p-2,
    -0x1.b0b67f39a28e1p-2,
    -0x1.acd9c10f52683p-2,
    -0x1.a8ff9700fb5e8p-2,
    -0x1.a527fda890af6p-2,
    -0x1.a152f145d7194p-2,
    -0x1.9d806ed4953dep-2,
    -0x1.99b072b15bbbbp-2,
    -0x1.95e2f9b04087dp-2,
    -0x1.92180091f17eap-2,
    -0x1.8e4f8403a32e7p-2,
    -0x1.8a89809effdb0p-2,
    -0x1.86c5f377d5627p-2,
    -0x1.8304d9019c58ep-2,
    -0x1.7f462e71c4598p-2,
    -0x1.7b89f015dd637p-2,
    -0x1.77d01b45fb675p-2,
    -0x1.7418ad01630bep-2,
    -0x1.7063a1a59efa0p-2,
    -0x1.6cb0f69d71d60p-2,
    -0x1.6900a86a2dc74p-2,
    -0x1.6552b49c68d06p-2,
    -0x1.61a717dace63dp-2,
    -0x1.5dfdcf02c8f1ep-2,
    -0x1.5a56d7bb6cfb0p-2,
    -0x1.56b22e779adc3p-2,
    -0x1.530fd0741d0acp-2,
    -0x1.4f6fbb272707bp-2,
    -0x1.4bd1eb63e881ap-2,
    -0x1.48365e8072c0dp-2,
    -0x1.449d11791df35p-2,
    -0x1.410601842e1abp-2,
    -0x1.3d712c12accfep-2,
    -0x1.39de8df148b77p-2,
    -0x1.364e250785084p-2,
    -0x1.32bfee4e242dfp-2,
    -0x1.2f33e6ae00cf9p-2,
    -0x1.2baa0c2d87787p-2,
    -0x1.28225b97c8872p-2,
    -0x1.249cd2d6bf6adp-2,
    -0x1.21196e9782334p-2,
    -0x1.1d982ca76bbfcp-2,
    -0x1.1a190a7a41e34p-2,
    -0x1.169c0529431d6p-2,
    -0x1.13211aa4c711dp-2,
    -0x1.0fa847e9f6efap-2,
    -0x1.0c318ace13cf5p-2,
    -0x1.08bce0cc63ab5p-2,
    -0x1.054a47529d122p-2,
    -0x1.01d9bbc0dc7b9p-2,
    -0x1.fcd6780a1a168p-3,
    -0x1.f5fd8aca1915cp-3,
    -0x1.ef28aace2acd5p-3,
    -0x1.e857d3a536a7bp-3,
    -0x1.e18b00c56b89fp-3,
    -0x1.dac22d8c2bee2p-3,
    -0x1.d3fd5402bfa20p-3,
    -0x1.cd3c712c78665p-3,
    -0x1.c67f7f7e9d635p-3,
    -0x1.bfc67a914f425p-3,
    -0x1.b9115de4f3782p-3,
    -0x1.b26024e221b22p-3,
    -0x1.abb2cad991790p-3,
    -0x1.a5094ba42ba7fp-3,
    -0x1.9e63a263c639dp-3,
    -0x1.97c1cb63d9bbbp-3,
    -0x1.9123c19828983p-3,
    -0x1.8a89807dd1446p-3,
    -0x1.83f304befc08bp-3,
    -0x1.7d6049ad2ee35p-3,
    -0x1.76d14a82f552ep-3,
    -0x1.70460306d6056p-3,
    -0x1.69be6f8d10183p-3,
    -0x1.633a8bb1daa0dp-3,
    -0x1.5cba539fbd84ap-3,
    -0x1.563dc2c860081p-3,
    -0x1.4fc4d4877f62ep-3,
    -0x1.494f8612700c2p-3,
    -0x1.42ddd29c2bb20p-3,
    -0x1.3c6fb68d65c07p-3,
    -0x1.36052cef02937p-3,
    -0x1.2f9e32a7954e4p-3,
    -0x1.293ac3e4c2615p-3,
    -0x1.22dadc196353ep-3,
    -0x1.1c7e77f2ce867p-3,
    -0x1.162593642b794p-3,
    -0x1.0fd02a4d06523p-3,
    -0x1.097e39220d876p-3,
    -0x1.032fbb9c81e17p-3,
    -0x1.f9c95d69cff62p-4,
    -0x1.ed3a1d51e8935p-4,
    -0x1.e0b1adf360338p-4,
    -0x1.d4300a28077d0p-4,
    -0x1.c7b528a8a1cfbp-4,
    -0x1.bb4102b32cb8dp-4,
    -0x1.aed3916343f5dp-4,
    -0x1.a26ccdb208210p-4,
    -0x1.960caf1d37c86p-4,
    -0x1.89b331099560ep-4,
    -0x1.7d604955e66d6p-4,
    -0x1.7113f3242cb32p-4,
    -0x1.64ce26c1d869ep-4,
    -0x1.588eddb5b5563p-4,
    -0x1.4c5610092ae3ap-4,
    -0x1.4023b85e190cep-4,
    -0x1.33f7ce7bab431p-4,
    -0x1.27d24b64ee7a2p-4,
    -0x1.1bb32abc5a676p-4,
    -0x1.0f9a63e73ff75p-4,
    -0x1.0387ef88b8893p-4,
    -0x1.eef791ceb3b84p-5,
    -0x1.d6ebd0d174c37p-5,
    -0x1.beec923148e68p-5,
    -0x1.a6f9c374fa88cp-5,
    -0x1.8f135a3989ac3p-5,
    -0x1.77394be4eb523p-5,
    -0x1.5f6b8ad8db4dep-5,
    -0x1.47aa066b7cd44p-5,
    -0x1.2ff4b61f99ff9p-5,
    -0x1.184b8e74bbec7p-5,
    -0x1.00ae7e0d0234bp-5,
    -0x1.d23afd2fe8698p-6,
    -0x1.a330fc839a6d4p-6,
    -0x1.743ee6f09edf1p-6,
    -0x1.4564a8ed26288p-6,
    -0x1.16a21d6dbbbb0p-6,
    -0x1.cfee6b73e6e96p-7,
    -0x1.72c7ba09e1eb1p-7,
    -0x1.15cfe5440eb77p-7,
    -0x1.720d9a9553bf9p-8,
    -0x1.71b0ea14bb6eep-9,
    0x0.0000000000000p+0,
};
/* what remains of it */
static const double vondrel_em_log2_lo[257] = {
    0x0.0000000000000p+0,
    -0x1.f86284455f0dfp-62,
    0x1.6768e8af792ebp-62,
    -0x1.f9af6f22469e5p-62,
    -0x1.cba91dae29988p-60,
    -0x1.503cd773df889p-61,
    -0x1.7097209661435p-65,
    0x1.7064984539c8fp-59,
    -0x1.0f9994f222757p-60,
    -0x1.1ea449ea48d0ep-60,
    -0x1.02ba4115d2084p-59,
    -0x1.80ca5f620827cp-60,
    -0x1.d579e29cdf771p-58,
    -0x1.51820ee7a4b77p-59,
    0x1.e98865d36f5ccp-59,
    0x1.4ef20ab4610c2p-58,
    -0x1.7e169307eb3b2p-59,
    -0x1.7a485895e06b6p-58,
    0x1.9cfb0f4a26835p-60,
    0x1.87cafa7e25f42p-60,
    0x1.8d3bd09460aacp-58,
    0x1.4c76357449205p-58,
    -0x1.22684dc8f5468p-58,
    -0x1.9476863d87a59p-60,
    -0x1.2bd67b3315feep-57,
    -0x1.97d1b66646481p-57,
    -0x1.cdcfebd712eacp-60,
    0x1.1ba13a33fe50ap-59,
    -0x1.ee0463b3f2383p-57,
    -0x1.757aac70ae2f4p-57,
    0x1.7178d4037a6d3p-58,
    0x1.477cbdd6f0672p-60,
    0x1.2b56f2b94d13cp-57,
    0x1.c21e4377c9b9ep-58,
    0x1.cdf569d366738p-57,
    -0x1.103e23bf4ce8dp-59,
    -0x1.a7f45cabc4d3ep-58,
    -0x1.f8650756606f7p-58,
    -0x1.befd01407f1aap-58,
    -0x1.45bddc8fd56e2p-57,
    -0x1.5ad5416143043p-58,
    0x1.369aecfcac5d2p-60,
    -0x1.74da2667bdd02p-59,
    0x1.692e197caa6d3p-59,
    0x1.42b46740e7d4bp-61,
    -0x1.1ce90c5bb4146p-62,
    0x1.cbfe95c59cb8ap-57,
    0x1.e5fc9efa197eap-58,
    0x1.7519878696efap-59,
    0x1.ad0869df3855cp-56,
    -0x1.1572d881ac2f2p-56,
    -0x1.d1b4e1b85f444p-56,
    0x1.05224944efcc0p-57,
    -0x1.bc3f17ceeb8bbp-58,
    -0x1.295d6170d25dap-56,
    -0x1.acb6b75ad64bcp-56,
    0x1.dc6584d405ebep-56,
    -0x1.54d2108d90664p-57,
    0x1.bf9b7754cc9eap-58,
    0x1.d0bbcaac07f8fp-56,
    0x1.5a400e1e5f13fp-56,
    -0x1.d5b04716e0151p-56,
    0x1.fb8925dceb540p-60,
    -0x1.b2bd1b01f6c80p-56,
    -0x1.46316bf769c31p-56,
    -0x1.11e73d569be77p-56,
    0x1.20c7c618054bcp-56,
    0x1.a7f88848e98adp-56,
    -0x1.c603800202ea2p-56,
    0x1.1c6a1e011a9d3p-56,
    0x1.bbf9c0685cac2p-56,
    0x1.08415cf9257d2p-56,
    0x1.edf2c59ace244p-60,
    0x1.fee47d00d919bp-61,
    0x1.a9738e4273ae1p-57,
    -0x1.4c06dd77b651ap-56,
    -0x1.7d90bc0935d2fp-56,
    -0x1.7bd1709c19214p-56,
    -0x1.07cbf3f73916cp-59,
    -0x1.a5fa02ece4074p-59,
    0x1.49b1ba7204b9dp-59,
    -0x1.82262f9ecb422p-56,
    -0x1.35a4ab4a5b97ap-58,
    0x1.a6e961dd1effdp-58,
    0x1.92c3baf5ff9ebp-57,
    -0x1.5f8c8621ab322p-56,
    -0x1.1441fb024a47dp-56,
    0x1.0c992007f4276p-56,
    -0x1.4c2ba5eb67b0ap-59,
    -0x1.80b9dac0b1ad6p-58,
    -0x1.3c85dc1706ca5p-57,
    0x1.4522f1f64874ap-56,
    0x1.d3778725ad026p-58,
    0x1.16af25f86c453p-56,
    0x1.6339724272375p-56,
    0x1.5b066df5efbcbp-57,
    0x1.4f665b9ed3d22p-56,
    0x1.0b5ca054f7308p-57,
    -0x1.83ee4d10f6508p-58,
    -0x1.ff8763394d260p-56,
    -0x1.4a5e8a69502d8p-57,
    -0x1.e28a35a4e8b11p-57,
    0x1.8dae882fbf23dp-56,
    0x1.c0ffb940b9a3cp-57,
    0x1.da5ec9b367741p-56,
    0x1.c0c129ebae8a3p-59,
    -0x1.7bef9fc297653p-57,
    -0x1.3f2826fbdcdadp-56,
    0x1.1144001bf1673p-59,
    0x1.59f534a21e9f4p-56,
    -0x1.df3f525201536p-58,
    0x1.44f266b30986bp-58,
    0x1.ed9cfd146137ep-56,
    -0x1.9a46244a0d16ep-59,
    -0x1.83d9adc85fef4p-57,
    -0x1.5f90addbf6bfap-58,
    -0x1.b8e77375e280ep-56,
    -0x1.e60700a15428cp-56,
    -0x1.6edfd8fdfb9b8p-58,
    0x1.9d298b023ab27p-63,
    -0x1.b79ec946848e0p-58,
    0x1.7b7d8d689e186p-57,
    0x1.773725e214c8cp-56,
    0x1.858341ae8f5b3p-56,
    0x1.33621d624c4c6p-56,
    -0x1.ba25a22c3ef7dp-57,
    -0x1.3e5fb8b537ad9p-60,
    -0x1.9733ab7f96575p-56,
    0x1.ec16dc953906bp-57,
    -0x1.ad7d373076c39p-56,
    -0x1.ed10c686ce9d9p-56,
    -0x1.ebc5ba54b5b9ep-56,
    -0x1.b40e3f3965238p-58,
    -0x1.cc95a79483304p-57,
    0x1.6767d0b2e1080p-56,
    0x1.49d88fc29675bp-56,
    0x1.4835b71c37bb7p-57,
    0x1.ba55a02a446e7p-56,
    0x1.cf61bb7230e58p-56,
    0x1.281984f81fab2p-56,
    0x1.1d4ce385cfbe7p-57,
    -0x1.d1cdf2981b313p-56,
    0x1.7ab225538fc55p-56,
    -0x1.80b73d10b03a8p-56,
    -0x1.4d0cbc1b6c8c5p-56,
    0x1.9a77943a07ce9p-56,
    -0x1.ab7cdb2a5bae7p-57,
    -0x1.55f7da02f3d88p-56,
    -0x1.6278f9922e196p-59,
    -0x1.43b2b0389a9eap-56,
    -0x1.deff31eea5e92p-56,
    -0x1.73a9d5233d0f9p-56,
    0x1.bf74e2c4327cap-58,
    -0x1.95f82010f8f17p-56,
    0x1.803dc35aa1904p-60,
    -0x1.c9f0c661427d2p-56,
    -0x1.d40e93f689ddcp-57,
    -0x1.68d8d52043d9fp-56,
    0x1.a47f75a18ef33p-56,
    -0x1.d9f9e25167096p-58,
    0x1.2a20be49202fcp-56,
    0x1.5d8a65d48603bp-56,
    0x1.469b8b6eba5f0p-59,
    0x1.efabe130cc626p-56,
    0x1.d0bc64fb32063p-56,
    0x1.c538edf3b0233p-58,
    0x1.a273378db96f6p-60,
    -0x1.2ea79c2d8d167p-56,
    0x1.d3c42e1578f0dp-58,
    -0x1.87f0cb1a4a2fcp-56,
    -0x1.ca7d2af51eeeep-59,
    0x1.6c025bbc793b9p-57,
    -0x1.72e4fa801f662p-56,
    0x1.3363c7cdb7a9ep-56,
    0x1.c22afc40383d1p-56,
    0x1.b54eb2273c6e4p-57,
    -0x1.59605cd4d2f83p-57,
    0x1.65239836bfa85p-58,
    -0x1.2ae5ac22439c5p-59,
    0x1.5cb15fc6a6ea4p-57,
    -0x1.1410c1984a51cp-57,
    0x1.145f658f3f4c6p-57,
    -0x1.ff1ee04fa921ep-57,
    0x1.32b952c9480c4p-57,
    0x1.deab7dd49b00dp-58,
    -0x1.a03e6a7c2b804p-57,
    -0x1.60b37ffe9821dp-57,
    0x1.2f81f1a7594b2p-57,
    0x1.46426c793ada5p-59,
    0x1.05dffb4f4ab6ep-58,
    0x1.cc2c3993ec933p-59,
    0x1.3176c79b1575fp-57,
    0x1.132c58786d216p-57,
    0x1.4c8d4e8606914p-59,
    -0x1.c88a9293c46e7p-57,
    0x1.0ce43b71d74acp-57,
    0x1.85bbe44f4549ap-58,
    0x1.0b3eabe9b0c5bp-57,
    0x1.78b3865108d3ep-58,
    0x1.f5e51d48f62acp-57,
    -0x1.8de61fe918dc0p-59,
    0x1.cfa3794492f92p-58,
    0x1.a893e19a2f545p-60,
    0x1.1c52209762a19p-58,
    -0x1.84b6f3c1f28bep-58,
    0x1.fc22041612bacp-58,
    0x1.11897da40f648p-59,
    0x1.da4abb6457b70p-58,
    -0x1.3f857877e27bep-59,
    0x1.d90aa684dea39p-58,
    0x1.7fc17f65d9d10p-60,
    0x1.7291ab1fe6d58p-58,
    -0x1.22bee3a20bbe8p-61,
    0x1.f29361c9ef739p-58,
    0x1.e53d3064100c4p-59,
    0x1.e779fed0f9660p-58,
    0x1.aa15a731528f2p-58,
    -0x1.041dbc242b31fp-58,
    -0x1.87f9b3e5b9626p-62,
    -0x1.505d1c91c2829p-60,
    0x1.e6084241a54dbp-58,
    -0x1.029d8a409d10dp-58,
    -0x1.db1bd7f783da4p-58,
    0x1.8b1d007087382p-59,
    -0x1.3ca6af5576e71p-60,
    -0x1.466ab28e98137p-58,
    -0x1.9690ce636e20ap-60,
    0x1.fb6a2bb7bbd85p-58,
    0x1.de049ffdab7b2p-58,
    0x1.74b97202ee6e0p-58,
    -0x1.599a754a02011p-61,
    0x1.b3fac0d9a308ap-58,
    -0x1.307117f313841p-58,
    -0x1.ca0d2ef8bcdd6p-59,
    -0x1.8b01d2579bae3p-58,
    0x1.dbf280a575d1fp-60,
    0x1.f01f827bdb5cbp-60,
    -0x1.c4bd92ed9a078p-59,
    0x1.5f4c8f628d497p-60,
    0x1.83b7326fdf480p-59,
    0x1.3bc40bc09bc48p-59,
    0x1.d3f5af72cdb95p-59,
    0x1.107a7846a19cdp-59,
    0x1.c8a6d181b422fp-64,
    -0x1.c65b7fc059127p-60,
    0x1.8db8223016fb8p-60,
    0x1.d84893e367d69p-61,
    0x1.257b4f87990ddp-61,
    0x1.1ac84c0953b8cp-61,
    0x1.2aef7057c9265p-60,
    0x1.f1b2036b2bf43p-70,
    -0x1.09f526dffbf6fp-62,
    -0x1.11ba6429f6db8p-64,
    -0x1.a9315a248d075p-61,
    -0x1.bf85dcbd8a866p-62,
    0x1.fda6e4e2be369p-63,
    0x0.0000000000000p+0,
};
/* ---- End of the written constants ---- */

/* ---- Bits and small helpers ---- */

static inline uint32_t vondrel_em_float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

static inline float vondrel_em_bits_float(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

static inline uint64_t vondrel_em_double_bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

static inline double vondrel_em_bits_double(uint64_t u) {
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

#define VONDREL_EM_INFINITY_BITS 0x7f800000u
#define VONDREL_EM_INVALID_BITS 0x7fc00000u /* the NaN of an invalid power */

static inline float vondrel_em_quiet(float nan) {
  return vondrel_em_bits_float(vondrel_em_float_bits(nan) | 0x00400000u);
}

/* 2^m for -1022 <= m <= 1023. */
static inline double vondrel_em_power_of_two(int32_t m) {
  return vondrel_em_bits_double((uint64_t)(m + 1023) << 52);
}

/* Adding 1.5 * 2^52 to a double z with |z| < 2^51 rounds it to an integer k, ties to even, which
   the low bits of the sum hold: they are 2^51 + k. Adding 1.5 * 2^45 rounds z to a multiple
   k/128 of 2^-7 the same way. */
#define VONDREL_EM_INTEGER_SHIFT 0x1.8p52
#define VONDREL_EM_STEP_SHIFT 0x1.8p45

/* 2^(k/128) for the k whose shifted sum has the bits `shifted` (|k| < 2^15, the result a normal
   double): the table's entry for j = k mod 128 with (k - j)/128 added to its exponent. The low
   bits being 2^51 + k, shifting them up by 45 gives k * 2^45 modulo 2^64, and the table holds its
   entries less j * 2^45. */
static inline double vondrel_em_exp2_step(uint64_t shifted) {
  return vondrel_em_bits_double(vondrel_em_exp2_step_bits[shifted & 127u] + (shifted << 45));
}

/* Whether every value within `tolerance` units in the last place of p rounds to the same float as
   p: p positive, from the smallest normal float to 2^128. A double keeps 29 bits below a float's
   last; the midpoints between floats are where those bits are 1 followed by 28 zeros (the one
   between the largest float and 2^128, where rounding goes to +Inf, too). */
static inline int vondrel_em_rounds_safely(double p, uint32_t tolerance) {
  const uint32_t low = (uint32_t)vondrel_em_double_bits(p) & 0x1fffffffu;
  return low - (0x10000000u - tolerance) > 2u * tolerance;
}

/* ---- Double-double arithmetic: a value as hi + lo with |lo| <= ulp(hi)/2 ---- */

typedef struct {
  double hi;
  double lo;
} vondrel_em_dd;

static inline vondrel_em_dd vondrel_em_dd_of(double hi, double lo) {
  vondrel_em_dd r;
  r.hi = hi;
  r.lo = lo;
  return r;
}

/* a + b exactly (Knuth). */
static inline vondrel_em_dd vondrel_em_two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return vondrel_em_dd_of(s, e);
}

/* a + b exactly, for |a| >= |b| or a = 0 (Dekker). */
static inline vondrel_em_dd vondrel_em_fast_two_sum(double a, double b) {
  const double s = a + b;
  const double e = b - (s - a);
  return vondrel_em_dd_of(s, e);
}

/* a as hi + lo with 26 significant bits in each (Veltkamp). */
static inline vondrel_em_dd vondrel_em_split(double a) {
  const double c = 134217729.0 * a; /* 2^27 + 1 */
  const double hi = c - (c - a);
  return vondrel_em_dd_of(hi, a - hi);
}

/* a * b exactly, without a fused multiply-add (Dekker). */
static inline vondrel_em_dd vondrel_em_two_prod(double a, double b) {
  const double p = a * b;
  const vondrel_em_dd x = vondrel_em_split(a);
  const vondrel_em_dd y = vondrel_em_split(b);
  const double hh = x.hi * y.hi;
  const double hl = x.hi * y.lo;
  const double lh = x.lo * y.hi;
  const double ll = x.lo * y.lo;
  const double e = (((hh - p) + hl) + lh) + ll;
  return vondrel_em_dd_of(p, e);
}

static inline vondrel_em_dd vondrel_em_dd_add(vondrel_em_dd a, vondrel_em_dd b) {
  vondrel_em_dd s = vondrel_em_two_sum(a.hi, b.hi);
  const vondrel_em_dd t = vondrel_em_two_sum(a.lo, b.lo);
  s = vondrel_em_fast_two_sum(s.hi, s.lo + t.hi);
  return vondrel_em_fast_two_sum(s.hi, s.lo + t.lo);
}

static inline vondrel_em_dd vondrel_em_dd_mul(vondrel_em_dd a, vondrel_em_dd b) {
  const vondrel_em_dd p = vondrel_em_two_prod(a.hi, b.hi);
  const double cross1 = a.hi * b.lo;
  const double cross2 = a.lo * b.hi;
  return vondrel_em_fast_two_sum(p.hi, p.lo + (cross1 + cross2));
}

static inline vondrel_em_dd vondrel_em_dd_mul_d(vondrel_em_dd a, double b) {
  const vondrel_em_dd p = vondrel_em_two_prod(a.hi, b);
  const double cross = a.lo * b;
  return vondrel_em_fast_two_sum(p.hi, p.lo + cross);
}

/* The float nearest to hi + lo, ties to even, with one rounding: the sum is first rounded to odd
   in double precision (the double below or above it whose last bit is 1, unless it is a double),
   which keeps the information of what lies beyond; rounding that to float then rounds the exact
   sum (Boldo and Melquiond: 53 bits are at least 24 + 2). */
static inline float vondrel_em_round_dd(double hi, double lo) {
  const vondrel_em_dd s = vondrel_em_two_sum(hi, lo);
  uint64_t u = vondrel_em_double_bits(s.hi);
  if (s.lo != 0.0 && (u & 1u) == 0u) {
    if ((s.lo > 0.0) == (s.hi > 0.0)) {
      u += 1u;
    } else {
      u -= 1u;
    }
  }
  return (float)vondrel_em_bits_double(u);
}

/* e^r for |r| <= 0.0028: Taylor to degree 10 (the remainder is below 2^-118 of the result),
   Horner's scheme in double-double. */
static inline vondrel_em_dd vondrel_em_exp_small_dd(vondrel_em_dd r) {
  vondrel_em_dd acc = vondrel_em_dd_of(vondrel_em_inv_factorial[20], vondrel_em_inv_factorial[21]);
  int n;
  for (n = 9; n >= 0; --n) {
    acc = vondrel_em_dd_add(vondrel_em_dd_mul(acc, r),
                            vondrel_em_dd_of(vondrel_em_inv_factorial[2 * n], vondrel_em_inv_factorial[2 * n + 1]));
  }
  return acc;
}

/* 2^(k/128) * p for the integer k (|k| < 2^15, the result a normal double), p near 1. */
static inline vondrel_em_dd vondrel_em_scale_dd(double kd, vondrel_em_dd p) {
  const int32_t k = (int32_t)kd;
  const uint32_t j = (uint32_t)k & 127u;
  const double scale = vondrel_em_power_of_two((k - (int32_t)j) / 128);
  const vondrel_em_dd y = vondrel_em_dd_mul(vondrel_em_dd_of(vondrel_em_exp2_hi[j], vondrel_em_exp2_lo[j]), p);
  return vondrel_em_dd_of(y.hi * scale, y.lo * scale);
}

/* The float nearest to a value known to lie within err of y.hi + y.lo, or `fallback` (so far
   unsure) when a rounding boundary lies within err. *settled tells which. */
static inline float vondrel_em_round_within(vondrel_em_dd y, double err, int* settled) {
  const float below = vondrel_em_round_dd(y.hi, y.lo - err);
  const float above = vondrel_em_round_dd(y.hi, y.lo + err);
  *settled = below == above;
  return below;
}

/* ---- exp ---- */

/* The error bounds of the evaluations. The fast result is the table's 2^(j/128) (half an ulp)
   times e^r to degree 4 (its remainder below 2^-49.5), where r = x - k ln2/128 with ln2/128 as
   one double (k times its error below 2^-48) and the product k ln2/128 rounded (below 2^-47 for
   |k ln2/128| < 128; the difference is exact), the polynomial within about an ulp, and one
   rounding of the product: under 2^-46.2 of it, under 111 units in its last place (95 seen on
   10^6 random arguments). The rare path tests the same result with a relative bound that also
   covers the roundings of y - err and y + err (each moves an end of the interval by at most
   2^-53 of y towards y). The accurate one is below 2^-103 (2^-104 seen). */
#define VONDREL_EM_EXP_FAST_TOLERANCE 512u
#define VONDREL_EM_EXP_FAST_ERROR 0x1p-45
#define VONDREL_EM_EXP_ACCURATE_ERROR 0x1p-100

/* Below this |x| e^x is a normal float: the fast path's range. */
#define VONDREL_EM_EXP_FAST_LIMIT_BITS 0x42ae0000u /* 87 */
/* The first x where e^x rounds to +Inf (the float above ln(2^128 (1 - 2^-25))), and a point below
   which it rounds to +0 (e^-104 < 2^-150). */
#define VONDREL_EM_EXP_OVERFLOW_BITS 0x42b17218u /* 88.72283935546875 */
#define VONDREL_EM_EXP_UNDERFLOW (-104.0f)

/* x * 128/ln2 plus VONDREL_EM_INTEGER_SHIFT: k, the nearest integer to x * 128/ln2, in its low
   bits; less the shift, k as a double. */
static inline double vondrel_em_exp_shifted(double x) {
  return x * VONDREL_EM_INV_LN2_128 + VONDREL_EM_INTEGER_SHIFT;
}

/* e^x for -104 <= x < 88.73 in double precision, given the shifted k of vondrel_em_exp_shifted:
   2^(k/128) * e^r with r = x - k ln2/128, |r| <= ln2/256 + 2^-46. */
static inline double vondrel_em_exp_fast(double x, double shifted) {
  const double kd = shifted - VONDREL_EM_INTEGER_SHIFT;
  const double r = x - kd * VONDREL_EM_LN2_128;
  const double r2 = r * r;
  const double high = (0.5 + r * VONDREL_EM_EXP_3) + r2 * VONDREL_EM_EXP_4;
  const double p = 1.0 + (r + r2 * high);
  return vondrel_em_exp2_step(vondrel_em_double_bits(shifted)) * p;
}

/* e^x in double-double for x as above: r to 2^-120 (two more 38-bit parts of ln2/128, the second
   product exact too, the difference formed exactly), e^r to degree 10, 2^(k/128) as a pair. */
static inline vondrel_em_dd vondrel_em_exp_accurate_dd(double x, double shifted) {
  const double kd = shifted - VONDREL_EM_INTEGER_SHIFT;
  vondrel_em_dd r = vondrel_em_two_sum(x - kd * VONDREL_EM_LN2_128_1, -(kd * VONDREL_EM_LN2_128_2));
  r = vondrel_em_fast_two_sum(r.hi, r.lo - kd * VONDREL_EM_LN2_128_3);
  return vondrel_em_scale_dd(kd, vondrel_em_exp_small_dd(r));
}

/* e^x for every x the fast path leaves: NaN, the infinities, results beyond the normal floats,
   and the few whose fast result lies near a midpoint, which go to the accurate evaluation. There
   every float x settles (the exhaustive check of tools/exact_math finds no x whose interval holds
   a rounding boundary); the float nearest to the pair would be the answer otherwise. */
VONDREL_EM_RARE float vondrel_em_exp_rare(float x) {
  const uint32_t ax = vondrel_em_float_bits(x) & 0x7fffffffu;
  double xd;
  double shifted;
  double y;
  double err;
  float below;
  float above;
  vondrel_em_dd accurate;
  int settled;
  if (ax >= VONDREL_EM_EXP_OVERFLOW_BITS) {
    if (ax > VONDREL_EM_INFINITY_BITS) return vondrel_em_quiet(x);
    if (x > 0.0f) return vondrel_em_bits_float(VONDREL_EM_INFINITY_BITS);
    if (x < VONDREL_EM_EXP_UNDERFLOW) return 0.0f;
  }
  xd = (double)x;
  shifted = vondrel_em_exp_shifted(xd);
  y = vondrel_em_exp_fast(xd, shifted);
  err = y * VONDREL_EM_EXP_FAST_ERROR;
  below = (float)(y - err);
  above = (float)(y + err);
  if (below == above) return below;
  accurate = vondrel_em_exp_accurate_dd(xd, shifted);
  below = vondrel_em_round_within(accurate, accurate.hi * VONDREL_EM_EXP_ACCURATE_ERROR, &settled);
  if (settled) return below;
  return vondrel_em_round_dd(accurate.hi, accurate.lo);
}

static inline float vondrel_expf(float x) {
  if (VONDREL_EM_LIKELY((vondrel_em_float_bits(x) & 0x7fffffffu) < VONDREL_EM_EXP_FAST_LIMIT_BITS)) {
    const double xd = (double)x;
    const double y = vondrel_em_exp_fast(xd, vondrel_em_exp_shifted(xd));
    if (VONDREL_EM_LIKELY(vondrel_em_rounds_safely(y, VONDREL_EM_EXP_FAST_TOLERANCE))) return (float)y;
  }
  return vondrel_em_exp_rare(x);
}

/* ---- power ---- */

/* t^b = 2^y with y = b log2 t. The error bounds, relative to the result: the relative error of y
   times |y| counts ln2 times, that of 2^y once. The fast log2 t is within 2^-47.4 of its value
   (its polynomial's remainder below 2^-47.6 and four roundings), and y one rounding more; the
   fast 2^y within 2^-38.6 (the polynomial's remainder below 2^-38.7). So the fast result, for
   |y| < 125, is within 2^-38.3 of it, under 2^14.7 units in its last place (19,881 seen on
   2 * 10^6 random arguments); the rare path's bound covers |y| < 151 and the roundings of its
   interval's ends. The accurate result is within |y| 2^-104 + 2^-103 (|y| 2^-105 and 2^-104
   seen). */
#define VONDREL_EM_POW_FAST_TOLERANCE 65536u
#define VONDREL_EM_POW_FAST_ERROR 0x1p-37
#define VONDREL_EM_POW_ACCURATE_ERROR 0x1p-100
#define VONDREL_EM_POW_ACCURATE_ERROR_PER_Y 0x1p-101

/* Below this |y| (as computed) t^b is a normal float: the fast path's range. Beyond the other two
   it rounds to +Inf or +0 whatever the error. */
#define VONDREL_EM_POW_FAST_LIMIT_BITS 0x405f400000000000ull /* 125 */
#define VONDREL_EM_POW_OVERFLOW 129.0
#define VONDREL_EM_POW_UNDERFLOW (-151.0)

/* The reduction of log2 t for a positive finite t: t = 2^e * z with z in [1, 2); i the nearest of
   the points 1 + i/256 to z; u = z * (1/(1 + i/256) to 29 bits) - 1, exact (a 24-bit and a
   29-bit factor, and a product within 2^-9 of 1), |u| < 2^-9 + 2^-28. log2 t is then
   e' + L_i + log2(1 + u), with e' = e (e + 1 from i = 107 on, z above the square root of 2 taken
   as half of 2z) and L_i from the table, so that t near 1 from either side has e' = 0 and
   L_i = 0. */
typedef struct {
  double exponent; /* e' */
  uint32_t i;
  double u;
} vondrel_em_log2_reduction;

/* The reduction of the positive normal float with bits ix, times 2^adjust. Adding 0x4ac000 to the
   bits carries into the exponent exactly from i = 107 on (the fractions from 106.5/256 up). */
static inline vondrel_em_log2_reduction vondrel_em_log2_reduce_bits(uint32_t ix, int32_t adjust) {
  vondrel_em_log2_reduction red;
  const uint32_t frac = ix & 0x7fffffu;
  red.i = (frac + 0x4000u) >> 15;
  red.exponent = (double)((int32_t)((ix + 0x4ac000u) >> 23) - 127 + adjust);
  red.u = vondrel_em_bits_double(((uint64_t)frac << 29) | 0x3ff0000000000000ull) * vondrel_em_log2_inverse[red.i] - 1.0;
  return red;
}

/* The reduction of a positive finite float, normal or subnormal (scaled up exactly first). */
static inline vondrel_em_log2_reduction vondrel_em_log2_reduce(float t) {
  const uint32_t ix = vondrel_em_float_bits(t);
  if (ix < 0x00800000u) return vondrel_em_log2_reduce_bits(vondrel_em_float_bits(t * 0x1p23f), -23);
  return vondrel_em_log2_reduce_bits(ix, 0);
}

/* log2 t in double precision: log2(1 + u) as u times the Taylor series of log(1 + u)/u to
   degree 4, over ln2. */
static inline double vondrel_em_log2_fast(vondrel_em_log2_reduction red) {
  const double u = red.u;
  const double u2 = u * u;
  const double q = (VONDREL_EM_LOG2_0 + u * VONDREL_EM_LOG2_1) +
                   u2 * ((VONDREL_EM_LOG2_2 + u * VONDREL_EM_LOG2_3) + u2 * VONDREL_EM_LOG2_4);
  return (red.exponent + vondrel_em_log2_hi[red.i]) + u * q;
}

/* 2^y in double precision for VONDREL_EM_POW_UNDERFLOW < y < VONDREL_EM_POW_OVERFLOW:
   2^(k/128) * 2^r with k/128 the nearest multiple of 2^-7 to y and r = y - k/128 (exact), 2^r to
   degree 3. */
static inline double vondrel_em_exp2_fast(double y) {
  const double shifted = y + VONDREL_EM_STEP_SHIFT;
  const double r = y - (shifted - VONDREL_EM_STEP_SHIFT);
  const double p = 1.0 + (r * VONDREL_EM_EXP2_1 + (r * r) * (VONDREL_EM_EXP2_2 + r * VONDREL_EM_EXP2_3));
  return vondrel_em_exp2_step(vondrel_em_double_bits(shifted)) * p;
}

/* log2 t in double-double: log(1 + u) by its Taylor series to degree 13 (remainder below 2^-127
   of it) in Horner's scheme, times 1/ln2, plus e' and L_i. */
static inline vondrel_em_dd vondrel_em_log2_accurate_dd(vondrel_em_log2_reduction red) {
  vondrel_em_dd s = vondrel_em_dd_of(vondrel_em_log1p_coefficient[24], vondrel_em_log1p_coefficient[25]);
  vondrel_em_dd a;
  int n;
  for (n = 11; n >= 0; --n) {
    s = vondrel_em_dd_add(vondrel_em_dd_mul_d(s, red.u),
                          vondrel_em_dd_of(vondrel_em_log1p_coefficient[2 * n], vondrel_em_log1p_coefficient[2 * n + 1]));
  }
  s = vondrel_em_dd_mul_d(s, red.u);
  s = vondrel_em_dd_mul(s, vondrel_em_dd_of(VONDREL_EM_INV_LN2_HI, VONDREL_EM_INV_LN2_LO));
  a = vondrel_em_two_sum(red.exponent, vondrel_em_log2_hi[red.i]);
  a = vondrel_em_fast_two_sum(a.hi, a.lo + vondrel_em_log2_lo[red.i]);
  return vondrel_em_dd_add(a, s);
}

/* 2^y in double-double for y as in vondrel_em_exp2_fast: r = y - k/128 exactly as a pair, times
   ln2, e^r to degree 10, 2^(k/128) as a pair. */
static inline vondrel_em_dd vondrel_em_exp2_accurate_dd(vondrel_em_dd y) {
  const double kd = ((y.hi + VONDREL_EM_STEP_SHIFT) - VONDREL_EM_STEP_SHIFT) * 128.0;
  vondrel_em_dd r = vondrel_em_two_sum(y.hi - kd * 0x1p-7, y.lo);
  r = vondrel_em_dd_mul(r, vondrel_em_dd_of(VONDREL_EM_LN2_HI, VONDREL_EM_LN2_LO));
  return vondrel_em_scale_dd(kd, vondrel_em_exp_small_dd(r));
}

/* The integer square root of v < 2^26, digit by digit. */
static inline uint32_t vondrel_em_isqrt(uint32_t v) {
  uint32_t root = 0u;
  uint32_t bit = 1u << 26;
  while (bit > v) bit >>= 2;
  while (bit != 0u) {
    if (v >= root + bit) {
      v -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

/* Whether t^b is exactly m, for t > 0 finite, b finite non-zero and m a positive normal double
   (a midpoint between two floats). With t = T 2^e and m = M 2^h, T and M odd: for T = 1, t^b is
   2^(e b), so M = 1 and e b = h. Otherwise T^b must be an odd integer below 2^26, which needs
   b = n/2^k > 0 with n odd, T a perfect 2^k-th power R^(2^k) and e a multiple of 2^k; then
   t^b = R^n 2^(e n/2^k). As R >= 3 and R^n <= M < 2^26, n <= 16 and k <= 4. */
static inline int vondrel_em_pow_is_exactly(float t, float b, double m) {
  const uint64_t mb = vondrel_em_double_bits(m);
  uint64_t mm = (mb & 0xfffffffffffffull) | 0x10000000000000ull;
  int32_t mh = (int32_t)(mb >> 52) - 1075;
  const uint32_t tb = vondrel_em_float_bits(t);
  uint32_t tm = tb & 0x7fffffu;
  int32_t te = -149;
  double b16;
  int32_t n;
  int32_t k = 4;
  int32_t c;
  uint64_t power = 1u;
  while ((mm & 1u) == 0u) {
    mm >>= 1;
    ++mh;
  }
  if (tb >= 0x00800000u) {
    tm |= 0x800000u;
    te = (int32_t)(tb >> 23) - 150;
  }
  while ((tm & 1u) == 0u) {
    tm >>= 1;
    ++te;
  }
  if (tm == 1u) return mm == 1u && (double)te * (double)b == (double)mh;
  if (!(b > 0.0f && b <= 16.0f)) return 0;
  b16 = (double)b * 16.0;
  n = (int32_t)b16;
  if ((double)n != b16) return 0;
  while (k > 0 && (n & 1) == 0) {
    n /= 2;
    --k;
  }
  for (; k > 0; --k) {
    const uint32_t s = vondrel_em_isqrt(tm);
    if (s * s != tm || te % 2 != 0) return 0;
    tm = s;
    te /= 2;
  }
  for (c = 0; c < n; ++c) {
    if (power > mm / tm) return 0;
    power *= tm;
  }
  return power == mm && (int64_t)te * n == (int64_t)mh;
}

/* t^b from the accurate evaluation, for t > 0 finite and b finite non-zero with y between the
   overflow and underflow bounds. When even its interval holds a rounding boundary, t^b may be
   exactly the midpoint between the two floats (never the one between the largest float and +Inf,
   2^128 - 2^103, which is no power of a float); that rounds to the one whose last bit is 0. */
static inline float vondrel_em_pow_accurate(float t, float b) {
  const vondrel_em_dd y = vondrel_em_dd_mul_d(vondrel_em_log2_accurate_dd(vondrel_em_log2_reduce(t)), (double)b);
  const vondrel_em_dd p = vondrel_em_exp2_accurate_dd(y);
  const double size = y.hi < 0.0 ? -y.hi : y.hi;
  const double err = p.hi * (VONDREL_EM_POW_ACCURATE_ERROR + size * VONDREL_EM_POW_ACCURATE_ERROR_PER_Y);
  const float below = vondrel_em_round_dd(p.hi, p.lo - err);
  const float above = vondrel_em_round_dd(p.hi, p.lo + err);
  if (below == above) return below;
  if (vondrel_em_float_bits(above) != VONDREL_EM_INFINITY_BITS &&
      vondrel_em_pow_is_exactly(t, b, ((double)below + (double)above) * 0.5)) {
    return (vondrel_em_float_bits(below) & 1u) == 0u ? below : above;
  }
  return vondrel_em_round_dd(p.hi, p.lo);
}

/* 0 when the finite non-zero b is not an integer, 1 when it is odd, 2 when even. */
static inline int vondrel_em_integer_kind(float b) {
  const uint32_t ab = vondrel_em_float_bits(b) & 0x7fffffffu;
  int32_t e;
  if (ab >= 0x4b800000u) return 2; /* |b| >= 2^24 */
  if (ab < 0x3f800000u) return 0;  /* |b| < 1 */
  e = (int32_t)(ab >> 23) - 127;   /* 0 ... 23 */
  if ((ab & (0x7fffffu >> e)) != 0u) return 0;
  return ((ab >> (23 - e)) & 1u) != 0u ? 1 : 2;
}

VONDREL_EM_RARE float vondrel_em_pow_special(float t, float b);

/* t^b for t > 0 finite (normal or subnormal) and any b, when the fast path does not settle it:
   a b that is 0, infinite or NaN, a subnormal t, a result beyond the normal floats, or a fast
   result near a midpoint. */
VONDREL_EM_RARE float vondrel_em_pow_rare(float t, float b) {
  double y;
  double p;
  double err;
  float below;
  float above;
  if ((vondrel_em_float_bits(b) & 0x7fffffffu) - 1u >= 0x7f7fffffu) return vondrel_em_pow_special(t, b);
  y = (double)b * vondrel_em_log2_fast(vondrel_em_log2_reduce(t));
  if (y >= VONDREL_EM_POW_OVERFLOW) return vondrel_em_bits_float(VONDREL_EM_INFINITY_BITS);
  if (y <= VONDREL_EM_POW_UNDERFLOW) return 0.0f;
  p = vondrel_em_exp2_fast(y);
  err = p * VONDREL_EM_POW_FAST_ERROR;
  below = (float)(p - err);
  above = (float)(p + err);
  if (below == above) return below;
  return vondrel_em_pow_accurate(t, b);
}

/* Every argument pair but a positive t with a finite non-zero b, and those with a subnormal t. */
VONDREL_EM_RARE float vondrel_em_pow_special(float t, float b) {
  const uint32_t tb = vondrel_em_float_bits(t);
  const uint32_t bb = vondrel_em_float_bits(b);
  const uint32_t at = tb & 0x7fffffffu;
  const uint32_t ab = bb & 0x7fffffffu;
  const int negative = (tb >> 31) != 0u;
  const float infinity = vondrel_em_bits_float(VONDREL_EM_INFINITY_BITS);
  int odd;
  float r;
  if (ab == 0u || tb == 0x3f800000u) return 1.0f;
  if (at > VONDREL_EM_INFINITY_BITS) return vondrel_em_quiet(t);
  if (ab > VONDREL_EM_INFINITY_BITS) return vondrel_em_quiet(b);
  if (ab == VONDREL_EM_INFINITY_BITS) {
    if (at == 0x3f800000u) return 1.0f; /* t = -1 */
    return (at > 0x3f800000u) == (b > 0.0f) ? infinity : 0.0f;
  }
  odd = negative && vondrel_em_integer_kind(b) == 1;
  if (at == 0u) {
    if (b < 0.0f) return odd ? -infinity : infinity;
    return odd ? -0.0f : 0.0f;
  }
  if (at == VONDREL_EM_INFINITY_BITS) {
    if (b < 0.0f) return odd ? -0.0f : 0.0f;
    return odd ? -infinity : infinity;
  }
  if (!negative) return vondrel_em_pow_rare(t, b); /* subnormal t */
  if (vondrel_em_integer_kind(b) == 0) return vondrel_em_bits_float(VONDREL_EM_INVALID_BITS);
  r = vondrel_em_pow_rare(-t, b);
  return odd ? -r : r;
}

/* t^b for the bits tb of a positive normal t and any b: b = 0 gives y = 0 and 1; an infinite or
   NaN b gives a y beyond the fast range, as do results beyond the normal floats. */
static inline float vondrel_em_pow_normal(uint32_t tb, float b) {
  const double y = (double)b * vondrel_em_log2_fast(vondrel_em_log2_reduce_bits(tb, 0));
  if (VONDREL_EM_LIKELY((vondrel_em_double_bits(y) & 0x7fffffffffffffffull) < VONDREL_EM_POW_FAST_LIMIT_BITS)) {
    const double p = vondrel_em_exp2_fast(y);
    if (VONDREL_EM_LIKELY(vondrel_em_rounds_safely(p, VONDREL_EM_POW_FAST_TOLERANCE))) return (float)p;
  }
  return vondrel_em_pow_rare(vondrel_em_bits_float(tb), b);
}

static inline float vondrel_powf(float t, float b) {
  const uint32_t tb = vondrel_em_float_bits(t);
  if (VONDREL_EM_LIKELY(tb - 0x00800000u < 0x7f000000u)) return vondrel_em_pow_normal(tb, b);
  return vondrel_em_pow_special(t, b);
}

#endif /* VONDREL_NUMERICS_EXACT_MATH_H */
