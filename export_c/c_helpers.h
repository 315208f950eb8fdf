/* The C functions a generated controller may hold, in the order they are emitted: the generator
 * copies the sections its system needs (each with the sections it names after "needs") into
 * NAME.c, with PREFIX_ replaced by the controller's name and an underscore. Every function is
 * static: a controller's functions are its own.
 *
 * Each body computes what the engine computes, one single-precision rounding per operation in
 * the engine's order; constants that depend on parameters alone (a reciprocal 1/(b - a), a
 * doubled square, a negated slope) are formed by the generator with the same operations and
 * passed in. Ordered comparisons are false for a NaN operand; nothing is clamped.
 *
 * The file is C99 and needs <stddef.h>, <stdint.h> and <string.h>, which NAME.c includes. A
 * section starts at a line that reads exactly "/" "* helper NAME needs ... *" "/".
 */

/* helper abs */
/* |v|, the sign bit cleared (also of -0 and of a NaN). */
static float PREFIX_abs(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* helper is_negative_zero */
/* Whether v is -0. */
static int PREFIX_is_negative_zero(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits == 0x80000000u;
}

/* helper min */
/* The minimum ignoring NaN, folded from y: t replaces y when it is smaller, or when y is NaN and
 * t is not. Equal values never replace y (the first of 0 and -0 stays). */
static float PREFIX_min(float y, float t)
{
    return (!(t >= y) && t == t) ? t : y;
}

/* helper max */
/* The maximum ignoring NaN, folded from y, as PREFIX_min. */
static float PREFIX_max(float y, float t)
{
    return (!(t <= y) && t == t) ? t : y;
}

/* helper probor */
/* The probabilistic or of y and t, rounded as (y + t) - (y * t). */
static float PREFIX_probor(float y, float t)
{
    return (y + t) - (y * t);
}

/* helper blocked_sum */
/* The sum of x[0 .. n) in blocks of 1024 terms: each block summed from its first term, left to
 * right, and the block sums added to the first block's in order; 0 for n = 0. */
static float PREFIX_blocked_sum(const float x[], size_t n)
{
    size_t start, k, end;
    float y, t;
    if (n == 0) {
        return 0.0f;
    }
    end = n < 1024 ? n : 1024;
    y = x[0];
    for (k = 1; k < end; ++k) {
        y = y + x[k];
    }
    for (start = end; start < n; start += 1024) {
        end = n - start < 1024 ? n : start + 1024;
        t = x[start];
        for (k = start + 1; k < end; ++k) {
            t = t + x[k];
        }
        y = y + t;
    }
    return y;
}

/* helper trimf */
/* Triangle (a, b, c) with k0 = 1/(b - a), k1 = 1/(c - b): 0 at the feet, 1 at x = b (also when
 * a = b or b = c), 0 for a NaN x. */
static float PREFIX_trimf(float x, float a, float b, float c, float k0, float k1)
{
    float y = 0.0f;
    if (a != b && x > a && x < b) {
        y = k0 * (x - a);
    }
    if (b != c && x > b && x < c) {
        y = k1 * (c - x);
    }
    if (x == b) {
        y = 1.0f;
    }
    return y;
}

/* helper trapmf needs min */
/* Trapezoid (a, b, c, d) with k0 = 1/(b - a), k1 = 1/(d - c): the smaller of the rising and the
 * falling shoulder, a NaN shoulder ignored; 1 on [b, c]. */
static float PREFIX_trapmf(float x, float a, float b, float c, float d, float k0, float k1)
{
    float y1 = x >= b ? 1.0f : 0.0f;
    float y2 = x <= c ? 1.0f : 0.0f;
    if (x < a) {
        y1 = 0.0f;
    }
    if (a != b && x >= a && x < b) {
        y1 = k0 * (x - a);
    }
    if (x > d) {
        y2 = 0.0f;
    }
    if (c != d && x > c && x <= d) {
        y2 = k1 * (d - x);
    }
    return PREFIX_min(y1, y2);
}

/* helper gaussian needs exp */
/* exp(-(u*u) / den) with u = x - c and den = (sigma*sigma)*2: 0 away from c and NaN at c for a
 * zero sigma, exactly 1 at c otherwise. */
static float PREFIX_gaussian(float x, float c, float den)
{
    const float u = x - c;
    return PREFIX_exp(-(u * u) / den);
}

/* helper gbellmf needs pow */
/* Generalised bell (a, b, c) with k0 = 1/a: 1/(power(t, b) + 1) for t = ((x - c)*k0)^2; at
 * x = c (t <= 0) 0.5 for b = 0 and 0 for b < 0. */
static float PREFIX_gbellmf(float x, float b, float c, float k0)
{
    const float u = (x - c) * k0;
    const float t = u * u;
    if (t <= 0.0f && b == 0.0f) {
        return 0.5f;
    }
    if (t <= 0.0f && b < 0.0f) {
        return 0.0f;
    }
    return 1.0f / (PREFIX_pow(t, b) + 1.0f);
}

/* helper sigmoid needs exp */
/* The sigmoid 1/(exp((x - c)*k) + 1) with k = -a: 0.5 everywhere for a zero slope. */
static float PREFIX_sigmoid(float x, float c, float k)
{
    return 1.0f / (PREFIX_exp((x - c) * k) + 1.0f);
}

/* helper smf */
/* Rising S-spline from a to b with m = (b + a)/2, k = 1/(b - a); for a >= b a step to 1 at m. */
static float PREFIX_smf(float x, float a, float b, float m, float k)
{
    float y = 0.0f, t;
    if (a >= b) {
        return x >= m ? 1.0f : 0.0f;
    }
    if (x > a && x <= m) {
        t = k * (x - a);
        y = (t * 2.0f) * t;
    }
    if (x > m && x <= b) {
        t = k * (b - x);
        y = 1.0f - (t * 2.0f) * t;
    }
    if (x >= b) {
        y = 1.0f;
    }
    return y;
}

/* helper zmf */
/* Falling Z-spline from a to b with m = (a + b)/2, k = 1/(a - b) (of the negative difference:
 * the square removes its sign); for a >= b a step, 1 up to m. */
static float PREFIX_zmf(float x, float a, float b, float m, float k)
{
    float y, t;
    if (a >= b) {
        return x <= m ? 1.0f : 0.0f;
    }
    y = x <= a ? 1.0f : 0.0f;
    if (x > a && x <= m) {
        t = k * (x - a);
        y = 1.0f - (t * 2.0f) * t;
    }
    if (x > m && x <= b) {
        t = k * (b - x);
        y = (t * 2.0f) * t;
    }
    if (x >= b) {
        y = 0.0f;
    }
    return y;
}

/* helper gauss2mf needs gaussian */
/* Two-sided Gaussian (sigma1, c1, sigma2, c2) with den1 = (sigma1*sigma1)*2 and den2 likewise:
 * the left flank below c1, the right flank above c2, 1 between. Both flanks are always computed
 * and enter by multiplication, so a NaN flank makes the result NaN even where it is not used. */
static float PREFIX_gauss2mf(float x, float c1, float den1, float c2, float den2)
{
    const float s1 = x <= c1 ? 1.0f : 0.0f;
    const float s2 = x >= c2 ? 1.0f : 0.0f;
    const float y1 = PREFIX_gaussian(x, c1, den1) * s1 + (1.0f - s1);
    const float y2 = PREFIX_gaussian(x, c2, den2) * s2 + (1.0f - s2);
    return y1 * y2;
}

/* helper centroid needs blocked_sum */
/* The centroid (1/A) * P of the n samples: A the blocked sum of mu, P the sum in order from 0 of
 * mu[k] * x[k]. An area of exactly 0 gives `middle`, the middle of the samples, and sets *empty;
 * a NaN area gives NaN. */
static float PREFIX_centroid(const float x[], const float mu[], size_t n, float middle, int *empty)
{
    const float A = PREFIX_blocked_sum(mu, n);
    float P = 0.0f;
    size_t k;
    *empty = A == 0.0f;
    if (*empty) {
        return middle;
    }
    for (k = 0; k < n; ++k) {
        P = P + mu[k] * x[k];
    }
    return (1.0f / A) * P;
}

/* helper bisector needs blocked_sum */
/* The first sample at which the running sum of mu from 0 reaches half the area A (no
 * interpolation); x[0] when none does (A NaN, or rounding keeps the sum below half). An area of
 * exactly 0 gives `middle` and sets *empty. */
static float PREFIX_bisector(const float x[], const float mu[], size_t n, float middle, int *empty)
{
    const float A = PREFIX_blocked_sum(mu, n);
    const float h = A / 2.0f;
    float c = 0.0f;
    size_t k;
    *empty = A == 0.0f;
    if (*empty) {
        return middle;
    }
    for (k = 0; k < n; ++k) {
        c = c + mu[k];
        if (c >= h) {
            return x[k];
        }
    }
    return x[0];
}

/* helper largest needs max */
/* The largest of mu[0 .. n), NaN ignored (mu[0] when all are NaN). */
static float PREFIX_largest(const float mu[], size_t n)
{
    float m = mu[0];
    size_t k;
    for (k = 1; k < n; ++k) {
        m = PREFIX_max(m, mu[k]);
    }
    return m;
}

/* helper mom needs largest */
/* The mean of maximum (1/C) * S: S the sum in order from 0 of the samples where mu equals its
 * maximum (0 added for the others), C their count; NaN when the maximum is NaN. */
static float PREFIX_mom(const float x[], const float mu[], size_t n)
{
    const float m = PREFIX_largest(mu, n);
    float S = 0.0f, C = 0.0f;
    size_t k;
    for (k = 0; k < n; ++k) {
        const int at = mu[k] == m;
        S = S + (at ? x[k] : 0.0f);
        C = at ? C + 1.0f : C;
    }
    return (1.0f / C) * S;
}

/* helper som needs largest abs */
/* Among the samples where mu equals its maximum, the one of smallest magnitude (the first of
 * equal ones), starting from x[start], the sample of largest magnitude. */
static float PREFIX_som(const float x[], const float mu[], size_t n, size_t start)
{
    const float m = PREFIX_largest(mu, n);
    float y = x[start], b = PREFIX_abs(x[start]);
    size_t k;
    for (k = 0; k < n; ++k) {
        if (mu[k] == m && PREFIX_abs(x[k]) < b) {
            b = PREFIX_abs(x[k]);
            y = x[k];
        }
    }
    return y;
}

/* helper lom needs largest abs */
/* Among the samples where mu equals its maximum, the one of largest magnitude (the first of
 * equal ones), starting from x[start], the sample of smallest magnitude. */
static float PREFIX_lom(const float x[], const float mu[], size_t n, size_t start)
{
    const float m = PREFIX_largest(mu, n);
    float y = x[start], b = PREFIX_abs(x[start]);
    size_t k;
    for (k = 0; k < n; ++k) {
        if (mu[k] == m && PREFIX_abs(x[k]) > b) {
            b = PREFIX_abs(x[k]);
            y = x[k];
        }
    }
    return y;
}

/* helper wtaver needs abs */
/* The weighted average on n >= 2 samples: x[0] times the first element of the least-squares
 * right division 1/mu. That element is 1/mu[0] when mu[0] is the first degree of largest
 * magnitude and is not 0 by the rank test (|mu[0]| above `tolerance` times itself; infinite
 * fails), else 0; a NaN degree makes it NaN. */
static float PREFIX_wtaver(const float x[], const float mu[], size_t n, float tolerance)
{
    float best = PREFIX_abs(mu[0]), r = 0.0f;
    size_t k, pivot = 0;
    for (k = 0; k < n; ++k) {
        if (mu[k] != mu[k]) {
            return x[0] * mu[k];
        }
    }
    for (k = 1; k < n; ++k) {
        if (PREFIX_abs(mu[k]) > best) {
            best = PREFIX_abs(mu[k]);
            pivot = k;
        }
    }
    if (pivot == 0 && tolerance * best < best) {
        r = 1.0f / mu[0];
    }
    return x[0] * r;
}
