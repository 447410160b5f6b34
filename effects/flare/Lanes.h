#pragma once
// The flare's eight-pixel paths (AVX2 where present, never fused multiply-adds, as the one-pixel
// paths are built): each lane does the one-pixel path's single-precision operations in its order,
// so the pixels keep their bits. Two library calls are made without the library where that gives
// its bits:
//   - hypotf(x, y) is the correctly rounded |(x, y)|; for finite x, y the square root of the
//     double sum of their exact squares, rounded once to float, is that (a double square of a float
//     is exact, and a float's hypot cannot fall so near a midpoint of floats that the double's two
//     roundings move it across); lanes with an operand not finite call the library;
//   - cosf(d) for |d| <= 2^-6 (the soft edge of a polygon of 202 sides or more: |d| <= b / 2) is
//     the nearest float to cos d = 1 - h: h = d^2 (1/2 - d^2 / 24) in float is within 2.2e-11 of
//     the exact 1 - cos d there (its three roundings, the d^6 term left out), so where 1 - (h +
//     2^-34) and 1 - (h - 2^-34), each rounded once, are one float, that float is the cosine; where
//     they are not (about one lane in 500 of the soft edges) or |d| is larger, the lane calls the
//     library; tests/RowPaths_test.cpp holds both against the library (the cosine for every float
//     of the range).
#include <immintrin.h>

#include <cmath>

#include "core/Export.h"
#include "effects/flare/FlareElement.h"

namespace fxx::flare {

// Whether the eight-pixel paths run: the processor has AVX2 and setLanes has not turned them off.
FXX_EXPORT bool lanesOn();
// Turns the eight-pixel paths on or off (on by default; tests compare the two); gives the former setting.
FXX_EXPORT bool setLanes(bool lanes);

// GCC would fuse a lane's products and sums into multiply-adds, which the one-pixel paths do not
// take. Clang has no optimize attribute, and fuses only within one source expression, which the
// intrinsics' separate calls never form.
#if defined(__clang__)
#define FXX_LANES __attribute__((target("avx2")))
#else
#define FXX_LANES __attribute__((target("avx2"), optimize("fp-contract=off")))
#endif

// The lanes of a bit mask (bit l for lane l) as a vector mask.
FXX_LANES inline __m256 laneMask(int bits) {
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(bits), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)), _mm256_setzero_si256()));
}

// maxOf and minOf lane by lane where the pick is defined: the larger (smaller), or the number
// where one is NaN. A tie of zeros of opposite signs, or two NaNs, is left to the one-pixel maxOf
// and minOf (which fix the tie's sign and hand two NaNs to the library): such lanes are marked in
// `odd`, for the caller to make with the one-pixel path.
FXX_LANES inline __m256 pickLanes(__m256 x, __m256 y, __m256 takeX, __m256& odd) {
    __m256 const xNaN = _mm256_cmp_ps(x, x, _CMP_UNORD_Q), yNaN = _mm256_cmp_ps(y, y, _CMP_UNORD_Q);
    __m256 const same = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_castps_si256(y)));
    odd = _mm256_or_ps(odd, _mm256_or_ps(_mm256_and_ps(xNaN, yNaN), _mm256_andnot_ps(same, _mm256_cmp_ps(x, y, _CMP_EQ_OQ))));
    // x where it is the pick, equal to y, or y is NaN.
    __m256 const keep = _mm256_or_ps(_mm256_or_ps(takeX, _mm256_cmp_ps(x, y, _CMP_EQ_OQ)), yNaN);
    return _mm256_blendv_ps(y, x, keep);
}
FXX_LANES inline __m256 maxOfLanes(__m256 x, __m256 y, __m256& odd) {
    return pickLanes(x, y, _mm256_cmp_ps(x, y, _CMP_GT_OQ), odd);
}
FXX_LANES inline __m256 minOfLanes(__m256 x, __m256 y, __m256& odd) {
    return pickLanes(x, y, _mm256_cmp_ps(x, y, _CMP_LT_OQ), odd);
}

// Whether every float of x and y lies in [+0, 2^60): the sign clear, finite, and small enough that
// x + y and x y stay finite. There maxOf and minOf of them, and of x + y - x y, meet no tie of
// zeros of two signs (none of them is -0) and no NaN, so the vector maxima and minima give their
// bits: the larger (smaller), or either of two equal floats, which are then one bit pattern.
FXX_LANES inline bool plainLanes(__m256 x, __m256 y) {
    __m256i const larger = _mm256_max_epu32(_mm256_castps_si256(x), _mm256_castps_si256(y));
    __m256i const below = _mm256_set1_epi32(0x5d7fffff);  // the largest float below 2^60
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_min_epu32(larger, below), larger))) == 0xff;
}

// layPixel over a background, two pixels a vector, for the first pixels of a row (an even count);
// a pair of plain values (plainLanes) takes the vector maxima and minima, a pair with a pick maxOf
// leaves to the library is laid by layPixel. Gives how many it laid.
FXX_LANES inline int layLanes(float const* b, float const* e, bool screen, float* o, int pixels) {
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 2 <= pixels; i += 2) {
        __m256 const E = _mm256_loadu_ps(e + 4 * i), B = _mm256_loadu_ps(b + 4 * i);
        if (plainLanes(E, B)) {
            __m256 const colour =
                screen ? _mm256_max_ps(_mm256_max_ps(E, B), _mm256_sub_ps(_mm256_add_ps(E, B), _mm256_mul_ps(E, B)))
                       : _mm256_add_ps(E, B);
            __m256 const a = _mm256_min_ps(_mm256_max_ps(E, zero), one);
            __m256 const alpha = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(one, a), B));
            _mm256_storeu_ps(o + 4 * i, _mm256_blend_ps(colour, alpha, 0x88));
            continue;
        }
        __m256 odd = zero;
        __m256 const colour = screen ? maxOfLanes(maxOfLanes(E, B, odd), _mm256_sub_ps(_mm256_add_ps(E, B), _mm256_mul_ps(E, B)), odd)
                                     : _mm256_add_ps(E, B);
        __m256 alphaOdd = zero;
        __m256 const a = minOfLanes(maxOfLanes(E, zero, alphaOdd), one, alphaOdd);
        __m256 const alpha = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(one, a), B));
        odd = _mm256_blend_ps(odd, alphaOdd, 0x88);
        if (_mm256_movemask_ps(odd)) {
            for (int k = i; k < i + 2; ++k) {
                float const px[4] = {e[4 * k], e[4 * k + 1], e[4 * k + 2], e[4 * k + 3]};
                layPixel(b + 4 * k, px, screen, o + 4 * k);
            }
            continue;
        }
        _mm256_storeu_ps(o + 4 * i, _mm256_blend_ps(colour, alpha, 0x88));
    }
    return i;
}

// straightenedPremultiplied's pixels, two a vector, for the first pixels of a row (an even count):
// each colour divided by its alpha and multiplied by it again, the alpha kept, all +0 where the
// alpha is below 0.0001 or NaN. Gives how many it made.
FXX_LANES inline int straightenPremultiplyLanes(float const* s, float* o, int pixels) {
    __m256 const least = _mm256_set1_ps(0.0001f);
    int i = 0;
    for (; i + 2 <= pixels; i += 2) {
        __m256 const v = _mm256_loadu_ps(s + 4 * i);
        __m256 const a = _mm256_permute_ps(v, 0xff);  // each pixel's alpha in its four places
        __m256 const made = _mm256_blend_ps(_mm256_mul_ps(_mm256_div_ps(v, a), a), v, 0x88);
        _mm256_storeu_ps(o + 4 * i, _mm256_and_ps(made, _mm256_cmp_ps(a, least, _CMP_GE_OQ)));
    }
    return i;
}

// hypotf(x[l], y) on the lanes of `need` (the others may hold anything).
FXX_LANES inline __m256 hypotLanes(__m256 gx, float gy, int need) {
    __m256d const y2 = _mm256_set1_pd(double(gy) * double(gy));
    __m256d const lo = _mm256_cvtps_pd(_mm256_castps256_ps128(gx));
    __m256d const hi = _mm256_cvtps_pd(_mm256_extractf128_ps(gx, 1));
    __m128 const rlo = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(lo, lo), y2)));
    __m128 const rhi = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(hi, hi), y2)));
    __m256 h = _mm256_insertf128_ps(_mm256_castps128_ps256(rlo), rhi, 1);
    // Lanes with an infinite or NaN operand take the library's rules (an infinity beats a NaN).
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 const big = _mm256_set1_ps(3.4028235e38f);
    int const odd = std::isfinite(gy) ? _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(gx, absMask), big, _CMP_NLE_UQ)) & need
                                      : need;
    if (odd) {
        alignas(32) float x[8], r[8];
        _mm256_store_ps(x, gx);
        _mm256_store_ps(r, h);
        for (int l = 0; l < 8; ++l)
            if (odd >> l & 1) r[l] = std::hypot(x[l], gy);
        h = _mm256_load_ps(r);
    }
    return h;
}

// The nearest float to cos d[l] for |d| <= 2^-6, and in `ok` the lanes where it is known so (see
// the top of the file); other lanes hold anything.
FXX_LANES inline __m256 cosSmall(__m256 d, __m256& ok) {
    __m256 const x2 = _mm256_mul_ps(d, d);
    __m256 const h =
        _mm256_mul_ps(x2, _mm256_sub_ps(_mm256_set1_ps(0.5f), _mm256_mul_ps(x2, _mm256_set1_ps(1.0f / 24.0f))));
    __m256 const one = _mm256_set1_ps(1.0f), margin = _mm256_set1_ps(0x1p-34f);
    __m256 const below = _mm256_sub_ps(one, _mm256_add_ps(h, margin));
    __m256 const above = _mm256_sub_ps(one, _mm256_sub_ps(h, margin));
    ok = _mm256_cmp_ps(below, above, _CMP_EQ_OQ);
    return below;
}

// cosSmall's operations on one float: true with the nearest float to cos d in c where it is known
// so, false where the library is to make it.
FXX_LANES inline bool cosSmallOf(float d, float& c) {
    float const x2 = d * d;
    float const h = x2 * (0.5f - x2 * (1.0f / 24.0f));
    float const below = 1.0f - (h + 0x1p-34f), above = 1.0f - (h - 0x1p-34f);
    c = below;
    return std::fabs(d) <= 0x1p-6f && below == above;
}

// cosf(d[l]) on the lanes of `need`.
FXX_LANES inline __m256 cosLanes(__m256 d, int need) {
    __m256 ok;
    __m256 c = cosSmall(d, ok);
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 const inRange = _mm256_cmp_ps(_mm256_and_ps(d, absMask), _mm256_set1_ps(0x1p-6f), _CMP_LE_OQ);
    int const odd = ~_mm256_movemask_ps(_mm256_and_ps(ok, inRange)) & need;
    if (odd) {
        alignas(32) float a[8], r[8];
        _mm256_store_ps(a, d);
        _mm256_store_ps(r, c);
        for (int l = 0; l < 8; ++l)
            if (odd >> l & 1) r[l] = std::cos(a[l]);
        c = _mm256_load_ps(r);
    }
    return c;
}

// The arc tangent series' factors (-1)^n / (2n + 1), n = 0 ... 12, made once (each the correctly
// rounded quotient, as a division at run time gives it): worked out inside the sum, their scalar
// divisions held up every lane.
struct AtanTerms {
    double v[13];
    constexpr AtanTerms() : v{} {
        for (int n = 0; n < 13; ++n) v[n] = (n % 2 ? -1.0 : 1.0) / double(2 * n + 1);
    }
    constexpr double operator[](int n) const { return v[n]; }
};
inline constexpr AtanTerms kAtanTerms{};

// The quotient's reduced argument of one half of atan2Pair, and whether it was turned by pi / 4:
// z = lo / hi of the smaller magnitude by the larger, or past tan(pi / 8) (lo > 0.41421356 hi,
// where the test's rounding only moves the turn by a hair the series covers)
// (z - 1) / (z + 1) = (lo - hi) / (lo + hi), one division either way; the magnitudes are floats in
// double within a factor of 3 of each other there, so their difference and sum are exact.
// (Functions of their own, not lambdas: a lambda does not take its enclosing function's target.)
FXX_LANES inline __attribute__((always_inline)) __m256d atanReduced(__m256d ay, __m256d ax, __m256d& upper) {
    __m256d const lo = _mm256_min_pd(ay, ax), hi = _mm256_max_pd(ay, ax);
    upper = _mm256_cmp_pd(lo, _mm256_mul_pd(hi, _mm256_set1_pd(0.41421356237309503)), _CMP_GT_OQ);
    __m256d const num = _mm256_blendv_pd(lo, _mm256_sub_pd(lo, hi), upper);
    __m256d const den = _mm256_blendv_pd(hi, _mm256_add_pd(lo, hi), upper);
    return _mm256_div_pd(num, den);
}

// One half's arc tangent from its series sum p, turned back into the octant of (y, x).
FXX_LANES inline __attribute__((always_inline)) __m256d atanTurned(__m256d t, __m256d p, __m256d upper, __m256d ay,
                                                                   __m256d yh, __m256d ax, double x) {
    __m256d const absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d r = _mm256_mul_pd(t, p);
    r = _mm256_blendv_pd(r, _mm256_add_pd(_mm256_set1_pd(0.78539816339744831), r), upper);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(1.5707963267948966), r), _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
    if (x < 0.0) r = _mm256_sub_pd(_mm256_set1_pd(3.1415926535897931), r);
    return _mm256_or_pd(r, _mm256_andnot_pd(absMask, yh));  // the sign of y
}

// atan2(y[l], x) in double for finite, nonzero operands, within 1e-11 of it relative: the
// quotient of the smaller magnitude by the larger, its arc tangent by the series to t^25 (|t| <=
// tan(pi / 8), turned by pi / 4 above it), and the octant's turns. Two vectors at once (the low
// and high halves of eight lanes), their series summed side by side: each sum is a chain of
// products and additions, each step waiting on the last, which one chain alone leaves the
// processor idle through.
FXX_LANES inline __attribute__((always_inline)) void atan2Pair(__m256d const (&y)[2], double x, __m256d (&a)[2]) {
    __m256d const absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d const ax = _mm256_set1_pd(std::fabs(x));
    __m256d const ay0 = _mm256_and_pd(y[0], absMask), ay1 = _mm256_and_pd(y[1], absMask);
    __m256d upper0, upper1;
    __m256d const t0 = atanReduced(ay0, ax, upper0), t1 = atanReduced(ay1, ax, upper1);
    __m256d const s0 = _mm256_mul_pd(t0, t0), s1 = _mm256_mul_pd(t1, t1);
    // The sum of (-1)^n t^2n / (2n + 1) for n <= 12, from the highest term down, the two halves'
    // in registers of their own.
    __m256d p0 = _mm256_set1_pd(kAtanTerms[12]), p1 = p0;
#pragma GCC unroll 12
    for (int n = 11; n >= 0; --n) {
        __m256d const c = _mm256_set1_pd(kAtanTerms[n]);
        p0 = _mm256_add_pd(c, _mm256_mul_pd(s0, p0));
        p1 = _mm256_add_pd(c, _mm256_mul_pd(s1, p1));
    }
    a[0] = atanTurned(t0, p0, upper0, ay0, y[0], ax, x);
    a[1] = atanTurned(t1, p1, upper1, ay1, y[1], ax, x);
}

// The lanes where the soft edge's chain, cos(k b - p) with p = F + angle and k = floor(p / b + 0.5),
// gives one cosine for every float F from e0[l] to e1[l] (a window of one sign, with e0 nearer
// zero or farther than e1 as it may be), that cosine in c; other lanes of c hold anything.
FXX_LANES inline __attribute__((always_inline)) int softCosWindow(__m256 e0, __m256 e1, float angle, float b,
                                                                  float bInverse, __m256& c) {
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 const va = _mm256_set1_ps(angle), vb = _mm256_set1_ps(b), half = _mm256_set1_ps(0.5f);
    __m256 const p0 = _mm256_add_ps(e0, va), p1 = _mm256_add_ps(e1, va);
    // The side k of both ends from a product by 1 / b: it is the chain's floor(p / b + 0.5) at an
    // end p wherever d = k b - p (as the chain rounds it) lies within b / 2 - (|p| + b) 2^-20 of 0,
    // since p / b then stays that far from k +- 1/2 and the quotient's and the sum's roundings move
    // it by less than (|p| / b + 1) 2^-22. Lanes past that margin take the library's chain.
    __m256 const k = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(p0, _mm256_set1_ps(bInverse)), half));
    __m256 const kb = _mm256_mul_ps(k, vb);
    __m256 const d0 = _mm256_sub_ps(kb, p0), d1 = _mm256_sub_ps(kb, p1);
    __m256 const far = _mm256_max_ps(_mm256_and_ps(p0, absMask), _mm256_and_ps(p1, absMask));
    __m256 const margin = _mm256_mul_ps(_mm256_add_ps(far, vb), _mm256_set1_ps(0x1p-20f));
    __m256 const sure = _mm256_min_ps(_mm256_set1_ps(0x1p-6f), _mm256_sub_ps(_mm256_set1_ps(0.5f * b), margin));
    __m256 ok0, ok1;
    __m256 const c0 = cosSmall(d0, ok0), c1 = cosSmall(d1, ok1);
    __m256 const ok = _mm256_and_ps(_mm256_and_ps(ok0, ok1), _mm256_cmp_ps(c0, c1, _CMP_EQ_OQ));
    // One sign of d, neither 0, both within the margin of the side and the range of the series.
    __m256 const zero = _mm256_setzero_ps();
    __m256 const pos = _mm256_and_ps(_mm256_cmp_ps(d0, zero, _CMP_GT_OQ), _mm256_cmp_ps(d1, zero, _CMP_GT_OQ));
    __m256 const neg = _mm256_and_ps(_mm256_cmp_ps(d0, zero, _CMP_LT_OQ), _mm256_cmp_ps(d1, zero, _CMP_LT_OQ));
    __m256 const inRange = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(d0, absMask), sure, _CMP_LE_OQ),
                                         _mm256_cmp_ps(_mm256_and_ps(d1, absMask), sure, _CMP_LE_OQ));
    c = c0;
    return _mm256_movemask_ps(_mm256_and_ps(_mm256_and_ps(ok, inRange), _mm256_or_ps(pos, neg)));
}

// The lanes where |gx| lies in [2^-60, 2^60], where the estimates of atan2(gx, gy) hold.
FXX_LANES inline __attribute__((always_inline)) int softCosNormal(__m256 gx) {
    __m256 const agx = _mm256_and_ps(gx, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(agx, _mm256_set1_ps(0x1p-60f), _CMP_GE_OQ),
                                            _mm256_cmp_ps(agx, _mm256_set1_ps(0x1p60f), _CMP_LE_OQ)));
}

// The cosine of the soft edge's angle from the nearest side's normal from `angles`, the double
// estimates of atan2(gx[l], gy) in two halves, each within 1e-11 of it relative; for operands in
// range (gy's magnitude checked by the caller) and lanes of `need`. See softCosLanes.
FXX_LANES inline __attribute__((always_inline)) __m256 softCosOf(__m256d const (&angles)[2], __m256 gx, float gy,
                                                                 float angle, float b, float bInverse, int need) {
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    int const normal = softCosNormal(gx);
    __m128 const lo = _mm256_cvtpd_ps(angles[0]);
    __m128 const hi = _mm256_cvtpd_ps(angles[1]);
    __m256 const near = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    // Three steps either way stay on the same side of 0 where |atan2| >= 2^-20.
    int const wide = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(near, absMask), _mm256_set1_ps(0x1p-20f), _CMP_GE_OQ));
    __m256i const bits = _mm256_castps_si256(near);
    __m256 const e0 = _mm256_castsi256_ps(_mm256_sub_epi32(bits, _mm256_set1_epi32(3)));
    __m256 const e1 = _mm256_castsi256_ps(_mm256_add_epi32(bits, _mm256_set1_epi32(3)));
    __m256 c;
    int const fast = softCosWindow(e0, e1, angle, b, bInverse, c) & normal & wide;
    int const slow = need & ~fast;
    if (slow) {
        alignas(32) float x[8], r[8];
        _mm256_store_ps(x, gx);
        _mm256_store_ps(r, c);
        // The library's arc tangent; its cosine where the float series cannot tell it.
        for (int l = 0; l < 8; ++l)
            if (slow >> l & 1) {
                float const phi = std::atan2(x[l], gy) + angle;
                float const d = std::floor(phi / b + 0.5f) * b - phi;
                if (!cosSmallOf(d, r[l])) r[l] = std::cos(d);
            }
        c = _mm256_load_ps(r);
    }
    return c;
}

// The soft edge's cosine where no estimate of the angle can be made: the library's chain.
FXX_LANES inline __m256 softCosChain(__m256 gx, float gy, float angle, float b, int need) {
    alignas(32) float x[8], r[8] = {};
    _mm256_store_ps(x, gx);
    for (int l = 0; l < 8; ++l)
        if (need >> l & 1) {
            float const phi = std::atan2(x[l], gy) + angle;
            r[l] = std::cos(std::floor(phi / b + 0.5f) * b - phi);
        }
    return _mm256_load_ps(r);
}

// Whether gy lies where the estimates hold (neither zero, tiny, huge nor not finite).
inline bool softCosRow(float gy) {
    float const ay = std::fabs(gy);
    return ay >= 0x1p-60f && ay <= 0x1p60f;
}

// The cosine of the soft edge's angle from the nearest side's normal, lane by lane as
// polygonCoverage makes it: phi = atan2f(gx, gy) + angle, k = floor(phi / b + 0.5),
// cosf(k b - phi). The library's atan2f is within 1 ulp of atan2 (glibc documents 1 ulp on
// x86-64); every float within 3 steps of the nearest float to atan2 in double is taken as what it
// may give, and where all of them give the same k, a difference of one sign and the same cosine
// (the chain is monotone in phi, and cosf in |d| over the range), that cosine is the lane's without
// calling the library. Other lanes, and operands zero, tiny, huge or not finite, take the chain
// with the library's atan2f. bInverse is 1 / b as the caller rounds it once (any value gives the
// chain's bits; one near 1 / b leaves fewer lanes to the library).
FXX_LANES inline __m256 softCosLanes(__m256 gx, float gy, float angle, float b, float bInverse, int need) {
    if (!softCosRow(gy)) return softCosChain(gx, gy, angle, b, need);
    __m256d const halves[2] = {_mm256_cvtps_pd(_mm256_castps256_ps128(gx)), _mm256_cvtps_pd(_mm256_extractf128_ps(gx, 1))};
    __m256d angles[2];
    atan2Pair(halves, double(gy), angles);
    return softCosOf(angles, gx, gy, angle, b, bInverse, need);
}

}  // namespace fxx::flare
