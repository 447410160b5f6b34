#pragma once
// Internal to imaging/: how the spin's rings (imaging/SmearSpin.cpp) read their source: one
// position at a time by the edge rule, or eight at a time in the lanes of AVX2 registers, the same
// operations lane by lane.
#include "image/Image.h"
#include "imaging/Smear.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fxx::imaging::spin {

// The source as the rings read it.
struct RingSource {
    unsigned char const* data;
    std::ptrdiff_t rowBytes;
    int x0, y0, x1, y1;
    SmearEdgeMode mode;
    bool lanes = false;  // every pixel's byte offset fits in 32 bits (the eight lanes' offsets)

    // The index tap k reads along an axis covering [e0, e1), or INT_MIN for zero.
    static int fold(long long k, int e0, int e1, SmearEdgeMode m) {
        if (k >= e0 && k < e1) return int(k);
        if (m == SmearEdgeMode::Transparent || e1 <= e0) return INT_MIN;
        if (m == SmearEdgeMode::Repeat) return k < e0 ? e0 : e1 - 1;
        long long const w = (long long)e1 - e0;
        long long r = (k - e0) % (2 * w);
        if (r < 0) r += 2 * w;
        return int(r < w ? e0 + r : e0 + 2 * w - 1 - r);
    }

    // One pixel, zero outside (Transparent); a channel that is an infinity or a NaN reads as 0.
    __m128 tap(int i, int j) const {
        if (i == INT_MIN || j == INT_MIN) return _mm_setzero_ps();
        __m128 const v = _mm_loadu_ps(
            reinterpret_cast<float const*>(data + std::ptrdiff_t(j - y0) * rowBytes + std::ptrdiff_t(i - x0) * 16));
        __m128i const e = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7f800000));
        __m128i const bad = _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7f800000));
        return _mm_andnot_ps(_mm_castsi128_ps(bad), v);
    }

    // Asks the cache for the rows about n positions inside the source (those beyond are left).
    void prefetch(float const* xs, float const* ys, long n) const {
        for (long i = 0; i < n; ++i) {
            float const x = xs[i], y = ys[i];
            if (!(x >= float(x0) && x < float(x1 - 1) && y >= float(y0) && y < float(y1 - 1))) continue;
            char const* const p = reinterpret_cast<char const*>(data) + std::ptrdiff_t(int(y) - y0) * rowBytes +
                                  std::ptrdiff_t(int(x) - x0) * 16;
            _mm_prefetch(p, _MM_HINT_T0);
            _mm_prefetch(p + rowBytes, _MM_HINT_T0);
        }
    }

    // The value at a source position (floats, as the rings' positions are kept): the nearest
    // pixel (draft) or the bilinear lerp, rows first.
    __m128 at(float sx, float sy, bool draft) const {
        constexpr float kFar = 1073741824.0f;
        if (!(sx > -kFar)) sx = -kFar;
        if (!(sy > -kFar)) sy = -kFar;
        sx = std::min(sx, kFar), sy = std::min(sy, kFar);
        if (draft)
            return tap(fold((long long)std::floor(sx + 0.5f), x0, x1, mode),
                       fold((long long)std::floor(sy + 0.5f), y0, y1, mode));
        float const fx = std::floor(sx), fy = std::floor(sy);
        float const ax = sx - fx, ay = sy - fy;
        long long const i = (long long)fx, j = (long long)fy;
        __m128 const bx = _mm_set1_ps(1 - ax), vx = _mm_set1_ps(ax);
        __m128 p00, p10, p01, p11;
        if (i >= x0 && i + 1 < x1 && j >= y0 && j + 1 < y1) {
            float const* a =
                reinterpret_cast<float const*>(data + std::ptrdiff_t(j - y0) * rowBytes + std::ptrdiff_t(i - x0) * 16);
            float const* b = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(a) + rowBytes);
            p00 = _mm_loadu_ps(a), p10 = _mm_loadu_ps(a + 4), p01 = _mm_loadu_ps(b), p11 = _mm_loadu_ps(b + 4);
            __m128i const ones = _mm_set1_epi32(0x7f800000);
            auto bad = [&](__m128 v) { return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), ones), ones); };
            __m128i const any = _mm_or_si128(_mm_or_si128(bad(p00), bad(p10)), _mm_or_si128(bad(p01), bad(p11)));
            if (_mm_movemask_epi8(any)) {
                p00 = tap(int(i), int(j)), p10 = tap(int(i) + 1, int(j));
                p01 = tap(int(i), int(j) + 1), p11 = tap(int(i) + 1, int(j) + 1);
            }
        } else {
            int const c0 = fold(i, x0, x1, mode), c1 = fold(i + 1, x0, x1, mode);
            int const r0 = fold(j, y0, y1, mode), r1 = fold(j + 1, y0, y1, mode);
            p00 = tap(c0, r0), p10 = tap(c1, r0), p01 = tap(c0, r1), p11 = tap(c1, r1);
        }
        __m128 const top = _mm_add_ps(_mm_mul_ps(bx, p00), _mm_mul_ps(vx, p10));
        __m128 const bottom = _mm_add_ps(_mm_mul_ps(bx, p01), _mm_mul_ps(vx, p11));
        return _mm_add_ps(top, _mm_mul_ps(_mm_set1_ps(ay), _mm_sub_ps(bottom, top)));
    }
};

// The edge rule of eight indices k along an axis covering [e0, e1) (SmearEdgeMode), and whether
// each reads anything (Transparent: zero beyond the edges). Reflect's remainder after the period
// 2 (e1 - e0) from its float quotient, corrected by one either way (indices within 2^22 of the
// edge; farther ones, false, take RingSource::at).
template <SmearEdgeMode M>
__attribute__((target("avx2"))) inline bool foldLanes(__m256i k, int e0, int e1, __m256i& index, __m256i& valid) {
    __m256i const lo = _mm256_set1_epi32(e0);
    if constexpr (M == SmearEdgeMode::Transparent) {
        valid = _mm256_and_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(e0 - 1)),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(e1), k));
        index = _mm256_blendv_epi8(lo, k, valid);
        return true;
    } else if constexpr (M == SmearEdgeMode::Repeat) {
        index = _mm256_min_epi32(_mm256_max_epi32(k, lo), _mm256_set1_epi32(e1 - 1));
        valid = _mm256_set1_epi32(-1);
        return true;
    } else {
        __m256i const d = _mm256_sub_epi32(k, lo), limit = _mm256_set1_epi32(1 << 22);
        __m256i const far = _mm256_or_si256(_mm256_cmpgt_epi32(d, limit),
                                            _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), d));
        if (!_mm256_testz_si256(far, far)) return false;
        int const w = e1 - e0, period = 2 * w;
        __m256i const p = _mm256_set1_epi32(period);
        __m256 const q = _mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(1.0f / float(period))));
        __m256i r = _mm256_sub_epi32(d, _mm256_mullo_epi32(_mm256_cvttps_epi32(q), p));
        r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), p));
        r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(r, _mm256_set1_epi32(period - 1)), p));
        index = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(e0 + period - 1), r), _mm256_add_epi32(lo, r),
                                   _mm256_cmpgt_epi32(_mm256_set1_epi32(w), r));
        valid = _mm256_set1_epi32(-1);
        return true;
    }
}

// Eight positions (their floors and fractions) one at a time by RingSource::at.
__attribute__((target("avx2"))) inline void oneByOne(RingSource const& src, __m256i ci, __m256i cj, __m256 ax, __m256 ay,
                                                     float* out) {
    alignas(32) std::int32_t i[8], j[8];
    alignas(32) float fx[8], fy[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), ci);
    _mm256_store_si256(reinterpret_cast<__m256i*>(j), cj);
    _mm256_store_ps(fx, ax);
    _mm256_store_ps(fy, ay);
    for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * l, src.at(float(i[l]) + fx[l], float(j[l]) + fy[l], false));
}

// Eight positions whose taps cross the source's edges: each tap through the edge rule in lanes,
// then the same lerps as RingSource::at.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void foldedEight(RingSource const& src, __m256i ci, __m256i cj, __m256 ax, __m256 ay,
                                                 float* out) {
    __m256i const one = _mm256_set1_epi32(1);
    __m256i c0, c1, r0, r1, vc0, vc1, vr0, vr1;
    if (!foldLanes<M>(ci, src.x0, src.x1, c0, vc0) ||
        !foldLanes<M>(_mm256_add_epi32(ci, one), src.x0, src.x1, c1, vc1) ||
        !foldLanes<M>(cj, src.y0, src.y1, r0, vr0) ||
        !foldLanes<M>(_mm256_add_epi32(cj, one), src.y0, src.y1, r1, vr1)) {
        oneByOne(src, ci, cj, ax, ay, out);
        return;
    }
    // Each tap's byte offset in lanes; under Transparent a tap beyond the edge reads the box's first
    // pixel and is masked to zero.
    std::int32_t const rb = std::int32_t(src.rowBytes);
    __m256i const row = _mm256_set1_epi32(rb), x0 = _mm256_set1_epi32(src.x0), y0 = _mm256_set1_epi32(src.y0);
    __m256i const rows0 = _mm256_mullo_epi32(_mm256_sub_epi32(r0, y0), row),
                  rows1 = _mm256_mullo_epi32(_mm256_sub_epi32(r1, y0), row);
    __m256i const cols0 = _mm256_slli_epi32(_mm256_sub_epi32(c0, x0), 4),
                  cols1 = _mm256_slli_epi32(_mm256_sub_epi32(c1, x0), 4);
    alignas(32) std::int32_t o00[8], o10[8], o01[8], o11[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o00), _mm256_add_epi32(rows0, cols0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o10), _mm256_add_epi32(rows0, cols1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o01), _mm256_add_epi32(rows1, cols0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o11), _mm256_add_epi32(rows1, cols1));
    alignas(32) float k00[8], k10[8], k01[8], k11[8], wa[8], wb[8], wy[8];
    _mm256_store_ps(k00, _mm256_castsi256_ps(_mm256_and_si256(vc0, vr0)));
    _mm256_store_ps(k10, _mm256_castsi256_ps(_mm256_and_si256(vc1, vr0)));
    _mm256_store_ps(k01, _mm256_castsi256_ps(_mm256_and_si256(vc0, vr1)));
    _mm256_store_ps(k11, _mm256_castsi256_ps(_mm256_and_si256(vc1, vr1)));
    _mm256_store_ps(wa, _mm256_sub_ps(_mm256_set1_ps(1.0f), ax));
    _mm256_store_ps(wb, ax);
    _mm256_store_ps(wy, ay);
    __m128i const ones = _mm_set1_epi32(0x7f800000);
    __m128i badAll = _mm_setzero_si128();
    __m128 v[8];
    for (int l = 0; l < 8; ++l) {
        auto at = [&](std::int32_t o, float const* keep) {
            __m128 const p =
                _mm_and_ps(_mm_loadu_ps(reinterpret_cast<float const*>(src.data + o)), _mm_set1_ps(keep[l]));
            badAll = _mm_or_si128(badAll, _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(p), ones), ones));
            return p;
        };
        __m128 const bx = _mm_broadcast_ss(wa + l), vx = _mm_broadcast_ss(wb + l);
        __m128 const top = _mm_add_ps(_mm_mul_ps(bx, at(o00[l], k00)), _mm_mul_ps(vx, at(o10[l], k10)));
        __m128 const bottom = _mm_add_ps(_mm_mul_ps(bx, at(o01[l], k01)), _mm_mul_ps(vx, at(o11[l], k11)));
        v[l] = _mm_add_ps(top, _mm_mul_ps(_mm_broadcast_ss(wy + l), _mm_sub_ps(bottom, top)));
    }
    if (!_mm_testz_si128(badAll, badAll)) {
        // A bad value among the taps: each lane again, its bad taps read as zero.
        oneByOne(src, ci, cj, ax, ay, out);
        return;
    }
    for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * l, v[l]);
}

__attribute__((target("avx2"))) inline void folded(RingSource const& src, __m256i ci, __m256i cj, __m256 ax, __m256 ay,
                                                   float* out) {
    if (src.mode == SmearEdgeMode::Transparent)
        foldedEight<SmearEdgeMode::Transparent>(src, ci, cj, ax, ay, out);
    else if (src.mode == SmearEdgeMode::Repeat)
        foldedEight<SmearEdgeMode::Repeat>(src, ci, cj, ax, ay, out);
    else
        foldedEight<SmearEdgeMode::Reflect>(src, ci, cj, ax, ay, out);
}

// Positions brought into [e0, e1 - 1] along an axis: mirrored about the edges half a pixel out
// (Reflect; positions within 2^22 of the box), then clamped.
__attribute__((target("avx2"))) inline __m256 inward(__m256 v, int e0, int e1, bool mirror) {
    if (mirror) {
        // Within 2^22 of the box (beyond, the lanes take the general path below).
        float const period = 2.0f * float(e1 - e0), start = float(e0) - 0.5f;
        __m256 d = _mm256_sub_ps(v, _mm256_set1_ps(start));
        d = _mm256_sub_ps(
            d, _mm256_mul_ps(_mm256_floor_ps(_mm256_mul_ps(d, _mm256_set1_ps(1.0f / period))), _mm256_set1_ps(period)));
        d = _mm256_add_ps(d, _mm256_and_ps(_mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_set1_ps(period)));
        d = _mm256_sub_ps(d,
                          _mm256_and_ps(_mm256_cmp_ps(d, _mm256_set1_ps(period), _CMP_GE_OQ), _mm256_set1_ps(period)));
        __m256 const back = _mm256_sub_ps(_mm256_set1_ps(period), d);
        d = _mm256_blendv_ps(d, back, _mm256_cmp_ps(d, _mm256_set1_ps(0.5f * period), _CMP_GT_OQ));
        v = _mm256_add_ps(d, _mm256_set1_ps(start));
    }
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(float(e0))), _mm256_set1_ps(float(e1 - 1)));
}

// The values at n positions (xs, ys) into out (four floats each): eight at a time where the
// processor has AVX2 and the eight positions' taps all lie inside the source, the same operations
// lane by lane as RingSource::at (and it where they do not). Unless `checked`, the taps side by
// side are not looked at for bad values (the ring's sums are, after: readGroup).
__attribute__((target("avx2"))) inline void valuesEight(RingSource const& src, float const* xs, float const* ys, long n,
                                                 float* out, bool checked) {
    long i = 0;
    std::int32_t const rb = std::int32_t(src.rowBytes);
    // Under Repeat and Reflect a position beyond the source comes in first: clamped to the edge
    // pixels' positions (Repeat), or mirrored about the edges half a pixel out (Reflect: position
    // -1 - s for s, the period twice the box) and then clamped. Its lerp of the pixels about it is
    // then the lerp of the taps the edge rule folds (the mirror swaps the two taps and their
    // weights; the edge pixel repeated is the clamp), and every such sample takes the taps side by
    // side. The last column and row take their lerp from the one before, at weight 1.
    bool const fold = src.mode != SmearEdgeMode::Transparent && src.x1 - src.x0 >= 2 && src.y1 - src.y0 >= 2;
    __m256 const near = _mm256_set1_ps(4194304.0f);
    for (; i + 8 <= n; i += 8) {
        __m256 sx = _mm256_loadu_ps(xs + i), sy = _mm256_loadu_ps(ys + i);
        __m256i lastColumn = _mm256_setzero_si256(), lastRow = _mm256_setzero_si256();
        if (fold) {
            __m256 const reach = _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(float(src.x0)), sx),
                                                             _mm256_sub_ps(sx, _mm256_set1_ps(float(src.x1)))),
                                               _mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(float(src.y0)), sy),
                                                             _mm256_sub_ps(sy, _mm256_set1_ps(float(src.y1)))));
            if (_mm256_movemask_ps(_mm256_cmp_ps(reach, near, _CMP_LT_OQ)) == 0xFF) {
                sx = inward(sx, src.x0, src.x1, src.mode == SmearEdgeMode::Reflect);
                sy = inward(sy, src.y0, src.y1, src.mode == SmearEdgeMode::Reflect);
                lastColumn = _mm256_castps_si256(_mm256_cmp_ps(sx, _mm256_set1_ps(float(src.x1 - 1)), _CMP_GE_OQ));
                lastRow = _mm256_castps_si256(_mm256_cmp_ps(sy, _mm256_set1_ps(float(src.y1 - 1)), _CMP_GE_OQ));
            }
        }
        // The floors, the last column and row taken one before (their lerp weight then 1).
        __m256 const fx =
            _mm256_sub_ps(_mm256_floor_ps(sx), _mm256_and_ps(_mm256_castsi256_ps(lastColumn), _mm256_set1_ps(1.0f)));
        __m256 const fy =
            _mm256_sub_ps(_mm256_floor_ps(sy), _mm256_and_ps(_mm256_castsi256_ps(lastRow), _mm256_set1_ps(1.0f)));
        __m256 const ax = _mm256_sub_ps(sx, fx), ay = _mm256_sub_ps(sy, fy);
        __m256 const bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
        __m256i const ci = _mm256_cvttps_epi32(fx), cj = _mm256_cvttps_epi32(fy);
        // Inside: x0 <= i < x1 - 1 and y0 <= j < y1 - 1 (positions beyond 2^31 fail: cvtt gives INT_MIN).
        __m256i const in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(ci, _mm256_set1_epi32(src.x0 - 1)),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(src.x1 - 1), ci)),
                                            _mm256_and_si256(_mm256_cmpgt_epi32(cj, _mm256_set1_epi32(src.y0 - 1)),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(src.y1 - 1), cj)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(in)) != 0xFF) {
            folded(src, ci, cj, ax, ay, out + 4 * i);
            continue;
        }
        __m256i const o =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(cj, _mm256_set1_epi32(src.y0)), _mm256_set1_epi32(rb)),
                             _mm256_slli_epi32(_mm256_sub_epi32(ci, _mm256_set1_epi32(src.x0)), 4));
        alignas(32) std::int32_t off[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(off), o);
        if (!checked) {
            // Two positions a register: the pixels left of each (p00, p01) in the lanes of one
            // register and those right of them (p10, p11) in another, each position's weights
            // across its four lanes; lane by lane the operations of the one-position form below.
            for (int l = 0; l < 8; l += 2) {
                unsigned char const* const a = src.data + off[l];
                unsigned char const* const b = src.data + off[l + 1];
                __m256 const upperA = _mm256_loadu_ps(reinterpret_cast<float const*>(a));  // p00 | p10
                __m256 const upperB = _mm256_loadu_ps(reinterpret_cast<float const*>(b));
                __m256 const lowerA = _mm256_loadu_ps(reinterpret_cast<float const*>(a + rb));  // p01 | p11
                __m256 const lowerB = _mm256_loadu_ps(reinterpret_cast<float const*>(b + rb));
                __m256 const p00 = _mm256_permute2f128_ps(upperA, upperB, 0x20);
                __m256 const p10 = _mm256_permute2f128_ps(upperA, upperB, 0x31);
                __m256 const p01 = _mm256_permute2f128_ps(lowerA, lowerB, 0x20);
                __m256 const p11 = _mm256_permute2f128_ps(lowerA, lowerB, 0x31);
                __m256i const lanes = _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1);
                __m256 const wa = _mm256_permutevar8x32_ps(bx, lanes), wb = _mm256_permutevar8x32_ps(ax, lanes);
                __m256 const top = _mm256_add_ps(_mm256_mul_ps(wa, p00), _mm256_mul_ps(wb, p10));
                __m256 const bottom = _mm256_add_ps(_mm256_mul_ps(wa, p01), _mm256_mul_ps(wb, p11));
                __m256 const wy = _mm256_permutevar8x32_ps(ay, lanes);
                _mm256_storeu_ps(out + 4 * (i + l), _mm256_add_ps(top, _mm256_mul_ps(wy, _mm256_sub_ps(bottom, top))));
            }
            continue;
        }
        alignas(32) float wa[8], wb[8], wy[8];
        _mm256_store_ps(wa, bx);
        _mm256_store_ps(wb, ax);
        _mm256_store_ps(wy, ay);
        __m256i const ones = _mm256_set1_epi32(0x7f800000);
        __m256i badAll = _mm256_setzero_si256();
        __m128 v[8];
        for (int l = 0; l < 8; ++l) {
            float const* a = reinterpret_cast<float const*>(src.data + off[l]);
            __m256 const upper = _mm256_loadu_ps(a);  // p00 | p10
            __m256 const lower =
                _mm256_loadu_ps(reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(a) + rb));
            badAll = _mm256_or_si256(badAll, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(upper), ones), ones));
            badAll = _mm256_or_si256(badAll, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(lower), ones), ones));
            __m256 const w =
                _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_broadcast_ss(wa + l)), _mm_broadcast_ss(wb + l), 1);
            __m256 const tu = _mm256_mul_ps(w, upper), tl = _mm256_mul_ps(w, lower);
            __m128 const top = _mm_add_ps(_mm256_castps256_ps128(tu), _mm256_extractf128_ps(tu, 1));
            __m128 const bottom = _mm_add_ps(_mm256_castps256_ps128(tl), _mm256_extractf128_ps(tl, 1));
            v[l] = _mm_add_ps(top, _mm_mul_ps(_mm_broadcast_ss(wy + l), _mm_sub_ps(bottom, top)));
        }
        if (!_mm256_testz_si256(badAll, badAll)) {
            for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * (i + l), src.at(xs[i + l], ys[i + l], false));
            continue;
        }
        for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * (i + l), v[l]);
    }
    for (; i < n; ++i) _mm_storeu_ps(out + 4 * i, src.at(xs[i], ys[i], false));
}

}  // namespace fxx::imaging::spin
