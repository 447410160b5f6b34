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
//     the nearest float to cos d: the series to d^6 in double is within 1e-15 of it, and where that
//     value lies within 2^-36 of a midpoint between two floats (about one lane in 30,000) or |d| is
//     larger, the lane calls the library; tests/RowPaths_test.cpp holds both against the library
//     (the cosine for every float of the range).
#include <immintrin.h>

#include <cmath>

#include "core/Export.h"

namespace fxx::flare {

// Whether the eight-pixel paths run: the processor has AVX2 and setLanes has not turned them off.
FXX_EXPORT bool lanesOn();
// Turns the eight-pixel paths on or off (on by default; tests compare the two); gives the former setting.
FXX_EXPORT bool setLanes(bool lanes);

#define FXX_LANES __attribute__((target("avx2"), optimize("fp-contract=off")))

// The lanes of a bit mask (bit l for lane l) as a vector mask.
FXX_LANES inline __m256 laneMask(int bits) {
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(bits), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)), _mm256_setzero_si256()));
}

// maxOf lane by lane: the larger, x where they compare equal (zeros of either sign) or y is NaN,
// y where x alone is NaN.
FXX_LANES inline __m256 maxOfLanes(__m256 x, __m256 y) {
    __m256 const takeY = _mm256_or_ps(_mm256_cmp_ps(x, y, _CMP_LT_OQ),
                                      _mm256_andnot_ps(_mm256_cmp_ps(y, y, _CMP_UNORD_Q), _mm256_cmp_ps(x, x, _CMP_UNORD_Q)));
    return _mm256_blendv_ps(x, y, takeY);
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

FXX_LANES inline __m128 cosHalf(__m128 d, __m128& ok) {
    __m256d const x = _mm256_cvtps_pd(d);
    __m256d const x2 = _mm256_mul_pd(x, x);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(1.0 / 24.0), _mm256_mul_pd(x2, _mm256_set1_pd(-1.0 / 720.0)));
    p = _mm256_add_pd(_mm256_set1_pd(-0.5), _mm256_mul_pd(x2, p));
    p = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(x2, p));
    __m256d const eps = _mm256_set1_pd(0x1p-36);
    __m128 const below = _mm256_cvtpd_ps(_mm256_sub_pd(p, eps)), above = _mm256_cvtpd_ps(_mm256_add_pd(p, eps));
    ok = _mm_cmpeq_ps(below, above);
    return _mm256_cvtpd_ps(p);
}

// cosf(d[l]) on the lanes of `need`.
FXX_LANES inline __m256 cosLanes(__m256 d, int need) {
    __m128 okLo, okHi;
    __m128 const lo = cosHalf(_mm256_castps256_ps128(d), okLo);
    __m128 const hi = cosHalf(_mm256_extractf128_ps(d, 1), okHi);
    __m256 c = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    __m256 const ok = _mm256_insertf128_ps(_mm256_castps128_ps256(okLo), okHi, 1);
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

}  // namespace fxx::flare
