/* The degrees of the standalone host's own membership functions (binarymf, concavemf, cosinemf,
 * discretemf, spikemf; soundness/host_membership.h names them and their parameters), written
 * once in C99 that is also C++: the host evaluates them with these bodies, and a controller that
 * export-c writes copies this text, so that both give the same bits on every platform.
 *
 * Each function takes the point x (not NaN: the caller gives a NaN point a NaN degree) and the
 * term's parameter row p[0 .. n), which the caller has checked (soundness/host_membership.h);
 * a row one longer than the type's parameters ends with the height, else the height is 1.
 * Every formula is single precision with one rounding per operation, in the order written, but
 * cosinemf's cosine, whose fixed polynomials are evaluated in double and rounded to single once.
 * Nothing here calls a library: numerics/exact_math.h, which must be included first, gives
 * spikemf its exponential.
 */
#ifndef VONDREL_NUMERICS_HOST_SHAPES_H
#define VONDREL_NUMERICS_HOST_SHAPES_H

#ifndef VONDREL_NUMERICS_EXACT_MATH_H
#error "numerics/host_shapes.h needs numerics/exact_math.h included before it"
#endif

/* The height of a row of `count` parameters (0 for discretemf's points) that holds n values. */
static inline float vondrel_hs_height(const float *p, size_t n, size_t count)
{
    if (count == 0) {
        return n % 2 == 1 ? p[n - 1] : 1.0f;
    }
    return n == count + 1 ? p[count] : 1.0f;
}

/* |v| with the sign bit cleared. */
static inline float vondrel_hs_abs(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* The quiet NaN 0x7fc00000. */
static inline float vondrel_hs_nan(void)
{
    const uint32_t bits = 0x7fc00000u;
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* binarymf (start, direction): the height on the side of start that direction points to, start
 * itself included; 0 elsewhere, and everywhere when direction equals start. */
static inline float vondrel_hs_binary(float x, const float *p, size_t n)
{
    const float start = p[0], direction = p[1];
    if ((direction > start && x >= start) || (direction < start && x <= start)) {
        return vondrel_hs_height(p, n, 2);
    }
    return 0.0f;
}

/* concavemf (inflection i, end e): rising to the height at e when i <= e, (e - i) / ((e - i) +
 * (e - x)) below e; falling from it when i > e, (i - e) / ((i - e) + (x - e)) above e; the
 * height beyond e; exactly half the height at x = i. */
static inline float vondrel_hs_concave(float x, const float *p, size_t n)
{
    const float i = p[0], e = p[1], height = vondrel_hs_height(p, n, 2);
    float d;
    if (i <= e) {
        if (!(x < e)) {
            return height;
        }
        d = e - i;
        return (d / (d + (e - x))) * height;
    }
    if (!(x > e)) {
        return height;
    }
    d = i - e;
    return (d / (d + (x - e))) * height;
}

/* The Taylor polynomials of cos r and sin r for |r| <= pi/4, in double, by Horner's rule from
 * the highest term: their first left-out terms are below 1e-17, far under the one rounding to
 * single that follows. */
static inline double vondrel_hs_cos_polynomial(double r)
{
    static const double k[8] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                                -1.0 / 720.0,         1.0 / 24.0,        -0.5,             1.0};
    const double z = r * r;
    double c = 1.0 / 20922789888000.0; /* 1/16! */
    int j;
    for (j = 0; j < 8; ++j) {
        c = c * z + k[j];
    }
    return c;
}

static inline double vondrel_hs_sin_polynomial(double r)
{
    static const double k[8] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                                -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
    const double z = r * r;
    double s = 1.0 / 355687428096000.0; /* 1/17! */
    int j;
    for (j = 0; j < 8; ++j) {
        s = s * z + k[j];
    }
    return s * r;
}

/* cos(pi t) rounded once to single precision, with the fixed polynomials above: exactly 1 at
 * even t, 0 at half-odd t and -1 at odd t; NaN for an infinite or NaN t. */
static inline float vondrel_hs_cos_pi(float t)
{
    const double pi = 3.141592653589793;
    double a, c;
    if (!(t - t == 0.0f)) {
        return vondrel_hs_nan();
    }
    a = (double)vondrel_hs_abs(t);
    /* a - 2 floor(a / 2), exactly, in [0, 2): a float from 2^24 up is an even integer. */
    if (a >= 16777216.0) {
        a = 0.0;
    } else {
        a -= 2.0 * (double)(int64_t)(a / 2.0);
    }
    if (a > 1.0) {
        a = 2.0 - a; /* cos(pi (2 - a)) = cos(pi a), a in [0, 1] */
    }
    if (a <= 0.25) {
        c = vondrel_hs_cos_polynomial(pi * a);
    } else if (a < 0.75) {
        c = vondrel_hs_sin_polynomial(pi * (0.5 - a));
    } else {
        c = -vondrel_hs_cos_polynomial(pi * (1.0 - a));
    }
    return (float)c;
}

/* cosinemf (center c, width w): (1 + cos(pi t)) * 0.5 * height with t = (x - c) * (2 / w) inside
 * (c - w/2, c + w/2), 0 from its ends outward; the height at c. */
static inline float vondrel_hs_cosine(float x, const float *p, size_t n)
{
    const float c = p[0], w = p[1];
    const float half = w * 0.5f;
    float t;
    if (x <= c - half || x >= c + half) {
        return 0.0f;
    }
    t = (x - c) * (2.0f / w);
    return ((1.0f + vondrel_hs_cos_pi(t)) * 0.5f) * vondrel_hs_height(p, n, 2);
}

/* spikemf (center c, width w): exp(-|(x - c) * (10 / w)|) * height; the height at c. */
static inline float vondrel_hs_spike(float x, const float *p, size_t n)
{
    const float t = (x - p[0]) * (10.0f / p[1]);
    return vondrel_expf(-vondrel_hs_abs(t)) * vondrel_hs_height(p, n, 2);
}

/* discretemf (x1, y1, ..., xn, yn): y1 up to x1, yn from xn on, the y of the first point at a
 * point's x, and in between the straight line y(k-1) + t * (y(k) - y(k-1)) with t = (x - x(k-1)) /
 * (x(k) - x(k-1)); all times the height. The x values never decrease. */
static inline float vondrel_hs_discrete(float x, const float *p, size_t n)
{
    const size_t points = n / 2;
    const float height = vondrel_hs_height(p, n, 0);
    size_t lo = 0, hi = points - 1, mid;
    float t;
    if (x <= p[0]) {
        return p[1] * height;
    }
    if (x >= p[2 * hi]) {
        return p[2 * hi + 1] * height;
    }
    /* p[2 lo] < x <= p[2 hi] */
    while (hi - lo > 1) {
        mid = lo + (hi - lo) / 2;
        if (p[2 * mid] < x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (p[2 * hi] == x) {
        return p[2 * hi + 1] * height;
    }
    t = (x - p[2 * lo]) / (p[2 * hi] - p[2 * lo]);
    return (p[2 * lo + 1] + t * (p[2 * hi + 1] - p[2 * lo + 1])) * height;
}

#endif /* VONDREL_NUMERICS_HOST_SHAPES_H */
