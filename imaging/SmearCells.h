#pragma once
// The smear's cell path (Smear.cpp): eight pixels' taps at once where each axis's taps lie in one
// stretch of the edge rule, the cells of a tile under one affine step and the rows of a zoom.
// Included by Smear.cpp alone, after SmearSampling.h.
#include "imaging/Smear.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Scratch.h"
#include "imaging/Threads.h"
#include <immintrin.h>
#include <smmintrin.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/SmearSampling.h"

namespace fxx {
namespace {

// The edge rule of eight pairs of neighbouring taps (k, k + 1) along an axis covering [e0, e1) at
// once: the index each lane reads and, under Transparent, whether it reads anything (all ones) or
// zero. The same indices as edgeIndex: integer arithmetic throughout, the mirrored index found
// from k's remainder after the period 2 (e1 - e0), whose quotient float arithmetic gets within one
// for distances below 2^22 from the edge, then corrected; k + 1's remainder is one more. False when
// a lane lies farther out (the caller then takes the taps one lane at a time).
template <SmearEdgeMode M>
__attribute__((target("avx2"))) inline bool foldEight(__m256i k, int e0, int e1, __m256i& index0, __m256i& valid0,
                                                      __m256i& index1, __m256i& valid1) {
    __m256i const lo = _mm256_set1_epi32(e0), one = _mm256_set1_epi32(1);
    __m256i const k1 = _mm256_add_epi32(k, one);
    if constexpr (M == SmearEdgeMode::Transparent) {
        __m256i const below = _mm256_set1_epi32(e0 - 1), end = _mm256_set1_epi32(e1);
        valid0 = _mm256_and_si256(_mm256_cmpgt_epi32(k, below), _mm256_cmpgt_epi32(end, k));
        valid1 = _mm256_and_si256(_mm256_cmpgt_epi32(k1, below), _mm256_cmpgt_epi32(end, k1));
        index0 = _mm256_blendv_epi8(lo, k, valid0);
        index1 = _mm256_blendv_epi8(lo, k1, valid1);
        return true;
    } else if constexpr (M == SmearEdgeMode::Repeat) {
        __m256i const hi = _mm256_set1_epi32(e1 - 1);
        index0 = _mm256_min_epi32(_mm256_max_epi32(k, lo), hi);
        index1 = _mm256_min_epi32(_mm256_max_epi32(k1, lo), hi);
        valid0 = valid1 = _mm256_set1_epi32(-1);
        return true;
    } else {
        __m256i const d = _mm256_sub_epi32(k, lo);
        __m256i const limit = _mm256_set1_epi32(1 << 22);
        __m256i const far = _mm256_or_si256(_mm256_cmpgt_epi32(d, limit),
                                            _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), d));
        if (!_mm256_testz_si256(far, far)) return false;
        int const w = e1 - e0, period = 2 * w;
        __m256i const p = _mm256_set1_epi32(period), last = _mm256_set1_epi32(period - 1);
        __m256 const q = _mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(1.0f / float(period))));
        __m256i r = _mm256_sub_epi32(d, _mm256_mullo_epi32(_mm256_cvttps_epi32(q), p));
        r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), p));
        r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(r, last), p));
        // k + 1: one further along the period, 0 after its last place.
        __m256i const r1 = _mm256_andnot_si256(_mm256_cmpeq_epi32(r, last), _mm256_add_epi32(r, one));
        __m256i const width = _mm256_set1_epi32(w), back = _mm256_set1_epi32(e0 + period - 1);
        index0 = _mm256_blendv_epi8(_mm256_sub_epi32(back, r), _mm256_add_epi32(lo, r), _mm256_cmpgt_epi32(width, r));
        index1 =
            _mm256_blendv_epi8(_mm256_sub_epi32(back, r1), _mm256_add_epi32(lo, r1), _mm256_cmpgt_epi32(width, r1));
        valid0 = valid1 = _mm256_set1_epi32(-1);
        return true;
    }
}

// lerpOfLerps on two pixels at once (one in each half).
__attribute__((target("avx2"))) inline __m256 lerpOfLerps8(__m256 ax, __m256 bx, __m256 ay, __m256 p00, __m256 p10,
                                                           __m256 p01, __m256 p11) {
    __m256 const top = _mm256_add_ps(_mm256_mul_ps(bx, p00), _mm256_mul_ps(ax, p10));
    __m256 const bottom = _mm256_add_ps(_mm256_mul_ps(bx, p01), _mm256_mul_ps(ax, p11));
    return _mm256_add_ps(top, _mm256_mul_ps(ay, _mm256_sub_ps(bottom, top)));
}

// The bilinear smear eight pixels of a row at a time where the processor has AVX2: positions,
// fractions and tap weights for eight lanes at once, then two pixels per register (one in each
// half) for the taps and the sum. Every lane computes exactly what sampleFour computes, operation
// by operation, and the sum of a pixel takes its samples in the same order, so the result is the
// same to the bit; the gain is fewer instructions per sample (broadcast-free weights, paired taps,
// the edge rules eight lanes at a time). Fused: a turn's value and sum as fusedValue and
// addFused take them (see turnedOf), which every form of a turned pixel takes.
template <SmearEdgeMode M, bool Lerp = false, bool Fused = false>
FXX_SMEAR_FUSED inline void sampleEightAvx2(Source const& s, Step const* steps, int count, float x, float fy,
                                            float* acc, Lanes const& lanes) {
    float const* m = steps->m.m;
    __m256 const fx = _mm256_add_ps(_mm256_set1_ps(x), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 const vy = _mm256_set1_ps(fy);
    __m256 sx = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[0])), _mm256_mul_ps(vy, _mm256_set1_ps(m[4]))),
                      _mm256_set1_ps(m[8])),
        _mm256_set1_ps(m[12]));
    __m256 sy = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[1])), _mm256_mul_ps(vy, _mm256_set1_ps(m[5]))),
                      _mm256_set1_ps(m[9])),
        _mm256_set1_ps(m[13]));
    if (!steps->affine) {
        __m256 const q = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[3])),
                                                                   _mm256_mul_ps(vy, _mm256_set1_ps(m[7]))),
                                                     _mm256_set1_ps(m[11])),
                                       _mm256_set1_ps(m[15]));
        sx = _mm256_div_ps(sx, q);
        sy = _mm256_div_ps(sy, q);
    }
    __m256 const far = _mm256_set1_ps(1073741824.0f), nearFar = _mm256_set1_ps(-1073741824.0f);
    __m256 const px = _mm256_min_ps(_mm256_max_ps(sx, nearFar), far),
                 py = _mm256_min_ps(_mm256_max_ps(sy, nearFar), far);
    __m256 const flx = _mm256_floor_ps(px), fly = _mm256_floor_ps(py);
    __m256 const ax = _mm256_sub_ps(px, flx), ay = _mm256_sub_ps(py, fly);
    __m256i const i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
    __m256i const in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(s.x0 - 1)),
                                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(s.x1 - 1), i)),
                                        _mm256_and_si256(_mm256_cmpgt_epi32(j, _mm256_set1_epi32(s.y0 - 1)),
                                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(s.y1 - 1), j)));
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    __m256 const w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
    __m256 const w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);

    // How the taps are found: all four inside the data box (one offset, the others beside and
    // below it), through the edge rule in lanes (four offsets, and under Transparent a mask of the
    // taps that read anything), or one lane at a time (offsets beyond 32 bits, far positions).
    enum class Taps { Inside, Folded, Lanewise };
    Taps how = Taps::Lanewise;
    alignas(32) std::int32_t o00[8], o10[8], o01[8], o11[8];
    alignas(32) int ii[8], jj[8];
    __m256 k00{}, k10{}, k01{}, k11{};  // Transparent: lanes whose tap reads the source (all ones) or zero
    std::int32_t const rb = s.rowBytes;
    if (lanes.offsets32 && _mm256_movemask_ps(_mm256_castsi256_ps(in)) == 0xFF) {
        __m256i const o =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(j, _mm256_set1_epi32(s.y0)), _mm256_set1_epi32(rb)),
                             _mm256_slli_epi32(_mm256_sub_epi32(i, _mm256_set1_epi32(s.x0)), 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(o00), o);
        how = Taps::Inside;
    } else {
        __m256i c0, c1, r0, r1, vc0, vc1, vr0, vr1;
        if (lanes.offsets32 && lanes.edges32 && foldEight<M>(i, s.x0, s.x1, c0, vc0, c1, vc1) &&
            foldEight<M>(j, s.y0, s.y1, r0, vr0, r1, vr1)) {
            __m256i const y0 = _mm256_set1_epi32(s.y0), x0 = _mm256_set1_epi32(s.x0), row = _mm256_set1_epi32(rb);
            __m256i const rows0 = _mm256_mullo_epi32(_mm256_sub_epi32(r0, y0), row);
            __m256i const rows1 = _mm256_mullo_epi32(_mm256_sub_epi32(r1, y0), row);
            __m256i const cols0 = _mm256_slli_epi32(_mm256_sub_epi32(c0, x0), 4);
            __m256i const cols1 = _mm256_slli_epi32(_mm256_sub_epi32(c1, x0), 4);
            _mm256_store_si256(reinterpret_cast<__m256i*>(o00), _mm256_add_epi32(rows0, cols0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o10), _mm256_add_epi32(rows0, cols1));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o01), _mm256_add_epi32(rows1, cols0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o11), _mm256_add_epi32(rows1, cols1));
            if constexpr (M == SmearEdgeMode::Transparent) {
                k00 = _mm256_castsi256_ps(_mm256_and_si256(vc0, vr0));
                k10 = _mm256_castsi256_ps(_mm256_and_si256(vc1, vr0));
                k01 = _mm256_castsi256_ps(_mm256_and_si256(vc0, vr1));
                k11 = _mm256_castsi256_ps(_mm256_and_si256(vc1, vr1));
            }
            how = Taps::Folded;
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(ii), i);
            _mm256_store_si256(reinterpret_cast<__m256i*>(jj), j);
        }
    }
    unsigned char const* const data = s.data;
    for (int l = 0; l < 8; l += 2) {
        // Lane l's values in the low half, lane l + 1's in the high half.
        __m256i const pick = _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1);
        __m256 p00, p10, p01, p11;
        if (how == Taps::Inside) {
            float const* a0 = reinterpret_cast<float const*>(data + o00[l]);
            float const* b0 = reinterpret_cast<float const*>(data + o00[l + 1]);
            float const* a1 = reinterpret_cast<float const*>(data + o00[l] + rb);
            float const* b1 = reinterpret_cast<float const*>(data + o00[l + 1] + rb);
            p00 = _mm256_loadu2_m128(b0, a0);
            p10 = _mm256_loadu2_m128(b0 + 4, a0 + 4);
            p01 = _mm256_loadu2_m128(b1, a1);
            p11 = _mm256_loadu2_m128(b1 + 4, a1 + 4);
        } else if (how == Taps::Folded) {
            auto at = [data](std::int32_t o) { return reinterpret_cast<float const*>(data + o); };
            p00 = _mm256_loadu2_m128(at(o00[l + 1]), at(o00[l]));
            p10 = _mm256_loadu2_m128(at(o10[l + 1]), at(o10[l]));
            p01 = _mm256_loadu2_m128(at(o01[l + 1]), at(o01[l]));
            p11 = _mm256_loadu2_m128(at(o11[l + 1]), at(o11[l]));
            if constexpr (M == SmearEdgeMode::Transparent) {
                p00 = _mm256_and_ps(p00, _mm256_permutevar8x32_ps(k00, pick));
                p10 = _mm256_and_ps(p10, _mm256_permutevar8x32_ps(k10, pick));
                p01 = _mm256_and_ps(p01, _mm256_permutevar8x32_ps(k01, pick));
                p11 = _mm256_and_ps(p11, _mm256_permutevar8x32_ps(k11, pick));
            }
        } else {
            __m128 t[2][4];
            for (int h = 0; h < 2; ++h) {
                int const c0 = edgeIndex<M>(ii[l + h], s.x0, s.x1), c1 = edgeIndex<M>(ii[l + h] + 1, s.x0, s.x1);
                int const r0 = edgeIndex<M>(jj[l + h], s.y0, s.y1), r1 = edgeIndex<M>(jj[l + h] + 1, s.y0, s.y1);
                t[h][0] = tap(s, c0, r0);
                t[h][1] = tap(s, c1, r0);
                t[h][2] = tap(s, c0, r1);
                t[h][3] = tap(s, c1, r1);
            }
            p00 = _mm256_set_m128(t[1][0], t[0][0]);
            p10 = _mm256_set_m128(t[1][1], t[0][1]);
            p01 = _mm256_set_m128(t[1][2], t[0][2]);
            p11 = _mm256_set_m128(t[1][3], t[0][3]);
        }
        __m256 r;
        if constexpr (Fused) {
            r = fusedValue(_mm256_permutevar8x32_ps(w00, pick), p00, _mm256_permutevar8x32_ps(w10, pick), p10,
                           _mm256_permutevar8x32_ps(w01, pick), p01, _mm256_permutevar8x32_ps(w11, pick), p11);
            addFused(acc + 4 * l, r, steps, count);
            continue;
        } else if constexpr (Lerp) {
            // The fractions along x times the sample's factor under a run of one (lerpScale).
            __m256 pax = _mm256_permutevar8x32_ps(ax, pick), pbx = _mm256_permutevar8x32_ps(bx, pick);
            if (count == 1) {
                __m256 const f = _mm256_load_ps(steps->factor);
                pax = _mm256_mul_ps(pax, f);
                pbx = _mm256_mul_ps(pbx, f);
            }
            r = lerpOfLerps8(pax, pbx, _mm256_permutevar8x32_ps(ay, pick), p00, p10, p01, p11);
            if (count == 1) {
                _mm256_store_ps(acc + 4 * l, _mm256_add_ps(_mm256_load_ps(acc + 4 * l), r));
                continue;
            }
        } else {
            r = _mm256_mul_ps(_mm256_permutevar8x32_ps(w00, pick), p00);
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w10, pick), p10));
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w01, pick), p01));
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w11, pick), p11));
        }
        float* a = acc + 4 * l;
        __m256 sum = _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r, _mm256_load_ps(steps->factor)));
        for (int k = 1; k < count; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(r, _mm256_load_ps(steps[k].factor)));
        _mm256_store_ps(a, sum);
    }
}

// The sum of eight pixels' taps (weights w00 .. w11 in lanes, the taps' pairs p..) added to their
// sums for every sample of the run: lane l's value in the low half of a register, lane l + 1's in
// the high half.
__attribute__((target("avx2"))) inline void addPair(float* a, __m256i pick, __m256 const& w00, __m256 const& w10,
                                                    __m256 const& w01, __m256 const& w11, __m256 p00, __m256 p10,
                                                    __m256 p01, __m256 p11, Step const* steps, int count) {
    __m256 r = _mm256_mul_ps(_mm256_permutevar8x32_ps(w00, pick), p00);
    r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w10, pick), p10));
    r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w01, pick), p01));
    r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w11, pick), p11));
    __m256 sum = _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r, _mm256_load_ps(steps->factor)));
    for (int k = 1; k < count; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(r, _mm256_load_ps(steps[k].factor)));
    _mm256_store_ps(a, sum);
}

// Where a tile's taps under one affine step find their pixels when, along each axis, every tap
// index k the tile reads lies in one stretch over which the edge rule is k itself, k shifted by
// whole periods, k mirrored or one edge pixel: there the rule is index = a + s k with s = 1, -1 or
// 0, and a tap's byte offset is base + 16 sx k + rowStep j' for its column k and row j', the tap
// beside it 16 sx further on and the one below it rowStep further. The taps' exact positions are
// the tile's corners' (in double) widened by more than the float positions' rounding, so every
// pixel's floor lands in the stretch; such pixels need neither the pull towards +-2^30 (it
// changes nothing there) nor the rule lane by lane. Offsets are taken modulo 2^32: each tap's
// offset lies inside the source.
struct Cells {
    std::int32_t base;
    std::int32_t column;  // 16 sx
    std::int32_t row;     // rowBytes sy
};

// The stretch [lo, hi] of tap indices along an axis covering [e0, e1) lies in: a and s, or false.
template <SmearEdgeMode M>
bool stretchOf(std::int64_t lo, std::int64_t hi, int e0, int e1, std::int64_t& a, int& s) {
    if (lo >= e0 && hi < e1) {
        a = 0;
        s = 1;
        return true;
    }
    if constexpr (M == SmearEdgeMode::Repeat) {
        if (hi < e0 || lo >= e1) {
            a = hi < e0 ? e0 : e1 - 1;
            s = 0;
            return true;
        }
    } else if constexpr (M == SmearEdgeMode::Reflect) {
        std::int64_t const w = std::int64_t(e1) - e0;
        auto cell = [&](std::int64_t k) {
            std::int64_t const d = k - e0;
            return d >= 0 ? d / w : -((-d + w - 1) / w);
        };
        std::int64_t const q = cell(lo);
        if (cell(hi) != q) return false;
        if (q % 2 == 0) {
            a = -q * w;
            s = 1;
        } else {
            a = 2 * std::int64_t(e0) + (q + 1) * w - 1;
            s = -1;
        }
        return true;
    }
    return false;
}

template <SmearEdgeMode M>
bool tileCells(Source const& s, Step const& st, Box const& t, Cells& cells) {
    if (!st.affine) return false;
    float const* m = st.m.m;
    // The float positions' error is within 5 roundings of the largest of their terms, which the
    // corners bound: 1e-6 of their magnitudes' sum covers it.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL, ex = 0, ey = 0;
    for (int x : {t.x0, t.x1 - 1})
        for (int y : {t.y0, t.y1 - 1}) {
            double const ux = double(x) * m[0], vx = double(y) * m[4], uy = double(x) * m[1], vy = double(y) * m[5];
            double const sx = ux + vx + m[8] + m[12], sy = uy + vy + m[9] + m[13];
            x0 = std::min(x0, sx);
            x1 = std::max(x1, sx);
            y0 = std::min(y0, sy);
            y1 = std::max(y1, sy);
            ex = std::max(ex, std::abs(ux) + std::abs(vx) + std::abs(m[8]) + std::abs(m[12]));
            ey = std::max(ey, std::abs(uy) + std::abs(vy) + std::abs(m[9]) + std::abs(m[13]));
        }
    ex = 1e-6 * ex + 1e-3;
    ey = 1e-6 * ey + 1e-3;
    constexpr double kFar = 1 << 29;
    if (!(x0 - ex > -kFar && x1 + ex < kFar && y0 - ey > -kFar && y1 + ey < kFar)) return false;
    std::int64_t ax, ay;
    int sx, sy;
    if (!stretchOf<M>(std::int64_t(std::floor(x0 - ex)), std::int64_t(std::floor(x1 + ex)) + 1, s.x0, s.x1, ax, sx) ||
        !stretchOf<M>(std::int64_t(std::floor(y0 - ey)), std::int64_t(std::floor(y1 + ey)) + 1, s.y0, s.y1, ay, sy))
        return false;
    std::int64_t const base = (ay - s.y0) * std::int64_t(s.rowBytes) + (ax - s.x0) * 16;
    cells.base = std::int32_t(std::uint32_t(std::uint64_t(base)));
    cells.column = 16 * sx;
    cells.row = s.rowBytes * sy;
    return true;
}

// The sum of two neighbouring pixels' taps added to their sums for every sample of the run, as
// addPair, for weights held with the even pixels 0, 2, 4, 6 in the low half of a register and the
// odd pixels 1, 3, 5, 7 in the high half: pixels 2L and 2L + 1 take their weights by one in-lane
// shuffle (vpermilps, twice the rate of the cross-lane vpermps on some processors).
template <int L>
__attribute__((target("avx2"))) inline __m256 evenOddValue(__m256 w00, __m256 w10, __m256 w01, __m256 w11, __m256 p00,
                                                           __m256 p10, __m256 p01, __m256 p11) {
    constexpr int kPick = L * 0x55;  // element L of each half, in all four places
    __m256 r = _mm256_mul_ps(_mm256_permute_ps(w00, kPick), p00);
    r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permute_ps(w10, kPick), p10));
    r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permute_ps(w01, kPick), p01));
    return _mm256_add_ps(r, _mm256_mul_ps(_mm256_permute_ps(w11, kPick), p11));
}

template <int L>
__attribute__((target("avx2"))) inline void addEvenOdd(float* a, __m256 w00, __m256 w10, __m256 w01, __m256 w11,
                                                       __m256 p00, __m256 p10, __m256 p01, __m256 p11,
                                                       Step const* steps, int count) {
    __m256 const r = evenOddValue<L>(w00, w10, w01, w11, p00, p10, p01, p11);
    __m256 sum = _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r, _mm256_load_ps(steps->factor)));
    for (int k = 1; k < count; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(r, _mm256_load_ps(steps[k].factor)));
    _mm256_store_ps(a, sum);
}

// Pixels 2L and 2L + 1 of sampleEightCells from their taps' byte offsets (lanes L and L + 4 of
// off), wherever they lie.
template <int L>
__attribute__((target("avx2"))) inline void scatteredPair(unsigned char const* data, std::int32_t const* off,
                                                          std::int32_t dx, std::int32_t dy, __m256 w00, __m256 w10,
                                                          __m256 w01, __m256 w11, Step const* steps, int count,
                                                          float* a) {
    float const* const p = reinterpret_cast<float const*>(data + off[L]);
    float const* const q = reinterpret_cast<float const*>(data + off[L + 4]);
    auto at = [](float const* t, std::ptrdiff_t d) {
        return reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(t) + d);
    };
    addEvenOdd<L>(a, w00, w10, w01, w11, _mm256_loadu2_m128(q, p), _mm256_loadu2_m128(at(q, dx), at(p, dx)),
                  _mm256_loadu2_m128(at(q, dy), at(p, dy)), _mm256_loadu2_m128(at(q, dx + dy), at(p, dx + dy)), steps,
                  count);
}

// Pixels 2L and 2L + 1 of sampleEightCells where each pixel's two taps of a row are neighbours in
// memory (its stretch of columns runs left to right, dx = 16, or mirrored, dx = -16, and never
// repeats one column): a row's two taps are one 256-bit load, the left one in the low half (in the
// high half when mirrored, Back), so the pair's four taps are four loads, not eight halves put
// together. The weights come as top = (w00 | w10) and bottom = (w01 | w11) of the even pixels (e)
// and the odd ones (o), each half broadcast from the pixel's lane; the products of a row are
// regrouped across the halves so that each pixel's sum takes the same additions, operands in the
// same order, as evenOddValue: ((w00 p00 + w10 p10) + w01 p01) + w11 p11.
template <int L, bool Back, bool One>
__attribute__((target("avx2"))) inline void neighbourPair(unsigned char const* data, std::int32_t const* off,
                                                          std::ptrdiff_t dy, __m256 tope, __m256 topo,
                                                          __m256 bottome, __m256 bottomo, Step const* steps, int count,
                                                          float* a) {
    constexpr int kPick = L * 0x55;
    constexpr std::ptrdiff_t kLead = Back ? -16 : 0;  // the row's first tap in memory
    unsigned char const* const p = data + off[L] + kLead;
    unsigned char const* const q = data + off[L + 4] + kLead;
    auto at = [](unsigned char const* u, std::ptrdiff_t d) { return reinterpret_cast<float const*>(u + d); };
    __m256 const xe = _mm256_mul_ps(_mm256_permute_ps(tope, kPick), _mm256_loadu_ps(at(p, 0)));
    __m256 const xo = _mm256_mul_ps(_mm256_permute_ps(topo, kPick), _mm256_loadu_ps(at(q, 0)));
    __m256 const ye = _mm256_mul_ps(_mm256_permute_ps(bottome, kPick), _mm256_loadu_ps(at(p, dy)));
    __m256 const yo = _mm256_mul_ps(_mm256_permute_ps(bottomo, kPick), _mm256_loadu_ps(at(q, dy)));
    // Lo: the low halves of the even and the odd pixel's products (w00 p00 and w01 p01, or w10 p10
    // and w11 p11 when mirrored), hi: the high halves.
    constexpr int kLo = 0x20, kHi = 0x31;
    constexpr int kFirst = Back ? kHi : kLo, kSecond = Back ? kLo : kHi;
    __m256 r = _mm256_add_ps(_mm256_permute2f128_ps(xe, xo, kFirst), _mm256_permute2f128_ps(xe, xo, kSecond));
    r = _mm256_add_ps(r, _mm256_permute2f128_ps(ye, yo, kFirst));
    r = _mm256_add_ps(r, _mm256_permute2f128_ps(ye, yo, kSecond));
    __m256 sum = _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r, _mm256_load_ps(steps->factor)));
    if constexpr (!One)
        for (int k = 1; k < count; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(r, _mm256_load_ps(steps[k].factor)));
    _mm256_store_ps(a, sum);
}

// The four pairs of sampleEightCells by neighbourPair, the weights regrouped once for them. One: a
// run of one sample (every run of a path that turns from sample to sample).
template <bool Back, bool One = false>
__attribute__((target("avx2"))) inline void neighbourPairs(unsigned char const* data, std::int32_t const* off,
                                                           std::ptrdiff_t dy, __m256 w00, __m256 w10, __m256 w01,
                                                           __m256 w11, Step const* steps, int count, float* acc) {
    __m256 const lead0 = Back ? w10 : w00, lead1 = Back ? w11 : w01;
    __m256 const trail0 = Back ? w00 : w10, trail1 = Back ? w01 : w11;
    __m256 const tope = _mm256_permute2f128_ps(lead0, trail0, 0x20), topo = _mm256_permute2f128_ps(lead0, trail0, 0x31);
    __m256 const bottome = _mm256_permute2f128_ps(lead1, trail1, 0x20);
    __m256 const bottomo = _mm256_permute2f128_ps(lead1, trail1, 0x31);
    neighbourPair<0, Back, One>(data, off, dy, tope, topo, bottome, bottomo, steps, count, acc);
    neighbourPair<1, Back, One>(data, off, dy, tope, topo, bottome, bottomo, steps, count, acc + 8);
    neighbourPair<2, Back, One>(data, off, dy, tope, topo, bottome, bottomo, steps, count, acc + 16);
    neighbourPair<3, Back, One>(data, off, dy, tope, topo, bottome, bottomo, steps, count, acc + 24);
}

// The columns of the eight pixels in the lanes of sampleEightCells: the even pixels in the low
// half, the odd ones in the high half.
constexpr float kEvenOdd[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Eight pixels of a row under an affine step whose taps lie in one stretch of the edge rule on
// each axis (tileCells): the same arithmetic as sampleEightAvx2 (x m0 and x m1 handed in, the
// products it would take, for the columns of kEvenOdd), without the pull and the edge tests.
// Every lane computes one pixel's value as sampleEightAvx2's lane for it does; only the lanes'
// order differs. Where the eight read nine consecutive source columns left to right (a zoom near
// 100 %, a straight smear) the tap pairs are whole 256-bit loads.
__attribute__((target("avx2"))) inline void sampleEightCells(Source const& s, Step const* steps, int count, __m256 xm0,
                                                             __m256 xm1, float ym4, float ym5, Cells const& cells,
                                                             float* acc) {
    float const* m = steps->m.m;
    __m256 const sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm0, _mm256_set1_ps(ym4)), _mm256_set1_ps(m[8])),
                                    _mm256_set1_ps(m[12]));
    __m256 const sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm1, _mm256_set1_ps(ym5)), _mm256_set1_ps(m[9])),
                                    _mm256_set1_ps(m[13]));
    __m256 const flx = _mm256_floor_ps(sx), fly = _mm256_floor_ps(sy);
    __m256 const ax = _mm256_sub_ps(sx, flx), ay = _mm256_sub_ps(sy, fly);
    __m256i const i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    __m256 const w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
    __m256 const w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
    std::int32_t const dx = cells.column, dy = cells.row;
    __m256i const o =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(cells.base), _mm256_mullo_epi32(j, _mm256_set1_epi32(dy))),
                         _mm256_mullo_epi32(i, _mm256_set1_epi32(dx)));
    if (dx == 16) {
        __m256i const first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(o));
        __m256i const run =
            _mm256_cmpeq_epi32(_mm256_sub_epi32(o, first), _mm256_setr_epi32(0, 32, 64, 96, 16, 48, 80, 112));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(run)) == 0xFF) {
            float const* t = reinterpret_cast<float const*>(s.data + _mm_cvtsi128_si32(_mm256_castsi256_si128(o)));
            float const* b = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(t) + dy);
            addEvenOdd<0>(acc, w00, w10, w01, w11, _mm256_loadu_ps(t), _mm256_loadu_ps(t + 4), _mm256_loadu_ps(b),
                          _mm256_loadu_ps(b + 4), steps, count);
            addEvenOdd<1>(acc + 8, w00, w10, w01, w11, _mm256_loadu_ps(t + 8), _mm256_loadu_ps(t + 12),
                          _mm256_loadu_ps(b + 8), _mm256_loadu_ps(b + 12), steps, count);
            addEvenOdd<2>(acc + 16, w00, w10, w01, w11, _mm256_loadu_ps(t + 16), _mm256_loadu_ps(t + 20),
                          _mm256_loadu_ps(b + 16), _mm256_loadu_ps(b + 20), steps, count);
            addEvenOdd<3>(acc + 24, w00, w10, w01, w11, _mm256_loadu_ps(t + 24), _mm256_loadu_ps(t + 28),
                          _mm256_loadu_ps(b + 24), _mm256_loadu_ps(b + 28), steps, count);
            return;
        }
    }
    alignas(32) std::int32_t off[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(off), o);
    if (dx == 16) return neighbourPairs<false>(s.data, off, dy, w00, w10, w01, w11, steps, count, acc);
    if (dx == -16) return neighbourPairs<true>(s.data, off, dy, w00, w10, w01, w11, steps, count, acc);
    scatteredPair<0>(s.data, off, dx, dy, w00, w10, w01, w11, steps, count, acc);
    scatteredPair<1>(s.data, off, dx, dy, w00, w10, w01, w11, steps, count, acc + 8);
    scatteredPair<2>(s.data, off, dx, dy, w00, w10, w01, w11, steps, count, acc + 16);
    scatteredPair<3>(s.data, off, dx, dy, w00, w10, w01, w11, steps, count, acc + 24);
}

// The rows of one column of eight pixels (eight wide, the tile's height) under an affine step that
// maps columns onto columns and rows onto rows (m1 = m4 = 0: a zoom or a smear along an axis), taps
// in one stretch of the edge rule on each axis: the values sampleEightCells computes for each row,
// with what depends only on the column done once. Under such a step x m4 is a zero on every row,
// which can change only the sign of a zero position, and neither the fraction (sx - floor(sx) is
// +0 for both) nor the floor's integer; y m1 likewise leaves the eight lanes of a row on one source
// row. Where each pair of pixels (2L, 2L + 1) reads its left taps either from one column (a zoom
// in: one 128-bit load broadcast to both halves) or from neighbouring columns (one 256-bit load
// takes both), every tap pair is one load and none needs its halves put together; elsewhere (a
// zoom out, a mirrored zoom) each half is loaded on its own.
struct ColumnOfEight {
    __m256 ax, bx;               // the lanes' horizontal fractions and one less them
    std::int32_t column;         // pixel 0's left tap: i dx, modulo 2^32, without the row's part
    std::ptrdiff_t along[4];     // the byte offset of pixel 2L's left tap from pixel 0's
    std::ptrdiff_t odd[4];       // of pixel 2L + 1's (read where the pairs lie apart)
};

// Where the left taps of a pair's odd pixel lie: in the even pixel's column, in the next one, or
// elsewhere (Apart); where they lie apart, each pixel's right tap may lie next in memory after its
// left one (Ahead: dx = 16, the columns read left to right) or before it (Behind: dx = -16, a
// mirrored stretch), so that one 256-bit load takes a pixel's two taps of a row.
enum class Pairs { Same, Next, Apart, Ahead, Behind };

// The kind of pair L of a column whose kind of pairs zoomColumnOf found: Same's bit L (one column,
// else the next), or from 16 on, apart (17 Ahead, 18 Behind).
constexpr Pairs pairKind(int same, int l) {
    return same == 17 ? Pairs::Ahead : same == 18 ? Pairs::Behind : same >= 16 ? Pairs::Apart
         : (same >> l) & 1                        ? Pairs::Same
                                                  : Pairs::Next;
}

__attribute__((target("avx2"))) inline __m256 bothHalves(float const* p) {
    return _mm256_broadcast_ps(reinterpret_cast<__m128 const*>(p));
}

// What a row of the tile takes under such a step, the same in every lane and for every column:
// its vertical fraction ay, 1 - ay, and its taps' row part of the offsets (base + j dy, modulo
// 2^32).
struct ZoomRow {
    float ay, by;
    std::uint32_t offset;
};

// The value of pair L of a row (as evenOddValue), its even pixel's left tap at p and its odd one's
// at q.
template <int L, Pairs P>
__attribute__((target("avx2"))) inline __m256 zoomPair(unsigned char const* p, unsigned char const* q,
                                                       std::ptrdiff_t dx, std::ptrdiff_t dy, __m256 w00, __m256 w10,
                                                       __m256 w01, __m256 w11) {
    auto at = [](unsigned char const* u, std::ptrdiff_t d) { return reinterpret_cast<float const*>(u + d); };
    if constexpr (P == Pairs::Same)
        return evenOddValue<L>(w00, w10, w01, w11, bothHalves(at(p, 0)), bothHalves(at(p, dx)), bothHalves(at(p, dy)),
                               bothHalves(at(p, dx + dy)));
    else if constexpr (P == Pairs::Next)
        return evenOddValue<L>(w00, w10, w01, w11, _mm256_loadu_ps(at(p, 0)), _mm256_loadu_ps(at(p, dx)),
                               _mm256_loadu_ps(at(p, dy)), _mm256_loadu_ps(at(p, dx + dy)));
    else
        return evenOddValue<L>(w00, w10, w01, w11, _mm256_loadu2_m128(at(q, 0), at(p, 0)),
                               _mm256_loadu2_m128(at(q, dx), at(p, dx)), _mm256_loadu2_m128(at(q, dy), at(p, dy)),
                               _mm256_loadu2_m128(at(q, dx + dy), at(p, dx + dy)));
}

// The four pairs' values of one row (r0 .. r3) times every sample's factor of the run, added to the
// row's eight sums at a in turn: each sum takes them in order, and the four pairs' additions overlap
// (under a long run their chains are what takes the time).
__attribute__((target("avx2"), always_inline)) inline void addRun(float* a, Step const* steps, int count, __m256 r0,
                                                                  __m256 r1, __m256 r2, __m256 r3) {
    __m256 const f = _mm256_load_ps(steps->factor);
    __m256 s0 = _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r0, f));
    __m256 s1 = _mm256_add_ps(_mm256_load_ps(a + 8), _mm256_mul_ps(r1, f));
    __m256 s2 = _mm256_add_ps(_mm256_load_ps(a + 16), _mm256_mul_ps(r2, f));
    __m256 s3 = _mm256_add_ps(_mm256_load_ps(a + 24), _mm256_mul_ps(r3, f));
    for (int k = 1; k < count; ++k) {
        __m256 const g = _mm256_load_ps(steps[k].factor);
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(r0, g));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(r1, g));
        s2 = _mm256_add_ps(s2, _mm256_mul_ps(r2, g));
        s3 = _mm256_add_ps(s3, _mm256_mul_ps(r3, g));
    }
    _mm256_store_ps(a, s0);
    _mm256_store_ps(a + 8, s1);
    _mm256_store_ps(a + 16, s2);
    _mm256_store_ps(a + 24, s3);
}

// Bit L of Same: pair L reads one column (else the next); Same from 16 on: the pairs lie apart.
template <int Same>
__attribute__((target("avx2"))) void zoomRows(Source const& s, Step const* steps, int count, ColumnOfEight const& c,
                                              ZoomRow const* rows, Cells const& cells, Box const& t, float* acc) {
    int const stride = strideOf(t);
    std::ptrdiff_t const dx = cells.column, dy = cells.row;
    std::ptrdiff_t const a1 = c.along[1], a2 = c.along[2], a3 = c.along[3];
    std::ptrdiff_t const b0 = c.odd[0], b1 = c.odd[1], b2 = c.odd[2], b3 = c.odd[3];
    auto kind = [](int l) { return Same >= 16 ? Pairs::Apart : pairKind(Same, l); };
    __m256 const ax = c.ax, bx = c.bx;
    for (int r = 0; r < t.height(); ++r) {
        __m256 const ay = _mm256_broadcast_ss(&rows[r].ay), by = _mm256_broadcast_ss(&rows[r].by);
        __m256 const w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
        __m256 const w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
        // Pixel 0's left tap at the offset sampleEightCells finds (base + j dy + i dx in 32 bits).
        std::int32_t const o = std::int32_t(rows[r].offset + std::uint32_t(c.column));
        unsigned char const* const p = s.data + o;
        float* const a = acc + r * stride;
        __m256 const r0 = zoomPair<0, kind(0)>(p, p + b0, dx, dy, w00, w10, w01, w11);
        __m256 const r1 = zoomPair<1, kind(1)>(p + a1, p + b1, dx, dy, w00, w10, w01, w11);
        __m256 const r2 = zoomPair<2, kind(2)>(p + a2, p + b2, dx, dy, w00, w10, w01, w11);
        __m256 const r3 = zoomPair<3, kind(3)>(p + a3, p + b3, dx, dy, w00, w10, w01, w11);
        addRun(a, steps, count, r0, r1, r2, r3);
    }
}

// Pair L's two taps on one source row lerped along x (ax, bx: the pair's fractions, each half its
// pixel's), its even pixel's left tap at p and its odd one's at q, read as zoomPair reads them.
template <Pairs P>
__attribute__((target("avx2"))) inline __m256 zoomLerp(unsigned char const* p, unsigned char const* q,
                                                       std::ptrdiff_t dx, __m256 ax, __m256 bx) {
    auto at = [](unsigned char const* u, std::ptrdiff_t d) { return reinterpret_cast<float const*>(u + d); };
    __m256 left, right;
    if constexpr (P == Pairs::Same) {
        left = bothHalves(at(p, 0));
        right = bothHalves(at(p, dx));
    } else if constexpr (P == Pairs::Next) {
        left = _mm256_loadu_ps(at(p, 0));
        right = _mm256_loadu_ps(at(p, dx));
    } else if constexpr (P == Pairs::Ahead || P == Pairs::Behind) {
        // Each pixel's two taps in one load (the left one low, or high when Behind), the two
        // pixels' left taps and right taps then gathered by a swap of halves: the same values as
        // the four half loads below (GCC takes one swap's operand from memory again: three).
        constexpr std::ptrdiff_t kLead = P == Pairs::Behind ? -16 : 0;
        constexpr int kLeft = P == Pairs::Behind ? 0x31 : 0x20, kRight = P == Pairs::Behind ? 0x20 : 0x31;
        __m256 const even = _mm256_loadu_ps(at(p, kLead)), odd = _mm256_loadu_ps(at(q, kLead));
        left = _mm256_permute2f128_ps(even, odd, kLeft);
        right = _mm256_permute2f128_ps(even, odd, kRight);
    } else {
        left = _mm256_loadu2_m128(at(q, 0), at(p, 0));
        right = _mm256_loadu2_m128(at(q, dx), at(p, dx));
    }
    return _mm256_add_ps(_mm256_mul_ps(bx, left), _mm256_mul_ps(ax, right));
}

// One source row's lerps along x for the column's four pairs.
struct RowLerps {
    __m256 v0, v1, v2, v3;
};

// The lerps of the row whose pixel 0 has its left tap at p (the offsets and kinds as zoomLerpRows
// finds them; ax, bx: each pair's fractions).
template <int Same>
__attribute__((target("avx2"))) inline RowLerps rowLerps(unsigned char const* p, std::ptrdiff_t dx,
                                                         std::ptrdiff_t const* along, std::ptrdiff_t const* odd,
                                                         __m256 const* ax, __m256 const* bx) {
    constexpr auto kind = [](int l) { return pairKind(Same, l); };
    return RowLerps{zoomLerp<kind(0)>(p, p + odd[0], dx, ax[0], bx[0]),
                    zoomLerp<kind(1)>(p + along[1], p + odd[1], dx, ax[1], bx[1]),
                    zoomLerp<kind(2)>(p + along[2], p + odd[2], dx, ax[2], bx[2]),
                    zoomLerp<kind(3)>(p + along[3], p + odd[3], dx, ax[3], bx[3])};
}

// Lerp along y of a pair's lerps along x on the upper and the lower row, as lerpOfLerps.
__attribute__((target("avx2"))) inline __m256 lerpRows(__m256 ay, __m256 upper, __m256 lower) {
    return _mm256_add_ps(upper, _mm256_mul_ps(ay, _mm256_sub_ps(lower, upper)));
}

// The rows of one column of eight pixels under a zoom as zoomRows takes them, each pixel's value
// by lerpOfLerps: the column's fractions along x are the same on every row, so a source row's
// lerps along x serve every destination row that reads it. Each row keeps its two source rows'
// lerps in registers; the next row, which under a zoom near 100 % reads one row further down,
// lerps only its new bottom row (a zoom in: often none), a zoom out beyond 200 % both. Against
// zoomRows's four weighted taps that is half the loads and 12 products instead of 20 per row and
// sample (the multiplier ports are what such a row waits for), and a different order of sums
// (float rounding; boundOf in the tests). One: a run of one sample (every run of a zoom whose
// scale changes from sample to sample), which leaves out the loop over the run's other factors and
// takes the sample's factor into the fractions along x (lerpScale): 12 products a row in all, not 16.
template <int Same, bool One>
__attribute__((target("avx2"))) void zoomLerpRows(Source const& s, Step const* steps, int count,
                                                  ColumnOfEight const& c, ZoomRow const* rows, Cells const& cells,
                                                  Box const& t, float* acc) {
    // The tile's height, the source's pixels and the column's offset in locals: the sums' stores
    // go through __m256, a type that may alias anything, so read through their references these
    // were loaded again after every row's stores (and took registers the loop lacks).
    int const stride = strideOf(t), height = t.height();
    unsigned char const* const data = s.data;
    std::uint32_t const column = std::uint32_t(c.column);
    std::ptrdiff_t const dx = cells.column, dy = cells.row;
    std::ptrdiff_t const along[4] = {0, c.along[1], c.along[2], c.along[3]};
    std::ptrdiff_t const odd[4] = {c.odd[0], c.odd[1], c.odd[2], c.odd[3]};
    __m256 ax[4] = {_mm256_permute_ps(c.ax, 0x00), _mm256_permute_ps(c.ax, 0x55), _mm256_permute_ps(c.ax, 0xAA),
                    _mm256_permute_ps(c.ax, 0xFF)};
    __m256 bx[4] = {_mm256_permute_ps(c.bx, 0x00), _mm256_permute_ps(c.bx, 0x55), _mm256_permute_ps(c.bx, 0xAA),
                    _mm256_permute_ps(c.bx, 0xFF)};
    if constexpr (One) {
        // The sample's factor taken into the fractions (lerpScale): the lerps come out as its
        // multiple, and the sums take no product.
        __m256 const f = _mm256_load_ps(steps->factor);
        for (int l = 0; l < 4; ++l) {
            ax[l] = _mm256_mul_ps(ax[l], f);
            bx[l] = _mm256_mul_ps(bx[l], f);
        }
    }
    // Pixel 0's left tap on the top source row, at the offset sampleEightCells finds (base + j dy +
    // i dx in 32 bits), and the lerps of that row and the one below it.
    std::ptrdiff_t top = std::int32_t(rows[0].offset + column);
    RowLerps upper = rowLerps<Same>(data + top, dx, along, odd, ax, bx);
    RowLerps lower = rowLerps<Same>(data + top + dy, dx, along, odd, ax, bx);
    for (int r = 0; r < height; ++r) {
        std::ptrdiff_t const o = std::int32_t(rows[r].offset + column);
        if (o != top) {
            if (o == top + dy) {
                upper = lower;
            } else {
                upper = rowLerps<Same>(data + o, dx, along, odd, ax, bx);
            }
            lower = rowLerps<Same>(data + o + dy, dx, along, odd, ax, bx);
            top = o;
        }
        __m256 const ay = _mm256_broadcast_ss(&rows[r].ay);
        __m256 const r0 = lerpRows(ay, upper.v0, lower.v0), r1 = lerpRows(ay, upper.v1, lower.v1);
        __m256 const r2 = lerpRows(ay, upper.v2, lower.v2), r3 = lerpRows(ay, upper.v3, lower.v3);
        float* const a = acc + r * stride;
        if constexpr (One) {
            _mm256_store_ps(a, _mm256_add_ps(_mm256_load_ps(a), r0));
            _mm256_store_ps(a + 8, _mm256_add_ps(_mm256_load_ps(a + 8), r1));
            _mm256_store_ps(a + 16, _mm256_add_ps(_mm256_load_ps(a + 16), r2));
            _mm256_store_ps(a + 24, _mm256_add_ps(_mm256_load_ps(a + 24), r3));
        } else {
            addRun(a, steps, count, r0, r1, r2, r3);
        }
    }
}

using ZoomRowsFn = void (*)(Source const&, Step const*, int, ColumnOfEight const&, ZoomRow const*, Cells const&,
                            Box const&, float*);

template <bool Lerp, bool One, int... Same>
constexpr std::array<ZoomRowsFn, sizeof...(Same)> zoomRowsTable(std::integer_sequence<int, Same...>) {
    if constexpr (Lerp)
        return {&zoomLerpRows<Same, One>...};
    else
        return {&zoomRows<Same>...};
}

// The form of zoomLerpRows (Lerp) or zoomRows that takes a column of the kind of pairs zoomColumnOf found,
// under a run of count samples.
template <bool Lerp>
inline ZoomRowsFn zoomForm(int count, int pairs) {
    static constexpr std::array<ZoomRowsFn, 19> kRows =
        zoomRowsTable<Lerp, false>(std::make_integer_sequence<int, 19>{});
    static constexpr std::array<ZoomRowsFn, 19> kOne =
        zoomRowsTable<Lerp, true>(std::make_integer_sequence<int, 19>{});
    return (count == 1 ? kOne : kRows)[std::size_t(pairs)];
}

// What the rows of the tile's column of eight pixels at columns t.x0 + k share under a step with
// m1 = m4 = 0 and taps in one stretch (cells), into c; returns the column's kind of pairs (Same's
// bits, or from 16 on where the pairs lie apart: see pairKind).
__attribute__((target("avx2"))) inline int zoomColumnOf(Step const& st, Box const& t, int k, Cells const& cells,
                                                        ColumnOfEight& c) {
    float const* m = st.m.m;
    __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(t.x0 + k)), _mm256_loadu_ps(kEvenOdd));
    __m256 const xm0 = _mm256_mul_ps(fx, _mm256_set1_ps(m[0]));
    __m256 const ym4 = _mm256_set1_ps(float(t.y0) * m[4]);
    __m256 const sx =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm0, ym4), _mm256_set1_ps(m[8])), _mm256_set1_ps(m[12]));
    __m256 const flx = _mm256_floor_ps(sx);
    __m256 const ax = _mm256_sub_ps(sx, flx);
    // The left taps' columns in bytes (i dx, as sampleEightCells finds them), the even pixels in
    // the low half, the odd ones in the high half, and how far each odd pixel's lies from the even
    // one's before it.
    __m256i const columns = _mm256_mullo_epi32(_mm256_cvttps_epi32(flx), _mm256_set1_epi32(cells.column));
    __m128i const even = _mm256_castsi256_si128(columns), odd = _mm256_extracti128_si256(columns, 1);
    __m128i const step = _mm_sub_epi32(odd, even);
    __m128i const same = _mm_cmpeq_epi32(step, _mm_setzero_si128());
    __m128i const next = _mm_cmpeq_epi32(step, _mm_set1_epi32(16));
    // The taps lie in one row of the source: their offsets from pixel 0's are small, found modulo
    // 2^32 and widened. Each field is stored as found: a braced initialiser had GCC clear the whole
    // struct first (a rep stos, a fair share of this function's time under a zoom).
    c.ax = ax;
    c.bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
    c.column = _mm_cvtsi128_si32(even);
    __m256i const from0 = _mm256_sub_epi32(columns, _mm256_broadcastd_epi32(even));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.along), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(from0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.odd), _mm256_cvtepi32_epi64(_mm256_extracti128_si256(from0, 1)));
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(same, next))) == 0xF)
        return _mm_movemask_ps(_mm_castsi128_ps(same));
    return cells.column == 16 ? 17 : cells.column == -16 ? 18 : 16;
}

// The rows of the tile's column of eight pixels at columns t.x0 + k under a step with m1 = m4
// = 0 and taps in one stretch (cells), by zoomLerpRows (Lerp) or zoomRows.
template <bool Lerp>
__attribute__((target("avx2"))) void zoomColumn(Source const& s, Step const* st, int count, Box const& t, int k,
                                                ZoomRow const* rows, Cells const& cells, float* acc) {
    ColumnOfEight c;
    int const pairs = zoomColumnOf(*st, t, k, cells, c);
    zoomForm<Lerp>(count, pairs)(s, st, count, c, rows, cells, t, acc + 4 * k);
}

// The rows' part of a tile under a step with m1 = m4 = 0 and its taps in one stretch (cells), as
// sampleEightCells's lanes find it (x m1 is a zero: any column's gives the same fraction and floor).
inline void zoomRowsOf(Step const& st, Box const& t, Cells const& cells, ZoomRow* rows) {
    float const* m = st.m.m;
    float const xm1 = float(t.x0) * m[1];
    for (int r = 0; r < t.height(); ++r) {
        float const sy = ((xm1 + float(t.y0 + r) * m[5]) + m[9]) + m[13];
        float const fly = std::floor(sy);
        float const ay = sy - fly;
        rows[r] = {ay, 1.0f - ay, std::uint32_t(cells.base) + std::uint32_t(std::int32_t(fly)) * std::uint32_t(cells.row)};
    }
}

}  // namespace
}  // namespace fxx
