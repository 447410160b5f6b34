#include "ops/geometry/TransformModal.h"

#include <immintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Parallel.h"
#include "imaging/EdgePixel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx {

namespace {

// Farther positions are taken as this far: every tap there is far outside any data box.
constexpr float kFar = 268435456.0f;  // 2^28

struct Source {
    Image const& image;
    Box S;
    std::int64_t w, h;
    bool alphaOne;  // an RGB source read with alpha 1
    bool lanes32;   // the box's edges and twice its sides fit the eight-lane integer taps

    float const* at(int x, int y) const { return reinterpret_cast<float const*>(image.pixel(x, y)); }
};

// The tap (i, j) by the edge mode, N floats into out.
template <int N, EdgeMode M>
inline void fetch(Source const& s, std::int64_t i, std::int64_t j, float* out) {
    if constexpr (N == 4 || N == 1) {
        if (s.alphaOne && M == EdgeMode::Transparent) {
            // What "resize" reads: the edge fetch of the samplers, alpha 1 for RGB.
            EdgeSampler const e = edgeSampler(s.image, s.S, M);
            if constexpr (N == 4) {
                Pixel const p = fetchEdgePixelRgba(e, int(i), int(j), M);
                out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
            } else {
                out[0] = fetchEdgePixel(e, int(i), int(j), M);
            }
            return;
        }
    }
    bool const inside = i >= s.S.x0 && i < s.S.x1 && j >= s.S.y0 && j < s.S.y1;
    if (!inside) {
        if constexpr (M == EdgeMode::Repeat) {
            i = i < s.S.x0 ? s.S.x0 : (i >= s.S.x1 ? s.S.x1 - 1 : i);
            j = j < s.S.y0 ? s.S.y0 : (j >= s.S.y1 ? s.S.y1 - 1 : j);
        } else if constexpr (M == EdgeMode::Reflect) {
            // Within a period either side of the box (where a turned or moved picture's taps
            // mostly fall) the remainder is the offset itself: no division.
            auto fold = [](std::int64_t v, std::int64_t lo, std::int64_t n) {
                std::int64_t m = v - lo;
                if (m < -2 * n || m >= 2 * n) m %= 2 * n;
                if (m < 0) m += 2 * n;
                return m < n ? lo + m : lo + 2 * n - 1 - m;
            };
            i = fold(i, s.S.x0, s.w);
            j = fold(j, s.S.y0, s.h);
        } else if constexpr (M == EdgeMode::Wrap) {
            auto tile = [](std::int64_t v, std::int64_t lo, std::int64_t n) {
                std::int64_t m = v - lo;
                if (m < -n || m >= n) m %= n;
                return lo + (m < 0 ? m + n : m);
            };
            i = tile(i, s.S.x0, s.w);
            j = tile(j, s.S.y0, s.h);
        } else {
            for (int c = 0; c < N; ++c) out[c] = 0.0f;
            return;
        }
    }
    float const* p = s.at(int(i), int(j));
    for (int c = 0; c < N; ++c) out[c] = p[c];
    if constexpr (N == 4)
        if (s.alphaOne) out[3] = 1.0f;
}

// Per lane, the tap v of a row (or column) from lo to lo + n under the edge rule, for lanes whose
// taps lie within a period either side of the box (`far` collects the others for Reflect);
// Transparent takes the tap as it is and marks in `in` whether it lies inside.
template <EdgeMode M>
__attribute__((target("avx2"))) inline __m256i edgeTaps(__m256i v, int lo, int n, __m256i& in, __m256i& far) {
    __m256i const vlo = _mm256_set1_epi32(lo), vn = _mm256_set1_epi32(n);
    __m256i const m = _mm256_sub_epi32(v, vlo);
    if constexpr (M == EdgeMode::Repeat) {
        return _mm256_add_epi32(vlo, _mm256_min_epi32(_mm256_max_epi32(m, _mm256_setzero_si256()),
                                                      _mm256_sub_epi32(vn, _mm256_set1_epi32(1))));
    } else if constexpr (M == EdgeMode::Reflect) {
        // The edge pixel doubled, period 2n: the fold of the one-pixel loop within a period.
        __m256i const twice = _mm256_add_epi32(vn, vn);
        far = _mm256_or_si256(far, _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), twice), m),
                                                   _mm256_cmpgt_epi32(m, _mm256_sub_epi32(twice, _mm256_set1_epi32(1)))));
        __m256i const f = _mm256_add_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), m), twice));
        __m256i const back = _mm256_sub_epi32(_mm256_sub_epi32(twice, _mm256_set1_epi32(1)), f);
        return _mm256_add_epi32(vlo, _mm256_blendv_epi8(f, back, _mm256_cmpgt_epi32(f, _mm256_sub_epi32(vn, _mm256_set1_epi32(1)))));
    } else {
        in = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), m),
                                                 _mm256_cmpgt_epi32(m, _mm256_sub_epi32(vn, _mm256_set1_epi32(1)))),
                                 _mm256_set1_epi32(-1));
        return v;
    }
}

// Two four-float pixels in one vector, lo in the low half.
__attribute__((target("avx2"))) inline __m256 twoPixels(float const* lo, float const* hi) {
    return _mm256_set_m128(_mm_loadu_ps(hi), _mm_loadu_ps(lo));
}

// Eight bilinear pixels into o from their taps' addresses, two pixels a vector (pixel k in the low
// half, k + 1 in the high), each lane's products and sums in the order of the one-pixel blend
// (w00 a + w10 a', then + w01 b, + w11 b'), the weights spread from their lanes.
template <class Sink>
__attribute__((target("avx2"))) inline void blendEight(Sink const& o, float const* const* a0, float const* const* a1,
                                                       float const* const* b0, float const* const* b1, __m256 w00,
                                                       __m256 w10, __m256 w01, __m256 w11) {
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        __m256i const spread = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
        __m256 v = _mm256_mul_ps(twoPixels(a0[k], a0[k + 1]), _mm256_permutevar8x32_ps(w00, spread));
        v = _mm256_add_ps(v, _mm256_mul_ps(twoPixels(a1[k], a1[k + 1]), _mm256_permutevar8x32_ps(w10, spread)));
        v = _mm256_add_ps(v, _mm256_mul_ps(twoPixels(b0[k], b0[k + 1]), _mm256_permutevar8x32_ps(w01, spread)));
        v = _mm256_add_ps(v, _mm256_mul_ps(twoPixels(b1[k], b1[k + 1]), _mm256_permutevar8x32_ps(w11, spread)));
        o(k / 2, v);
    }
}

// What the eight-lane road keeps for a row: the matrix's terms broadcast (hoisted: the output's
// stores could otherwise alias the matrix and reload it each eight), the box and the taps' address
// terms.
struct Lanes {
    __m256 m0, m4y, m8, m12, m1, m5y, m9, m13;
    std::int32_t rowBytes;  // the source's, for 32-bit tap offsets (`offsets32`)
    bool offsets32;         // every tap inside the source lies within 2^31 bytes of its data
    std::ptrdiff_t ahead;   // the bytes from a tap to that of the pixel kAheadRows rows below
    __m256 aheadX, aheadY;  // the move of a position kAheadRows rows below
};

// Rows ahead whose taps the inside road asks the cache for: a turned picture's taps run across the
// source's rows, where the hardware's own prefetch does not follow them.
constexpr int kAheadRows = 6;

__attribute__((target("avx2"))) inline Lanes lanesOf(Source const& s, Matrix const& m, float fy) {
    Lanes L;
    L.m0 = _mm256_set1_ps(m[0]), L.m4y = _mm256_set1_ps(m[4] * fy), L.m8 = _mm256_set1_ps(m[8]), L.m12 = _mm256_set1_ps(m[12]);
    L.m1 = _mm256_set1_ps(m[1]), L.m5y = _mm256_set1_ps(m[5] * fy), L.m9 = _mm256_set1_ps(m[9]), L.m13 = _mm256_set1_ps(m[13]);
    L.rowBytes = s.image.rowBytes;
    std::int64_t const span = std::int64_t(std::abs(s.image.rowBytes)) * (s.image.dod.height() + 1) +
                              std::int64_t(s.image.pixelBytes) * (s.image.dod.width() + 1);
    L.offsets32 = span < (std::int64_t(1) << 31);
    float const ax = std::nearbyint(float(kAheadRows) * m[4]), ay = std::nearbyint(float(kAheadRows) * m[5]);
    L.aheadX = _mm256_set1_ps(float(kAheadRows) * m[4]), L.aheadY = _mm256_set1_ps(float(kAheadRows) * m[5]);
    L.ahead = std::fabs(ax) < 65536.0f && std::fabs(ay) < 65536.0f
                  ? std::ptrdiff_t(ay) * s.image.rowBytes + std::ptrdiff_t(ax) * s.image.pixelBytes
                  : 0;
    return L;
}

// Where the eight-lane road puts its pixels, two (a vector) at a time: pair p is pixels 2p, 2p + 1.
struct StoreEight {
    float* o;
    __attribute__((target("avx2"))) void operator()(int p, __m256 v) const { _mm256_storeu_ps(o + 8 * p, v); }
};
// Added onto a sum of samples, the sample first as the motion blur adds a frame onto the sum.
struct AddEight {
    __m256* sum;
    bool first;
    __attribute__((target("avx2"))) void operator()(int p, __m256 v) const { sum[p] = first ? v : _mm256_add_ps(v, sum[p]); }
};

// Eight pixels whose taps all lie inside the source, from their floors and fractions: the two rows
// of taps below one another, as blendEight does them.
template <bool Ahead, class Sink>
__attribute__((target("avx2"), always_inline)) inline void insideBlend(Source const& s, Lanes const& L, __m256i i, __m256i j,
                                                                       __m256 ax, __m256 ay, __m256 bx, __m256 by,
                                                                       Sink const& o) {
    std::uint8_t const* const data = s.image.data;
    std::ptrdiff_t const rowBytes = s.image.rowBytes, pixelBytes = s.image.pixelBytes;
    int const dx = s.image.dod.x0, dy = s.image.dod.y0;
    __m256 const w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by), w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
    float const* at[8];
    if (L.offsets32) {
        // The taps' byte offsets in eight lanes: inside the source they lie within 2^31 bytes. They
        // are taken out of the register lane by lane: stored and read back as integers, their loads
        // waited on the forwarding of the store.
        __m256i const rows = _mm256_mullo_epi32(_mm256_sub_epi32(j, _mm256_set1_epi32(dy)), _mm256_set1_epi32(L.rowBytes));
        __m256i const off = _mm256_add_epi32(rows, _mm256_slli_epi32(_mm256_sub_epi32(i, _mm256_set1_epi32(dx)), 4));
        __m128i const lo = _mm256_castsi256_si128(off), hi = _mm256_extracti128_si256(off, 1);
        at[0] = reinterpret_cast<float const*>(data + _mm_cvtsi128_si32(lo));
        at[1] = reinterpret_cast<float const*>(data + _mm_extract_epi32(lo, 1));
        at[2] = reinterpret_cast<float const*>(data + _mm_extract_epi32(lo, 2));
        at[3] = reinterpret_cast<float const*>(data + _mm_extract_epi32(lo, 3));
        at[4] = reinterpret_cast<float const*>(data + _mm_cvtsi128_si32(hi));
        at[5] = reinterpret_cast<float const*>(data + _mm_extract_epi32(hi, 1));
        at[6] = reinterpret_cast<float const*>(data + _mm_extract_epi32(hi, 2));
        at[7] = reinterpret_cast<float const*>(data + _mm_extract_epi32(hi, 3));
    } else {
        alignas(32) std::int32_t ii[8], jj[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(ii), i);
        _mm256_store_si256(reinterpret_cast<__m256i*>(jj), j);
        for (int k = 0; k < 8; ++k)
            at[k] = reinterpret_cast<float const*>(data + std::ptrdiff_t(jj[k] - dy) * rowBytes + std::ptrdiff_t(ii[k] - dx) * pixelBytes);
    }
    auto below = [&](float const* p) { return reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(p) + rowBytes); };
    if (Ahead && L.ahead != 0)
        for (int k = 0; k < 8; k += 2) {
            char const* const p = reinterpret_cast<char const*>(at[k]) + L.ahead;
            _mm_prefetch(p, _MM_HINT_T0);
            _mm_prefetch(p + rowBytes, _MM_HINT_T0);
        }
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        __m256i const spread = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
        float const *a = at[k], *c = at[k + 1], *b = below(a), *d = below(c);
        // A tap and its right-hand neighbour in one load: the pair's taps regrouped by halves.
        __m256 const A = _mm256_loadu_ps(a), C = _mm256_loadu_ps(c), B = _mm256_loadu_ps(b), D = _mm256_loadu_ps(d);
        __m256 v = _mm256_mul_ps(_mm256_permute2f128_ps(A, C, 0x20), _mm256_permutevar8x32_ps(w00, spread));
        v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_permute2f128_ps(A, C, 0x31), _mm256_permutevar8x32_ps(w10, spread)));
        v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_permute2f128_ps(B, D, 0x20), _mm256_permutevar8x32_ps(w01, spread)));
        v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_permute2f128_ps(B, D, 0x31), _mm256_permutevar8x32_ps(w11, spread)));
        o(k / 2, v);
    }
}

// Eight pixels of a row (fx their columns) whose taps are known to lie inside the source: the
// eight-lane road without its tests, the same bits.
template <bool Ahead, class Sink>
__attribute__((target("avx2"), always_inline)) inline void insideEight(Source const& s, Lanes const& L, __m256 fx, Sink const& o) {
    __m256 const px = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(L.m0, fx), L.m4y), L.m8), L.m12);
    __m256 const py = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(L.m1, fx), L.m5y), L.m9), L.m13);
    __m256 const ix = _mm256_floor_ps(px), iy = _mm256_floor_ps(py);
    __m256 const ax = _mm256_sub_ps(px, ix), ay = _mm256_sub_ps(py, iy);
    __m256 const unit = _mm256_set1_ps(1.0f);
    insideBlend<Ahead>(s, L, _mm256_cvttps_epi32(ix), _mm256_cvttps_epi32(iy), ax, ay, _mm256_sub_ps(unit, ax),
                       _mm256_sub_ps(unit, ay), o);
}

// Eight four-float pixels of an affine bilinear row, x to x + 7: the positions, floors and
// weights eight lanes at a time, each pixel's blend as the one-pixel loop's (the same products and
// sums in the same order: w00 a + w10 a', then + w01 b, + w11 b'), so the same bits. Where taps
// fall outside the source, Transparent, Repeat and Reflect fetch them by the edge rule as the
// one-pixel loop does (Reflect while every tap lies within a period of the box). False, with
// nothing written, when any of the eight lies far, is not a number, or has a tap the rule here
// does not fetch: the one-pixel loop takes them.
template <EdgeMode M, bool Ahead, class Sink>
__attribute__((target("avx2"), always_inline)) inline bool bilinearEight(Source const& s, Lanes const& L, int x, Sink const& o) {
    __m256 const fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    __m256 const px = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(L.m0, fx), L.m4y), L.m8), L.m12);
    __m256 const py = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(L.m1, fx), L.m5y), L.m9), L.m13);
    __m256 const far = _mm256_set1_ps(kFar);
    __m256 const sign = _mm256_set1_ps(-0.0f);
    __m256 const near = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, px), far, _CMP_LE_OQ),
                                      _mm256_cmp_ps(_mm256_andnot_ps(sign, py), far, _CMP_LE_OQ));
    if (_mm256_movemask_ps(near) != 0xff) return false;
    __m256 const ix = _mm256_floor_ps(px), iy = _mm256_floor_ps(py);
    __m256i const i = _mm256_cvttps_epi32(ix), j = _mm256_cvttps_epi32(iy);
    __m256i const one = _mm256_set1_epi32(1);
    __m256i const outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(s.S.x0), i),
                        _mm256_cmpgt_epi32(_mm256_add_epi32(i, one), _mm256_set1_epi32(s.S.x1 - 1))),
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(s.S.y0), j),
                        _mm256_cmpgt_epi32(_mm256_add_epi32(j, one), _mm256_set1_epi32(s.S.y1 - 1))));
    bool const inside = _mm256_testz_si256(outside, outside);
    if constexpr (M == EdgeMode::Wrap) {
        if (!inside) return false;
    } else {
        if (!inside && !s.lanes32) return false;
    }
    __m256 const ax = _mm256_sub_ps(px, ix), ay = _mm256_sub_ps(py, iy);
    __m256 const unit = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(unit, ax), by = _mm256_sub_ps(unit, ay);
    std::uint8_t const* const data = s.image.data;
    std::ptrdiff_t const rowBytes = s.image.rowBytes, pixelBytes = s.image.pixelBytes;
    int const dx = s.image.dod.x0, dy = s.image.dod.y0;
    if (!inside) {
        if constexpr (M != EdgeMode::Wrap) {
            __m256i inX0 = _mm256_setzero_si256(), inX1 = inX0, inY0 = inX0, inY1 = inX0, reach = inX0;
            int const w = int(s.w), h = int(s.h);
            __m256i const i0 = edgeTaps<M>(i, s.S.x0, w, inX0, reach), i1 = edgeTaps<M>(_mm256_add_epi32(i, one), s.S.x0, w, inX1, reach);
            __m256i const j0 = edgeTaps<M>(j, s.S.y0, h, inY0, reach), j1 = edgeTaps<M>(_mm256_add_epi32(j, one), s.S.y0, h, inY1, reach);
            if (!_mm256_testz_si256(reach, reach)) return false;
            if constexpr (Ahead && M != EdgeMode::Transparent)
                if (L.offsets32 && L.ahead != 0) {
                    // The taps kAheadRows rows below by the same rule, asked of the cache: a turned
                    // picture's folded taps run across the source's rows as the inside ones do.
                    __m256 const ax0 = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(px, L.aheadX), _mm256_sub_ps(sign, far)), far);
                    __m256 const ay0 = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(py, L.aheadY), _mm256_sub_ps(sign, far)), far);
                    __m256i unused = _mm256_setzero_si256(), away = unused;
                    __m256i const ia = edgeTaps<M>(_mm256_cvttps_epi32(_mm256_floor_ps(ax0)), s.S.x0, w, unused, away);
                    __m256i const ja = edgeTaps<M>(_mm256_cvttps_epi32(_mm256_floor_ps(ay0)), s.S.y0, h, unused, away);
                    if (_mm256_testz_si256(away, away)) {
                        alignas(32) std::int32_t off[8];
                        __m256i const rows = _mm256_mullo_epi32(_mm256_sub_epi32(ja, _mm256_set1_epi32(dy)), _mm256_set1_epi32(L.rowBytes));
                        _mm256_store_si256(reinterpret_cast<__m256i*>(off),
                                           _mm256_add_epi32(rows, _mm256_slli_epi32(_mm256_sub_epi32(ia, _mm256_set1_epi32(dx)), 4)));
                        for (int k = 0; k < 8; k += 2) {
                            _mm_prefetch(reinterpret_cast<char const*>(data + off[k]), _MM_HINT_T0);
                            _mm_prefetch(reinterpret_cast<char const*>(data + off[k]) + rowBytes, _MM_HINT_T0);
                        }
                    }
                }
            alignas(32) std::int32_t x0[8], x1[8], y0[8], y1[8], okX0[8], okX1[8], okY0[8], okY1[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(x0), i0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(x1), i1);
            _mm256_store_si256(reinterpret_cast<__m256i*>(y0), j0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(y1), j1);
            if constexpr (M == EdgeMode::Transparent) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(okX0), inX0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(okX1), inX1);
                _mm256_store_si256(reinterpret_cast<__m256i*>(okY0), inY0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(okY1), inY1);
            }
            static float const zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            auto tap = [&](int k, std::int32_t const* xs, std::int32_t const* ys, std::int32_t const* okX,
                           std::int32_t const* okY) -> float const* {
                if constexpr (M == EdgeMode::Transparent)
                    if (!(okX[k] & okY[k])) return zero;
                return reinterpret_cast<float const*>(data + std::ptrdiff_t(ys[k] - dy) * rowBytes +
                                                      std::ptrdiff_t(xs[k] - dx) * pixelBytes);
            };
            float const *a0[8], *a1[8], *b0[8], *b1[8];
            for (int k = 0; k < 8; ++k) {
                a0[k] = tap(k, x0, y0, okX0, okY0);
                a1[k] = tap(k, x1, y0, okX1, okY0);
                b0[k] = tap(k, x0, y1, okX0, okY1);
                b1[k] = tap(k, x1, y1, okX1, okY1);
            }
            blendEight(o, a0, a1, b0, b1, _mm256_mul_ps(bx, by), _mm256_mul_ps(ax, by), _mm256_mul_ps(bx, ay), _mm256_mul_ps(ax, ay));
            return true;
        }
    }
    insideBlend<Ahead>(s, L, i, j, ax, ay, bx, by, o);
    return true;
}

// Whether every tap of the pixels x0 to x1 - 1 of row fy lies inside the source, a pixel to spare,
// their columns exact in float (and eight more): each rounded step of a position is monotone in x,
// so the ends bound every position between them.
inline bool rowInside(Source const& s, Matrix const& m, float fy, int x0, int x1) {
    constexpr int kExact = 1 << 24;
    if (!(x0 > -kExact && x1 < kExact - 8)) return false;
    auto inside = [&](float fx) {
        double const px = m[0] * fx + m[4] * fy + m[8] + m[12], py = m[1] * fx + m[5] * fy + m[9] + m[13];
        return px >= double(s.S.x0) + 1.0 && px < double(s.S.x1) - 3.0 && py >= double(s.S.y0) + 1.0 &&
               py < double(s.S.y1) - 3.0;
    };
    return inside(float(x0)) && inside(float(x1 - 1));
}

// The columns a to b - 1 of x0 to x1 - 1 of row fy whose taps all lie inside the source as
// rowInside holds it (an empty span, a == b, when none do): solved from the row's positions, a
// pixel more kept off each end against their rounding, and then held to rowInside itself.
inline std::pair<int, int> insideSpan(Source const& s, Matrix const& m, float fy, int x0, int x1) {
    if (x1 <= x0 || rowInside(s, m, fy, x0, x1)) return {x0, std::max(x0, x1)};
    double lo = double(x0), hi = double(x1 - 1);
    // Keeps the columns whose position a x + c lies in [low, high).
    auto keep = [&](double a, double c, double low, double high) {
        if (a == 0.0) {
            if (!(c >= low && c < high)) hi = lo - 1.0;
            return;
        }
        double const p = (low - c) / a, q = (high - c) / a;
        lo = std::max(lo, std::ceil(std::min(p, q)) + 1.0);
        hi = std::min(hi, std::floor(std::max(p, q)) - 1.0);
    };
    keep(m[0], double(m[4] * fy + m[8] + m[12]), double(s.S.x0) + 1.0, double(s.S.x1) - 3.0);
    keep(m[1], double(m[5] * fy + m[9] + m[13]), double(s.S.y0) + 1.0, double(s.S.y1) - 3.0);
    if (!(lo <= hi)) return {x0, x0};
    int const a = int(lo), b = int(hi) + 1;
    return rowInside(s, m, fy, a, b) ? std::pair<int, int>{a, b} : std::pair<int, int>{x0, x0};
}

// The eight-lane road over a row from x while eight pixels remain before x1: the x where it
// stopped (at x1 - 7 or later, or at an eight it left to the one-pixel loop).
template <EdgeMode M>
__attribute__((target("avx2"))) int bilinearRun(Source const& s, Matrix const& m, int x, int x1, float fy, float* o) {
    Lanes const L = lanesOf(s, m, fy);
    for (; x + 8 <= x1; x += 8, o += 32)
        if (!bilinearEight<M, true>(s, L, x, StoreEight{o})) break;
    return x;
}

// One output pixel (x, y) into o: what the row loops do where the eight-lane road does not.
template <int N, EdgeMode M, bool Draft>
inline void onePixel(Source const& s, Matrix const& m, bool affine, int x, float fy, float* o) {
    float const fx = float(x);
    float px = m[0] * fx + m[4] * fy + m[8] + m[12];
    float py = m[1] * fx + m[5] * fy + m[9] + m[13];
    if (!affine) {
        float const W = m[3] * fx + m[7] * fy + m[11] + m[15];
        px = px / W;
        py = py / W;
    }
    if (!(std::fabs(px) <= kFar && std::fabs(py) <= kFar)) {
        if (!std::isfinite(px) || !std::isfinite(py)) {
            for (int c = 0; c < N; ++c) o[c] = 0.0f;
            return;
        }
        px = px < -kFar ? -kFar : (px > kFar ? kFar : px);
        py = py < -kFar ? -kFar : (py > kFar ? kFar : py);
    }
    if constexpr (Draft) {
        fetch<N, M>(s, std::int64_t(std::floor(px + 0.5f)), std::int64_t(std::floor(py + 0.5f)), o);
    } else {
        float const ix = std::floor(px), iy = std::floor(py);
        float const ax = px - ix, ay = py - iy;
        std::int64_t const i = std::int64_t(ix), j = std::int64_t(iy);
        float const w00 = (1.0f - ax) * (1.0f - ay), w10 = ax * (1.0f - ay), w01 = (1.0f - ax) * ay, w11 = ax * ay;
        if (i >= s.S.x0 && i + 1 < s.S.x1 && j >= s.S.y0 && j + 1 < s.S.y1) {
            float const* a = s.at(int(i), int(j));
            float const* b = s.at(int(i), int(j) + 1);
            if constexpr (N == 4) {
                // The four taps as vectors: each lane's arithmetic that of the scalar blend.
                __m128 v = _mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(a));
                v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(a + 4)));
                v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(b)));
                v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(b + 4)));
                _mm_storeu_ps(o, v);
                if (s.alphaOne) o[3] = w00 * 1.0f + w10 * 1.0f + w01 * 1.0f + w11 * 1.0f;
            } else {
                for (int c = 0; c < N; ++c) o[c] = w00 * a[c] + w10 * a[N + c] + w01 * b[c] + w11 * b[N + c];
            }
            return;
        }
        float p00[N], p10[N], p01[N], p11[N];
        fetch<N, M>(s, i, j, p00);
        fetch<N, M>(s, i + 1, j, p10);
        fetch<N, M>(s, i, j + 1, p01);
        fetch<N, M>(s, i + 1, j + 1, p11);
        for (int c = 0; c < N; ++c) o[c] = w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c];
    }
}

// With `spans`, row y is sampled from spans[y - R.y0].first to .second only, zero elsewhere.
template <int N, EdgeMode M, bool Draft>
void rows(Source const& s, Image& out, Box const& R, Matrix const& m, std::pair<int, int> const* spans = nullptr) {
    // Without a projective row the division by w (exactly 1) is left out: the same positions.
    bool const affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    bool const eights = N == 4 && !Draft && affine && !s.alphaOne && avx2 && s.image.pixelBytes == 16;
    geometry::forEachSpan(R, 32, [&](int y, int x0, int x1) {
        if (spans) {
            std::pair<int, int> const& keep = spans[y - R.y0];
            int const lo = std::clamp(keep.first, x0, x1), hi = std::clamp(keep.second, lo, x1);
            std::size_t const pixelBytes = std::size_t(out.pixelBytes);
            if (lo > x0) std::memset(out.pixel(x0, y), 0, std::size_t(lo - x0) * pixelBytes);
            if (hi < x1) std::memset(out.pixel(hi, y), 0, std::size_t(x1 - hi) * pixelBytes);
            x0 = lo, x1 = hi;
        }
        float* o = reinterpret_cast<float*>(out.pixel(x0, y));
        float const fy = float(y);
        for (int x = x0; x < x1; ++x, o += N) {
            if (eights && x + 8 <= x1) {
                // The eight-lane road as far as it goes; where it stops, one pixel here.
                int const stop = bilinearRun<M>(s, m, x, x1, fy, o);
                o += std::ptrdiff_t(stop - x) * N;
                x = stop;
                if (x == x1) break;
            }
            onePixel<N, M, Draft>(s, m, affine, x, fy, o);
        }
    });
}

// The mean of the bilinear samples under `ms` of a four-float source, eight pixels at a time: each
// sample's eight as the row loops make them, summed as they come, ((s0 + s1) + s2) ... over n,
// without a frame (or block) of samples stored and read back for each.
// The most samples transformModalMean sums.
constexpr int kMeanSamples = 64;
// The columns of a row whose sums meanRow keeps at once (16 KB).
constexpr int kMeanColumns = 1024;

// One row of meanRows, x0 to x1 of row y, a sample at a time: each sample's eights added onto the
// row's sums (in the cache) before the next sample starts, so that the taps of one sample run
// along their two source rows alone, where the processor's own prefetch follows them; all
// samples of an eight taken together, as many pairs of tap rows at once, waited on memory.
template <EdgeMode M>
__attribute__((target("avx2"))) void meanRow(Source const& s, Image& out, Matrix const* ms, int n, char const* affine,
                                             int y, int x0, int x1) {
    float const fy = float(y);
    __m256 const count = _mm256_set1_ps(float(n));
    alignas(32) float acc[4 * kMeanColumns];  // the row's sums, an eight's four vectors after another's
    for (int c0 = x0; c0 < x1; c0 += kMeanColumns) {
        int const c1 = int(std::min<std::int64_t>(std::int64_t(c0) + kMeanColumns, x1));
        for (int k = 0; k < n; ++k) {
            Lanes const L = lanesOf(s, ms[k], fy);
            // The columns whose taps all lie inside the source: there the eight-lane road without
            // its tests, the same bits (a block at the frame's edge has most of its row inside).
            std::pair<int, int> const lean = affine[k] && L.offsets32 ? insideSpan(s, ms[k], fy, c0, c1) : std::pair<int, int>{c0, c0};
            __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(c0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
            for (int x = c0; x < c1; x += 8, fx = _mm256_add_ps(fx, _mm256_set1_ps(8.0f))) {
                int const run = std::min(8, c1 - x);
                AddEight const sum{reinterpret_cast<__m256*>(acc + 4 * (x - c0)), k == 0};
                if (run == 8 && x >= lean.first && x + 8 <= lean.second) {
                    insideEight<false>(s, L, fx, sum);
                    continue;
                }
                if (run == 8 && affine[k] && bilinearEight<M, false>(s, L, x, sum)) continue;
                alignas(32) float sample[32] = {};
                for (int q = 0; q < run; ++q) onePixel<4, M, false>(s, ms[k], affine[k] != 0, x + q, fy, sample + 4 * q);
                for (int v = 0; v < 4; ++v) sum(v, _mm256_load_ps(sample + 8 * v));
            }
        }
        float* o = reinterpret_cast<float*>(out.pixel(c0, y));
        for (int x = c0; x < c1; x += 8, o += 32) {
            int const run = std::min(8, c1 - x);
            float const* const a = acc + 4 * (x - c0);
            alignas(32) float mean[32];
            for (int v = 0; v < 4; ++v) _mm256_store_ps(mean + 8 * v, n > 1 ? _mm256_div_ps(_mm256_load_ps(a + 8 * v), count) : _mm256_load_ps(a + 8 * v));
            if (run == 8)
                for (int v = 0; v < 4; ++v) _mm256_storeu_ps(o + 8 * v, _mm256_load_ps(mean + 8 * v));
            else
                std::copy(mean, mean + 4 * run, o);
        }
    }
}

// The mean of the bilinear samples under `ms` of a four-float source, eight pixels at a time: each
// sample's eight as the row loops make them, summed as they come, ((s0 + s1) + s2) ... over n,
// without a frame (or block) of samples stored and read back for each.
template <EdgeMode M>
void meanRows(Source const& s, Image& out, Box const& R, Matrix const* ms, int n) {
    std::vector<char> affine(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        Matrix const& m = ms[k];
        affine[std::size_t(k)] = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
    }
    geometry::forEachSpan(R, kMeanColumns, [&](int y, int x0, int x1) { meanRow<M>(s, out, ms, n, affine.data(), y, x0, x1); });
}

template <int N>
void byMode(Source const& s, Image& out, Box const& R, Matrix const& m, bool draft, EdgeMode mode) {
    switch (mode) {
    case EdgeMode::Repeat: return draft ? rows<N, EdgeMode::Repeat, true>(s, out, R, m) : rows<N, EdgeMode::Repeat, false>(s, out, R, m);
    case EdgeMode::Reflect:
        return draft ? rows<N, EdgeMode::Reflect, true>(s, out, R, m) : rows<N, EdgeMode::Reflect, false>(s, out, R, m);
    case EdgeMode::Wrap: return draft ? rows<N, EdgeMode::Wrap, true>(s, out, R, m) : rows<N, EdgeMode::Wrap, false>(s, out, R, m);
    default:
        return draft ? rows<N, EdgeMode::Transparent, true>(s, out, R, m)
                     : rows<N, EdgeMode::Transparent, false>(s, out, R, m);
    }
}

}  // namespace

namespace {

// The source, with pixels in its data box, as the CPU loops read it.
Source sourceOf(Image const& source, bool alphaOne) {
    Box const S = source.dod;
    // Taps within a period of the box, and their offsets from it, stay within 32 bits.
    constexpr std::int64_t kLanes = std::int64_t(1) << 29;
    auto fits = [&](std::int64_t v) { return v > -kLanes && v < kLanes; };
    bool const lanes32 = fits(S.x0) && fits(S.x1) && fits(S.y0) && fits(S.y1) && fits(4 * std::int64_t(S.width())) &&
                         fits(4 * std::int64_t(S.height()));
    return Source{source, S, S.width(), S.height(), alphaOne, lanes32};
}

}  // namespace

void transformModal(Engine& engine, boost::intrusive_ptr<Image> const& source, boost::intrusive_ptr<Image> const& output,
                    Box const& region, Matrix const& inverse, bool draft, int edgeMode, bool rgbAlphaOne) {
    Box const R = region.intersect(output->dod);
    if (R.isEmpty()) return;
    EdgeMode const mode = edgeMode == 1   ? EdgeMode::Repeat
                          : edgeMode == 2 ? EdgeMode::Reflect
                          : edgeMode == 3 ? EdgeMode::Wrap
                                          : EdgeMode::Transparent;
    bool const alphaOne = rgbAlphaOne && source->channelMask == Image::kChannelMask_RGB;
    if (source->dod.isEmpty()) {
        // Nothing to sample: zero over the region.
        if (engine.type() == Engine::kType_OpenCL)
            geometry::launch("transformModal", engine, "image.clear", R, output);
        else
            clear(*output, R, output->channelMask);
        return;
    }
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch("transformModal", engine, "transformModal.transform", R, output, source, inverse, int(draft),
                         int(mode), int(alphaOne));
        return;
    }
    Source const s = sourceOf(*source, alphaOne);
    geometry::byChannels(*output, [&]<int N>() { byMode<N>(s, *output, R, inverse, draft, mode); });
}

bool transformModalSpans(Engine& engine, boost::intrusive_ptr<Image> const& source, boost::intrusive_ptr<Image> const& output,
                         Box const& region, Matrix const& inverse, int edgeMode, std::pair<int, int> const* spans) {
    if (engine.type() == Engine::kType_OpenCL || source->type != Image::kType_Host || output->type != Image::kType_Host ||
        source->dod.isEmpty() || !output->dod.contains(region) || Image::channelCount(source->channelMask) != 4 ||
        Image::channelCount(output->channelMask) != 4)
        return false;
    if (region.isEmpty()) return true;
    Source const s = sourceOf(*source, false);
    switch (edgeMode) {
    case 1: rows<4, EdgeMode::Repeat, false>(s, *output, region, inverse, spans); break;
    case 2: rows<4, EdgeMode::Reflect, false>(s, *output, region, inverse, spans); break;
    case 3: rows<4, EdgeMode::Wrap, false>(s, *output, region, inverse, spans); break;
    default: rows<4, EdgeMode::Transparent, false>(s, *output, region, inverse, spans); break;
    }
    return true;
}

bool transformModalMean(Engine& engine, boost::intrusive_ptr<Image> const& source, boost::intrusive_ptr<Image> const& output,
                        Box const& region, Matrix const* inverses, int n, int edgeMode) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (n < 1 || n > kMeanSamples || !avx2 || engine.type() == Engine::kType_OpenCL || source->type != Image::kType_Host ||
        output->type != Image::kType_Host || source->pixelBytes != 16 || output->pixelBytes != 16 ||
        Image::channelCount(source->channelMask) != 4 || Image::channelCount(output->channelMask) != 4 ||
        source->dod.isEmpty())
        return false;
    Source const s = sourceOf(*source, false);
    Box const R = region.intersect(output->dod);
    if (R.isEmpty()) return true;
    switch (edgeMode) {
    case 1: meanRows<EdgeMode::Repeat>(s, *output, R, inverses, n); break;
    case 2: meanRows<EdgeMode::Reflect>(s, *output, R, inverses, n); break;
    case 3: meanRows<EdgeMode::Wrap>(s, *output, R, inverses, n); break;
    default: meanRows<EdgeMode::Transparent>(s, *output, R, inverses, n); break;
    }
    return true;
}

}  // namespace fxx
