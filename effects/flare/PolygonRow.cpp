// The polygon row's sums eight pixels at a time (flare::rowValuesLanes): each pixel adds the same
// polygons in the same order with the same single-precision operations as pixelValues, lane by
// lane, so the bits are the same. Three library calls of the soft edge are made without the library
// where that gives its bits:
//   - hypotf(gx, gy) is the correctly rounded |g|; for finite gx, gy the square root of the double
//     sum of their exact squares, rounded once to float, is that (a double square of a float is
//     exact, and a float's hypot cannot fall so near a midpoint of floats that the double's two
//     roundings move it across); non-finite lanes call the library;
//   - cosf(d) for |d| <= 2^-6 (the soft edge of a polygon of 202 sides or more: |d| <= b / 2) is
//     the nearest float to cos d: the series to d^6 in double is within 1e-15 of it, and where
//     that value lies within 2^-36 of a midpoint between two floats (about one lane in 30,000) or
//     |d| is larger, the lane calls the library; tests/RowPaths_test.cpp holds the bound against
//     the library for every float of the range;
//   - atan2f is called lane by lane, only on lanes inside a soft edge.
// Built for AVX2 without fused multiply-adds (the scalar sums are built without them).
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "effects/flare/PolygonRow.h"

namespace fxx::flare {
namespace {

std::atomic<bool> gLanes{true};

bool haveAvx2() {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#define FXX_LANES __attribute__((target("avx2"), optimize("fp-contract=off")))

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

FXX_LANES void lanes(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int y, int x0,
                     int x1, float* out) {
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 const step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 const half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f),
                 three = _mm256_set1_ps(3.0f), zero = _mm256_setzero_ps();
    __m256 const angle = _mm256_set1_ps(row.angle), b = _mm256_set1_ps(row.b);
    int x = x0;
    for (; x + 8 <= x1; x += 8, out += 32) {
        __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(x)), step);  // exact: |x| < 2^24
        __m256 sum[4] = {zero, zero, zero, zero};
        for (ActivePolygon const& a : active) {
            PolyInfo const& poly = *a.poly;
            __m256 const dx = _mm256_sub_ps(_mm256_set1_ps(poly.pos[0]), fx);
            // A lane is skipped where |dx| > reachX, or g2 > outer2 (NaN compares keep it).
            int const near =
                _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(dx, absMask), _mm256_set1_ps(a.reachX), _CMP_NGT_UQ));
            if (!near) continue;
            __m256 const gx = _mm256_div_ps(dx, _mm256_set1_ps(poly.size[0]));
            __m256 const g2 = _mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_set1_ps(a.gy2));
            int const kept = near & _mm256_movemask_ps(_mm256_cmp_ps(g2, _mm256_set1_ps(a.outer2), _CMP_NGT_UQ));
            if (!kept) continue;
            int const inner = kept & _mm256_movemask_ps(_mm256_cmp_ps(g2, _mm256_set1_ps(a.inner2), _CMP_LT_OQ));
            int const soft = kept & ~inner;
            if (inner) {
                __m256 const mask = _mm256_castsi256_ps(
                    _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32(inner), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                                       _mm256_setzero_si256()));
                for (int c = 0; c < 4; ++c)
                    sum[c] = _mm256_blendv_ps(sum[c], _mm256_add_ps(sum[c], _mm256_set1_ps(poly.color[c])), mask);
            }
            if (!soft) continue;
            // The coverage as polygonCoverage makes it, on the soft lanes.
            alignas(32) float gxs[8], phis[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            _mm256_store_ps(gxs, gx);
            for (int l = 0; l < 8; ++l)
                if (soft >> l & 1) phis[l] = std::atan2(gxs[l], a.gy);
            __m256 const phi = _mm256_add_ps(_mm256_load_ps(phis), angle);
            __m256 const k = _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(phi, b), half));
            __m256 const d = _mm256_sub_ps(_mm256_mul_ps(k, b), phi);
            __m256 const e = _mm256_mul_ps(cosLanes(d, soft), hypotLanes(gx, a.gy, soft));
            // maxOf(u, 0) gives -0 for u = -0 where max_ps gives +0; t = -0 and +0 give the same m.
            __m256 const u = _mm256_div_ps(_mm256_sub_ps(e, half), _mm256_set1_ps(poly.softness - 0.5f));
            __m256 const t = _mm256_min_ps(_mm256_max_ps(u, zero), one);
            __m256 const m =
                _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t))));
            __m256 const mask = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
                _mm256_and_si256(_mm256_set1_epi32(soft), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)), _mm256_setzero_si256()));
            for (int c = 0; c < 4; ++c)
                sum[c] = _mm256_blendv_ps(sum[c], _mm256_add_ps(sum[c], _mm256_mul_ps(_mm256_set1_ps(poly.color[c]), m)), mask);
        }
        alignas(32) float s[4][8];
        for (int c = 0; c < 4; ++c) _mm256_store_ps(s[c], sum[c]);
        for (int l = 0; l < 8; ++l) {
            float const f = fade ? edgeFadeAt(row, float(x + l), float(y)) : 1.0f;
            for (int c = 0; c < 4; ++c) out[l * 4 + c] = s[c][l] * f;
        }
    }
    for (; x < x1; ++x, out += 4) pixelValues(row, active, fade, x, y, out);
}

FXX_LANES void partsLanes(float const* d, float const* gx, float gy, float* cosines, float* lengths) {
    _mm256_storeu_ps(cosines, cosLanes(_mm256_loadu_ps(d), 0xff));
    _mm256_storeu_ps(lengths, hypotLanes(_mm256_loadu_ps(gx), gy, 0xff));
}

#undef FXX_LANES

}  // namespace

bool softEdgeLanes(float const* d, float const* gx, float gy, float* cosines, float* lengths) {
    if (!haveAvx2()) return false;
    partsLanes(d, gx, gy, cosines, lengths);
    return true;
}

bool setPolygonLanes(bool on) { return gLanes.exchange(on); }

bool rowValuesLanes(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int y, int x0, int x1,
                    float* out) {
    // Pixel columns as floats are exact below 2^24.
    if (!gLanes.load(std::memory_order_relaxed) || !haveAvx2() || x1 - x0 < 8 || x0 < -(1 << 24) || x1 > (1 << 24))
        return false;
    lanes(row, active, fade, y, x0, x1, out);
    return true;
}

}  // namespace fxx::flare
