#pragma once
// The smear's sixteen-lane rows where the processor has AVX-512, and the tile paths that choose
// between them and the eight-lane cells (Smear.cpp). Included by Smear.cpp alone, after
// SmearCells.h; the file is built without fused multiply-adds, as every stage of it.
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

#include "imaging/SmearCells.h"
#include "imaging/SmearTurns.h"

namespace fxx {
namespace {

// Sixteen pixels of a row under an affine step whose taps lie in one stretch of the edge rule on
// each axis, where the processor has AVX-512: every lane computes what sampleEightCells computes,
// operation by operation (the file is built without fused multiply-adds), and four pixels share a
// register for the taps and the sums, half the instructions of two pixels a register. Where the
// sixteen read seventeen consecutive source columns left to right the taps are whole loads, where
// each four read within four columns of a row (a zoom in) two loads and permutes; otherwise the
// taps are taken two pixels a register, as the eight-lane form takes them.
// (The masked forms with every lane set: GCC 12 warns of the unmasked ones' undefined source.)
#define FXX_SMEAR_WIDE __attribute__((target("avx2,avx512f,avx512vl,avx512dq")))
constexpr __mmask16 kAll = 0xFFFF;

FXX_SMEAR_WIDE inline void addQuad(float* a, __m512i pick, __m512 w00, __m512 w10, __m512 w01, __m512 w11,
                                   __m512 p00, __m512 p10, __m512 p01, __m512 p11, Step const* steps, int count) {
    __m512 r = _mm512_mul_ps(_mm512_maskz_permutexvar_ps(kAll, pick, w00), p00);
    r = _mm512_add_ps(r, _mm512_mul_ps(_mm512_maskz_permutexvar_ps(kAll, pick, w10), p10));
    r = _mm512_add_ps(r, _mm512_mul_ps(_mm512_maskz_permutexvar_ps(kAll, pick, w01), p01));
    r = _mm512_add_ps(r, _mm512_mul_ps(_mm512_maskz_permutexvar_ps(kAll, pick, w11), p11));
    __m512 sum = _mm512_add_ps(_mm512_loadu_ps(a), _mm512_mul_ps(r, _mm512_maskz_broadcast_f32x4(kAll, _mm_load_ps(steps->factor))));
    for (int k = 1; k < count; ++k)
        sum = _mm512_add_ps(sum, _mm512_mul_ps(r, _mm512_maskz_broadcast_f32x4(kAll, _mm_load_ps(steps[k].factor))));
    _mm512_storeu_ps(a, sum);
}

FXX_SMEAR_WIDE inline __m256 half(__m512 v, int h) {
    return h ? _mm512_maskz_extractf32x8_ps(0xFF, v, 1) : _mm512_maskz_extractf32x8_ps(0xFF, v, 0);
}

FXX_SMEAR_WIDE inline void sampleSixteenCells(Source const& s, Step const* steps, int count, __m512 xm0, __m512 xm1,
                                              float ym4, float ym5, Cells const& cells, float* acc) {
    float const* m = steps->m.m;
    __m512 const sx = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(xm0, _mm512_set1_ps(ym4)), _mm512_set1_ps(m[8])),
                                    _mm512_set1_ps(m[12]));
    __m512 const sy = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(xm1, _mm512_set1_ps(ym5)), _mm512_set1_ps(m[9])),
                                    _mm512_set1_ps(m[13]));
    __m512 const flx = _mm512_maskz_roundscale_ps(kAll, sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512 const fly = _mm512_maskz_roundscale_ps(kAll, sy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512 const ax = _mm512_sub_ps(sx, flx), ay = _mm512_sub_ps(sy, fly);
    __m512i const i = _mm512_maskz_cvttps_epi32(kAll, flx), j = _mm512_maskz_cvttps_epi32(kAll, fly);
    __m512 const one = _mm512_set1_ps(1.0f);
    __m512 const bx = _mm512_sub_ps(one, ax), by = _mm512_sub_ps(one, ay);
    __m512 const w00 = _mm512_mul_ps(bx, by), w10 = _mm512_mul_ps(ax, by);
    __m512 const w01 = _mm512_mul_ps(bx, ay), w11 = _mm512_mul_ps(ax, ay);
    std::int32_t const dx = cells.column, dy = cells.row;
    __m512i const o =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_set1_epi32(cells.base), _mm512_mullo_epi32(j, _mm512_set1_epi32(dy))),
                         _mm512_mullo_epi32(i, _mm512_set1_epi32(dx)));
    // The weights of pixel 4q + l in lanes 4l .. 4l + 3 of group q's registers.
    __m512i const quarter = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    __m512i const pick[4] = {quarter, _mm512_add_epi32(quarter, _mm512_set1_epi32(4)),
                             _mm512_add_epi32(quarter, _mm512_set1_epi32(8)),
                             _mm512_add_epi32(quarter, _mm512_set1_epi32(12))};
    unsigned char const* const data = s.data;
    if (dx == 16) {
        std::int32_t const o0 = _mm512_cvtsi512_si32(o);
        __m512i const first = _mm512_set1_epi32(o0);
        __m512i const along = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                 _mm512_set1_epi32(16));
        if (_mm512_cmpeq_epi32_mask(_mm512_sub_epi32(o, first), along) == 0xFFFF) {
            float const* t = reinterpret_cast<float const*>(data + o0);
            float const* b = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(t) + dy);
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                addQuad(acc + 16 * q, pick[q], w00, w10, w01, w11, _mm512_loadu_ps(t + 16 * q),
                        _mm512_loadu_ps(t + 16 * q + 4), _mm512_loadu_ps(b + 16 * q), _mm512_loadu_ps(b + 16 * q + 4),
                        steps, count);
            return;
        }
        // A zoom in: each group of four pixels reads at most four neighbouring columns of one row
        // (each pixel's left tap 0, 1 or 2 columns right of the group's first), so one load of
        // those four pixels above and one below hold its taps and a permute picks each. The loads
        // are masked to the pixels the taps reach, which lie in the source.
        __m512i const firsts = _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
        __m512i const rel = _mm512_sub_epi32(o, _mm512_maskz_permutexvar_epi32(kAll, firsts, o));
        __mmask16 const near = _mm512_cmple_epu32_mask(rel, _mm512_set1_epi32(32)) &
                               _mm512_testn_epi32_mask(rel, _mm512_set1_epi32(15));
        if (near == 0xFFFF) {
            // The farthest left tap of each group, in every lane of its group (groups of four are
            // the registers' 128-bit lanes).
            __m512i reach = _mm512_maskz_max_epu32(kAll, rel, _mm512_maskz_shuffle_epi32(kAll, rel, _MM_PERM_CDAB));
            reach = _mm512_maskz_max_epu32(kAll, reach, _mm512_maskz_shuffle_epi32(kAll, reach, _MM_PERM_BADC));
            alignas(64) std::int32_t ends[16];
            _mm512_store_si512(ends, _mm512_add_epi32(_mm512_maskz_srli_epi32(kAll, reach, 2), _mm512_set1_epi32(8)));
            __m512i const quads = _mm512_maskz_srli_epi32(kAll, rel, 2);
            __m512i const channel = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
            alignas(64) std::int32_t off[16];
            _mm512_store_si512(off, o);
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                __mmask16 const reads = __mmask16((1u << ends[4 * q]) - 1);
                float const* t = reinterpret_cast<float const*>(data + off[4 * q]);
                float const* b = reinterpret_cast<float const*>(data + off[4 * q] + dy);
                __m512 const top = _mm512_maskz_loadu_ps(reads, t), bottom = _mm512_maskz_loadu_ps(reads, b);
                __m512i const left = _mm512_add_epi32(_mm512_maskz_permutexvar_epi32(kAll, pick[q], quads), channel);
                __m512i const right = _mm512_add_epi32(left, _mm512_set1_epi32(4));
                addQuad(acc + 16 * q, pick[q], w00, w10, w01, w11, _mm512_maskz_permutexvar_ps(kAll, left, top),
                        _mm512_maskz_permutexvar_ps(kAll, right, top), _mm512_maskz_permutexvar_ps(kAll, left, bottom),
                        _mm512_maskz_permutexvar_ps(kAll, right, bottom), steps, count);
            }
            return;
        }
    }
    // Scattered taps: two pixels a register, as sampleEightCells takes them (four pixels a register
    // from 128-bit pieces were slower).
    alignas(64) std::int32_t off[16];
    _mm512_store_si512(off, o);
    __m256i const pairs[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                              _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    auto at = [data](std::int32_t o, std::ptrdiff_t d) { return reinterpret_cast<float const*>(data + o + d); };
    for (int h = 0; h < 2; ++h) {
        __m256 const v00 = half(w00, h);
        __m256 const v10 = half(w10, h);
        __m256 const v01 = half(w01, h);
        __m256 const v11 = half(w11, h);
#pragma GCC unroll 4
        for (int l = 0; l < 8; l += 2) {
            std::int32_t const a = off[8 * h + l], b = off[8 * h + l + 1];
            addPair(acc + 32 * h + 4 * l, pairs[l / 2], v00, v10, v01, v11, _mm256_loadu2_m128(at(b, 0), at(a, 0)),
                    _mm256_loadu2_m128(at(b, dx), at(a, dx)), _mm256_loadu2_m128(at(b, dy), at(a, dy)),
                    _mm256_loadu2_m128(at(b, dx + dy), at(a, dx + dy)), steps, count);
        }
    }
}

// The tile's columns sixteen at a time under one stretch of the edge rule (AVX-512): the columns
// taken, a multiple of sixteen.
FXX_SMEAR_WIDE __attribute__((noinline)) int runSixteens(Source const& s, Step const* st, int count, Box const& t,
                                                         float* acc, Cells const& cells) {
    int const n = t.width() / 16 * 16, stride = strideOf(t);
    float const* m = st->m.m;
    __m512 const lane = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < n; k += 16) {
        __m512 const fx = _mm512_add_ps(_mm512_set1_ps(float(t.x0 + k)), lane);
        __m512 const xm0 = _mm512_mul_ps(fx, _mm512_set1_ps(m[0]));
        __m512 const xm1 = _mm512_mul_ps(fx, _mm512_set1_ps(m[1]));
        for (int r = 0; r < t.height(); ++r) {
            float const fy = float(t.y0 + r);
            sampleSixteenCells(s, st, count, xm0, xm1, fy * m[4], fy * m[5], cells, acc + r * stride + 4 * k);
        }
    }
    return n;
}

// The tile's columns sixteen at a time under a zoom (m1 = m4 = 0) whose columns lie side by side
// in memory and whose every group of four pixels reads within eight columns of its first: there a
// column's part of the positions, the weights and the taps' places is the same on every row of the
// tile, so it is found once for the tile, and each row adds its own (a row's position, one number).
// The same operations on the same values as sampleSixteenCells (a weight permuted and then
// multiplied by the row's part is that product permuted), so the same sums to the bit; a zoom's
// rows spent half their time on the parts now found once. The columns taken, a multiple of
// sixteen, or -1 where the tile is not such a zoom's (nothing added then).
FXX_SMEAR_WIDE __attribute__((noinline)) int runZoomSixteens(Source const& s, Step const* st, int count, Box const& t,
                                                             float* acc, Cells const& cells) {
    int const n = t.width() / 16 * 16, stride = strideOf(t);
    if (n == 0 || n > kZoomTileWidth || cells.column != 16) return -1;
    float const* m = st->m.m;
    struct alignas(64) Quad {
        __m512 bx, ax;
        __m512i left, right;
        std::int32_t column;
        __mmask16 low, high;
        bool straight;  // the four read five consecutive columns: whole loads, no permutes
    };
    Quad quads[kZoomTileWidth / 4];
    __m512 const lane = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i const quarter = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    __m512i const firsts = _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    __m512i const channel = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    for (int k = 0; k < n; k += 16) {
        __m512 const fx = _mm512_add_ps(_mm512_set1_ps(float(t.x0 + k)), lane);
        __m512 const sx = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(fx, _mm512_set1_ps(m[0])), _mm512_set1_ps(m[8])),
                                        _mm512_set1_ps(m[12]));
        __m512 const flx = _mm512_maskz_roundscale_ps(kAll, sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        __m512 const ax = _mm512_sub_ps(sx, flx), bx = _mm512_sub_ps(_mm512_set1_ps(1.0f), ax);
        __m512i const o = _mm512_mullo_epi32(_mm512_maskz_cvttps_epi32(kAll, flx), _mm512_set1_epi32(16));
        __m512i const rel = _mm512_sub_epi32(o, _mm512_maskz_permutexvar_epi32(kAll, firsts, o));
        if ((_mm512_cmple_epu32_mask(rel, _mm512_set1_epi32(96)) & _mm512_testn_epi32_mask(rel, _mm512_set1_epi32(15))) !=
            0xFFFF)
            return -1;
        __m512i reach = _mm512_maskz_max_epu32(kAll, rel, _mm512_maskz_shuffle_epi32(kAll, rel, _MM_PERM_CDAB));
        reach = _mm512_maskz_max_epu32(kAll, reach, _mm512_maskz_shuffle_epi32(kAll, reach, _MM_PERM_BADC));
        alignas(64) std::int32_t ends[16], off[16];
        _mm512_store_si512(ends, _mm512_add_epi32(_mm512_maskz_srli_epi32(kAll, reach, 2), _mm512_set1_epi32(8)));
        _mm512_store_si512(off, o);
        __m512i const floats = _mm512_maskz_srli_epi32(kAll, rel, 2);
        unsigned const straight =
            _mm512_cmpeq_epi32_mask(rel, _mm512_setr_epi32(0, 16, 32, 48, 0, 16, 32, 48, 0, 16, 32, 48, 0, 16, 32, 48));
        for (int q = 0; q < 4; ++q) {
            Quad& u = quads[k / 4 + q];
            __m512i const pick = _mm512_add_epi32(quarter, _mm512_set1_epi32(4 * q));
            u.bx = _mm512_maskz_permutexvar_ps(kAll, pick, bx);
            u.ax = _mm512_maskz_permutexvar_ps(kAll, pick, ax);
            u.left = _mm512_add_epi32(_mm512_maskz_permutexvar_epi32(kAll, pick, floats), channel);
            u.right = _mm512_add_epi32(u.left, _mm512_set1_epi32(4));
            u.column = off[4 * q];
            int const e = ends[4 * q];
            u.low = e >= 16 ? kAll : __mmask16((1u << e) - 1);
            u.high = e > 16 ? __mmask16((1u << (e - 16)) - 1) : __mmask16(0);
            u.straight = (straight >> (4 * q) & 0xF) == 0xF;
        }
    }
    unsigned char const* const data = s.data;
    std::int32_t const dy = cells.row;
    for (int r = 0; r < t.height(); ++r) {
        float const fy = float(t.y0 + r);
        float const sy = fy * m[5] + m[9] + m[13];
        float const fly = std::floor(sy);
        float const ay = sy - fly, by = 1.0f - ay;
        std::uint32_t const row = std::uint32_t(cells.base) + std::uint32_t(std::int32_t(fly)) * std::uint32_t(dy);
        __m512 const vay = _mm512_set1_ps(ay), vby = _mm512_set1_ps(by);
        float* a = acc + r * stride;
        for (int g = 0; g < n / 4; ++g) {
            Quad const& u = quads[g];
            std::int32_t const at = std::int32_t(row + std::uint32_t(u.column));
            float const* top = reinterpret_cast<float const*>(data + at);
            float const* bottom = reinterpret_cast<float const*>(data + at + dy);
            __m512 p00, p10, p01, p11;
            if (u.straight) {
                p00 = _mm512_loadu_ps(top);
                p10 = _mm512_loadu_ps(top + 4);
                p01 = _mm512_loadu_ps(bottom);
                p11 = _mm512_loadu_ps(bottom + 4);
            } else {
                __m512 const t0 = _mm512_maskz_loadu_ps(u.low, top), t1 = _mm512_maskz_loadu_ps(u.high, top + 16);
                __m512 const b0 = _mm512_maskz_loadu_ps(u.low, bottom), b1 = _mm512_maskz_loadu_ps(u.high, bottom + 16);
                p00 = _mm512_maskz_permutex2var_ps(kAll, t0, u.left, t1);
                p10 = _mm512_maskz_permutex2var_ps(kAll, t0, u.right, t1);
                p01 = _mm512_maskz_permutex2var_ps(kAll, b0, u.left, b1);
                p11 = _mm512_maskz_permutex2var_ps(kAll, b0, u.right, b1);
            }
            __m512 v = _mm512_mul_ps(_mm512_mul_ps(u.bx, vby), p00);
            v = _mm512_add_ps(v, _mm512_mul_ps(_mm512_mul_ps(u.ax, vby), p10));
            v = _mm512_add_ps(v, _mm512_mul_ps(_mm512_mul_ps(u.bx, vay), p01));
            v = _mm512_add_ps(v, _mm512_mul_ps(_mm512_mul_ps(u.ax, vay), p11));
            float* sum = a + 16 * g;
            __m512 total = _mm512_add_ps(_mm512_loadu_ps(sum), _mm512_mul_ps(v, _mm512_maskz_broadcast_f32x4(kAll, _mm_load_ps(st->factor))));
            for (int c = 1; c < count; ++c)
                total = _mm512_add_ps(total, _mm512_mul_ps(v, _mm512_maskz_broadcast_f32x4(kAll, _mm_load_ps(st[c].factor))));
            _mm512_storeu_ps(sum, total);
        }
    }
    return n;
}

// A zoom's rows through a row buffer, where the processor has AVX-512 and the zoom reads at most
// four source pixels a destination pixel (|m0| <= 4, m1 = m4 = 0): a destination row reads one
// pair of source rows under each sample, so the pair is first lerped vertically into a buffer of
// the row's span of columns (the edge rule applied while filling it: whole loads along a stretch,
// reversed along a mirrored one, one pixel or zero beyond the edge), and each pixel then lerps its
// two neighbours of the buffer, contiguous in it whatever the source's folds: no taps gathered
// from the source and no tile given to the general path for crossing a fold. Under the Crash Zoom
// Dissolve's clips (40 % to 30 %, 250 % to 293 %) and a zoom out to 40 % that took 11 to 20 %
// less processor time; near 100 % (a radial blur) about the same as runZoomSixteens. The order of the lerps (rows first, with fused multiply-adds) differs from
// sampleSixteenCells's four weighted taps, so the values differ from the general path's by
// rounding (a few float epsilons); every pixel of such a zoom takes this same form whatever its
// tile, so tiles of a frame and the whole frame agree to the bit. False where the zoom does not
// suit it (farther out, positions beyond 2^29), with nothing added.
#define FXX_SMEAR_ROWS __attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq")))
constexpr float kRowsMaxScale = 4.0f;
constexpr int kRowsSpan = 272;  // pixels of the buffer: a tile's 64 columns at 400 % and the taps' one more

FXX_SMEAR_ROWS inline __m512 rowsLerp(__m512 by, __m512 ay, __m512 top, __m512 bottom) {
    return _mm512_fmadd_ps(ay, bottom, _mm512_mul_ps(by, top));
}

FXX_SMEAR_ROWS inline __m128 rowsLerp4(__m128 by, __m128 ay, __m128 top, __m128 bottom) {
    return _mm_fmadd_ps(ay, bottom, _mm_mul_ps(by, top));
}

// A stretch of the buffer's pixels [from, from + count): each reads source column `column` - s.x0
// + sign j for its j-th pixel (sign 1, -1, or 0 for one repeated column), or zero beyond a
// Transparent edge. Found once for a tile's sample: the rows of the tile share them.
struct RowsStretch {
    int from, count, sign;
    bool zero;
    std::ptrdiff_t column;  // floats from the row's start
};

constexpr std::int64_t kRowsNever = std::int64_t(1) << 62;

// The stretches of tap columns kmin .. kmin + span - 1 under the edge rule; their number.
template <SmearEdgeMode M>
int rowsStretchesOf(Source const& s, std::int64_t kmin, int span, RowsStretch* out) {
    int const e0 = s.x0, e1 = s.x1, x0 = s.x0;
    int p = 0, stretches = 0;
    while (p < span) {
        std::int64_t const k = kmin + p;
        std::int64_t a = 0, end = kRowsNever;
        int sign = 1;
        bool zero = false;
        if (k >= e0 && k < e1 && M != SmearEdgeMode::Reflect) {
            end = e1;
        } else if constexpr (M == SmearEdgeMode::Transparent) {
            zero = true;
            end = k < e0 ? e0 : kRowsNever;
        } else if constexpr (M == SmearEdgeMode::Repeat) {
            sign = 0;
            a = k < e0 ? e0 : e1 - 1;
            end = k < e0 ? e0 : kRowsNever;
        } else {
            std::int64_t const w = std::int64_t(e1) - e0, d = k - e0;
            std::int64_t const q = d >= 0 ? d / w : -((-d + w - 1) / w);
            end = e0 + (q + 1) * w;
            if (q % 2 == 0) {
                a = -q * w;
            } else {
                a = 2 * std::int64_t(e0) + (q + 1) * w - 1;
                sign = -1;
            }
        }
        int const n = int(std::min<std::int64_t>(span - p, end - k));
        std::int64_t const first = sign == 0 ? a : sign > 0 ? a + k : a - k;
        out[stretches++] = RowsStretch{p, n, sign, zero, std::ptrdiff_t(4 * (first - x0))};
        p += n;
    }
    return stretches;
}

// The buffer for one row pair: `top` and `bottom` point at the source rows' first pixels, by and
// ay their weights.
FXX_SMEAR_ROWS void fillRows(RowsStretch const* stretches, int count, float const* top, float const* bottom, float by,
                             float ay, float* buffer) {
    __m512 const vby = _mm512_set1_ps(by), vay = _mm512_set1_ps(ay);
    __m128 const xby = _mm_set1_ps(by), xay = _mm_set1_ps(ay);
    for (int q = 0; q < count; ++q) {
        RowsStretch const& st = stretches[q];
        int const n = st.count;
        float* out = buffer + 4 * st.from;
        std::ptrdiff_t const c = st.column;
        if (st.zero) {
            for (int j = 0; j < n; ++j) _mm_store_ps(out + 4 * j, _mm_setzero_ps());
        } else if (st.sign == 0) {
            __m128 const v = rowsLerp4(xby, xay, _mm_loadu_ps(top + c), _mm_loadu_ps(bottom + c));
            for (int j = 0; j < n; ++j) _mm_store_ps(out + 4 * j, v);
        } else if (st.sign > 0) {
            int j = 0;
            for (; j + 4 <= n; j += 4)
                _mm512_storeu_ps(out + 4 * j, rowsLerp(vby, vay, _mm512_loadu_ps(top + c + 4 * j),
                                                       _mm512_loadu_ps(bottom + c + 4 * j)));
            for (; j < n; ++j)
                _mm_store_ps(out + 4 * j,
                             rowsLerp4(xby, xay, _mm_loadu_ps(top + c + 4 * j), _mm_loadu_ps(bottom + c + 4 * j)));
        } else {
            // Mirrored: buffer pixel j reads source column c - j.
            int j = 0;
            for (; j + 4 <= n; j += 4) {
                std::ptrdiff_t const from = c - 4 * (j + 3);
                __m512 const v = rowsLerp(vby, vay, _mm512_loadu_ps(top + from), _mm512_loadu_ps(bottom + from));
                _mm512_storeu_ps(out + 4 * j, _mm512_maskz_shuffle_f32x4(kAll, v, v, _MM_SHUFFLE(0, 1, 2, 3)));
            }
            for (; j < n; ++j)
                _mm_store_ps(out + 4 * j,
                             rowsLerp4(xby, xay, _mm_loadu_ps(top + c - 4 * j), _mm_loadu_ps(bottom + c - 4 * j)));
        }
    }
}

// A zoom out beyond 200 % fills its buffer with more than twice the pixels its taps read; there
// each quad of pixels whose taps lie in one stretch read side by side or mirrored (no edge zeros,
// no repeated column) lerps its own taps from the two source rows instead: the same lerps of the
// same values, the unread columns not made. `at`: floats from the rows' starts to each pixel's
// pair of taps, in memory order (the right tap first where mirrored).
struct DirectQuad {
    std::ptrdiff_t at[4];
    bool mirrored;
};

// The direct quads of a tile's sample, false where a quad's taps do not lie in one such stretch.
inline bool directQuadsOf(RowsStretch const* stretches, int parts, std::int32_t const* tap, int lo, int quads,
                          DirectQuad* out) {
    for (int g = 0; g < quads; ++g) {
        std::int32_t const* k = tap + 4 * g;
        int const p0 = std::min(std::min(k[0], k[1]), std::min(k[2], k[3])) - lo;
        int const p1 = std::max(std::max(k[0], k[1]), std::max(k[2], k[3])) - lo + 1;
        int q = 0;
        while (q + 1 < parts && stretches[q + 1].from <= p0) ++q;
        RowsStretch const& st = stretches[q];
        if (st.zero || st.sign == 0 || p1 >= st.from + st.count) return false;
        for (int l = 0; l < 4; ++l) {
            std::ptrdiff_t const at = st.column + std::ptrdiff_t(st.sign) * 4 * (k[l] - lo - st.from);
            out[g].at[l] = st.sign > 0 ? at : at - 4;
        }
        out[g].mirrored = st.sign < 0;
    }
    return true;
}

// Two pixels at row + i and two at row + j, in the lower and the upper half.
FXX_SMEAR_ROWS inline __m512 pairs(float const* row, std::ptrdiff_t i, std::ptrdiff_t j) {
    return _mm512_mask_broadcast_f32x8(_mm512_maskz_loadu_ps(0x00FF, row + i), 0xFF00, _mm256_loadu_ps(row + j));
}

// The least and the greatest of sixteen lanes, through memory: GCC 12's own reductions start
// from an undefined operand and warn of it wherever they are inlined.
FXX_SMEAR_ROWS inline int laneLeast(__m512i v) {
    alignas(64) std::int32_t x[16];
    _mm512_store_si512(x, v);
    return *std::min_element(x, x + 16);
}
FXX_SMEAR_ROWS inline int laneGreatest(__m512i v) {
    alignas(64) std::int32_t x[16];
    _mm512_store_si512(x, v);
    return *std::max_element(x, x + 16);
}

// A quad's two column taps lerped by its weights, then the run of samples under one map added to
// its four sums in order, each times its factors.
template <class Quad>
FXX_SMEAR_ROWS inline void addRun(Quad const& u, __m512 v0, __m512 v1, Step const* st, int count, float* sum) {
    __m512 const value = _mm512_fmadd_ps(u.ax, v1, _mm512_mul_ps(u.bx, v0));
    __m512 total = _mm512_loadu_ps(sum);
    for (int c = 0; c < count; ++c)
        total = _mm512_fmadd_ps(value, _mm512_maskz_broadcast_f32x4(kAll, _mm_load_ps(st[c].factor)), total);
    _mm512_storeu_ps(sum, total);
}

// One row of a tile's direct quads (see DirectQuad) added to its sums, as the buffer's quads.
template <class Quad>
FXX_SMEAR_ROWS void directRow(Quad const* qs, DirectQuad const* ds, int quads, float const* top, float const* bottom,
                              float by, float ay, Step const* st, int count, float* a) {
    __m512 const vby = _mm512_set1_ps(by), vay = _mm512_set1_ps(ay);
    for (int g = 0; g < quads; ++g) {
        Quad const& u = qs[g];
        DirectQuad const& d = ds[g];
        __m512 const p01 = rowsLerp(vby, vay, pairs(top, d.at[0], d.at[1]), pairs(bottom, d.at[0], d.at[1]));
        __m512 const p23 = rowsLerp(vby, vay, pairs(top, d.at[2], d.at[3]), pairs(bottom, d.at[2], d.at[3]));
        __m512 const left = _mm512_maskz_shuffle_f32x4(kAll, p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        __m512 const right = _mm512_maskz_shuffle_f32x4(kAll, p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        __m512 const v0 = d.mirrored ? right : left, v1 = d.mirrored ? left : right;
        addRun(u, v0, v1, st, count, a + 16 * g);
    }
}

template <SmearEdgeMode M>
FXX_SMEAR_ROWS __attribute__((noinline)) bool runZoomRows(Source const& s, Step const* st, int count, Box const& t,
                                                          float* acc) {
    float const* m = st->m.m;
    int const n = t.width(), stride = strideOf(t);
    if (!(std::abs(m[0]) <= kRowsMaxScale) || n > kZoomTileWidth || t.height() > kTileRows || n <= 0) return false;
    // The columns' part: position, fraction and tap column, sixteen at a time.
    alignas(64) float bx[kZoomTileWidth + 16], ax[kZoomTileWidth + 16];
    alignas(64) std::int32_t tap[kZoomTileWidth + 16];
    __m512 const lane = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512 const limit = _mm512_set1_ps(536870912.0f);
    __m512i tapLo = _mm512_set1_epi32(INT_MAX), tapHi = _mm512_set1_epi32(INT_MIN);
    for (int k = 0; k < n; k += 16) {
        __mmask16 const valid = n - k >= 16 ? kAll : __mmask16((1u << (n - k)) - 1);
        __m512 const fx = _mm512_add_ps(_mm512_set1_ps(float(t.x0 + k)), lane);
        __m512 const sx = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(fx, _mm512_set1_ps(m[0])), _mm512_set1_ps(m[8])),
                                        _mm512_set1_ps(m[12]));
        // Within +-2^29 (false for a NaN): the tap columns fit in 32 bits with room.
        if (_mm512_mask_cmp_ps_mask(valid, _mm512_abs_ps(sx), limit, _CMP_LT_OQ) != valid) return false;
        __m512 const flx = _mm512_maskz_roundscale_ps(kAll, sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        __m512 const a = _mm512_sub_ps(sx, flx);
        __m512i const i = _mm512_maskz_cvttps_epi32(kAll, flx);
        _mm512_store_ps(ax + k, a);
        _mm512_store_ps(bx + k, _mm512_sub_ps(_mm512_set1_ps(1.0f), a));
        _mm512_store_si512(tap + k, i);
        tapLo = _mm512_mask_min_epi32(tapLo, valid, tapLo, i);
        tapHi = _mm512_mask_max_epi32(tapHi, valid, tapHi, i);
    }
    int const lo = laneLeast(tapLo), hi = laneGreatest(tapHi);
    int const span = hi - lo + 2;  // the right taps one further
    if (span > kRowsSpan) return false;
    // The rows' part, all checked before anything is added.
    struct RowPair {
        float by, ay;
        int top, bottom;  // source rows, kOutside for zero
    };
    RowPair rows[kTileRows];
    for (int r = 0; r < t.height(); ++r) {
        float const sy = (float(t.y0 + r) * m[5] + m[9]) + m[13];
        if (!(std::abs(sy) < 536870912.0f)) return false;
        float const fly = std::floor(sy);
        float const ay = sy - fly;
        int const j = int(fly);
        rows[r] = {1.0f - ay, ay, edgeIndex<M>(j, s.y0, s.y1), edgeIndex<M>(j + 1, s.y0, s.y1)};
    }
    // The quads' weights (pixel 4g + l in lanes 4l .. 4l + 3) and taps (buffer pixels from lo).
    struct alignas(64) Quad {
        __m512 bx, ax;
        std::int32_t at[4];
        bool straight;
    };
    int const quads = n / 4;
    Quad qs[kZoomTileWidth / 4];
    __m512i const quarter = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    for (int g = 0; g < quads; ++g) {
        Quad& u = qs[g];
        __m512i const pick = _mm512_add_epi32(quarter, _mm512_set1_epi32(4 * (g % 4)));
        u.bx = _mm512_maskz_permutexvar_ps(kAll, pick, _mm512_load_ps(bx + 16 * (g / 4)));
        u.ax = _mm512_maskz_permutexvar_ps(kAll, pick, _mm512_load_ps(ax + 16 * (g / 4)));
        for (int l = 0; l < 4; ++l) u.at[l] = 4 * (tap[4 * g + l] - lo);
        u.straight = u.at[1] == u.at[0] + 4 && u.at[2] == u.at[0] + 8 && u.at[3] == u.at[0] + 12;
    }
    RowsStretch stretches[kRowsSpan];
    int const parts = rowsStretchesOf<M>(s, lo, span, stretches);
    // The rows that read anything, their pairs set up for fillRows: under Transparent a row beyond
    // the edge weighs nothing and the other row stands in for it; every tap zero adds nothing.
    int active[kTileRows], live = 0;
    for (int r = 0; r < t.height(); ++r) {
        RowPair& w = rows[r];
        if (w.top == kOutside && w.bottom == kOutside) continue;
        if (w.top == kOutside) {
            w.top = w.bottom;
            w.by = 0.0f;
        }
        if (w.bottom == kOutside) {
            w.bottom = w.top;
            w.ay = 0.0f;
        }
        active[live++] = r;
    }
    DirectQuad ds[kZoomTileWidth / 4];
    if (span > 2 * n && n % 4 == 0 && directQuadsOf(stretches, parts, tap, lo, quads, ds)) {
        for (int e = 0; e < live; ++e) {
            RowPair const& w = rows[active[e]];
            directRow(qs, ds, quads, s.at(s.x0, w.top), s.at(s.x0, w.bottom), w.by, w.ay, st, count,
                      acc + active[e] * stride);
        }
        return true;
    }
    // Two buffers: the next row's is filled before this row's is read, so that the loads (at any
    // pixel, across two of the fill's stores) find those stores written back, not still queued
    // (a load spanning queued stores waits for them).
    alignas(64) float buffers[2][4 * (kRowsSpan + 4)];
    if (live > 0) {
        RowPair const& w = rows[active[0]];
        fillRows(stretches, parts, s.at(s.x0, w.top), s.at(s.x0, w.bottom), w.by, w.ay, buffers[0]);
    }
    for (int e = 0; e < live; ++e) {
        int const r = active[e];
        float const* const buffer = buffers[e & 1];
        if (e + 1 < live) {
            RowPair const& w = rows[active[e + 1]];
            fillRows(stretches, parts, s.at(s.x0, w.top), s.at(s.x0, w.bottom), w.by, w.ay, buffers[(e + 1) & 1]);
        }
        float* a = acc + r * stride;
        for (int g = 0; g < quads; ++g) {
            Quad const& u = qs[g];
            __m512 v0, v1;
            if (u.straight) {
                v0 = _mm512_loadu_ps(buffer + u.at[0]);
                v1 = _mm512_loadu_ps(buffer + u.at[0] + 4);
            } else {
                // Each pixel's two taps, neighbours in the buffer: one 256-bit load.
                __m512 const p01 = _mm512_mask_broadcast_f32x8(_mm512_maskz_loadu_ps(0x00FF, buffer + u.at[0]), 0xFF00,
                                                               _mm256_loadu_ps(buffer + u.at[1]));
                __m512 const p23 = _mm512_mask_broadcast_f32x8(_mm512_maskz_loadu_ps(0x00FF, buffer + u.at[2]), 0xFF00,
                                                               _mm256_loadu_ps(buffer + u.at[3]));
                v0 = _mm512_maskz_shuffle_f32x4(kAll, p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
                v1 = _mm512_maskz_shuffle_f32x4(kAll, p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
            }
            addRun(u, v0, v1, st, count, a + 16 * g);
        }
        for (int k = 4 * quads; k < n; ++k) {
            float const* b = buffer + 4 * (tap[k] - lo);
            __m128 const value =
                _mm_fmadd_ps(_mm_set1_ps(ax[k]), _mm_load_ps(b + 4), _mm_mul_ps(_mm_set1_ps(bx[k]), _mm_load_ps(b)));
            __m128 total = _mm_load_ps(a + 4 * k);
            for (int c = 0; c < count; ++c) total = _mm_fmadd_ps(value, _mm_load_ps(st[c].factor), total);
            _mm_store_ps(a + 4 * k, total);
        }
    }
    return true;
}

// Whether a step's pixels take lerpOfLerps: a zoom (an affine step with m1 = m4 = 0) on the
// eight-lane forms. Every form such a pixel may take (zoomLerpRows, the edge rule's eight, four and
// one at a time) asks this of the step alone, so that a pixel's value is the same in any tile.
inline bool lerpsOf(Step const& st, Lanes const& lanes) {
    return !lanes.wide && st.affine && st.m.m[1] == 0.0f && st.m.m[4] == 0.0f;
}

// The columns of a tile from `done` on, row by row through the edge rule.
template <SmearEdgeMode M, bool Lerp>
__attribute__((target("avx2"))) void columnsOf(Source const& s, Step const* st, int count, Box const& t, int done,
                                               float* acc, Lanes const& lanes) {
    int const n = t.width(), stride = strideOf(t);
    for (int r = 0; r < t.height(); ++r) {
        float const fy = float(t.y0 + r);
        float* a = acc + r * stride;
        int k = done;
        for (; k + 8 <= n; k += 8) sampleEightAvx2<M, Lerp>(s, st, count, float(t.x0 + k), fy, a + 4 * k, lanes);
        for (; k + 4 <= n; k += 4) sampleFour<M, false, Lerp>(s, st, count, float(t.x0 + k), fy, a + 4 * k);
        for (; k < n; ++k) {
            float sx, sy;
            mapScalar(*st, float(t.x0 + k), fy, sx, sy);
            if constexpr (Lerp)
                addLerped(a + 4 * k, bilinear<M, true>(s, sx, sy, lerpScale(st, count)), st, count);
            else
                accumulate(a + 4 * k, bilinear<M>(s, sx, sy), st, count);
        }
    }
}

template <SmearEdgeMode M>
__attribute__((target("avx2"))) void columnsFrom(Source const& s, Step const* st, int count, Box const& t, int done,
                                                 float* acc, Lanes const& lanes) {
    if (lerpsOf(*st, lanes))
        columnsOf<M, true>(s, st, count, t, done, acc, lanes);
    else
        columnsOf<M, false>(s, st, count, t, done, acc, lanes);
}

// The tile's column of eight pixels at t.x0 + k under a zoom (an affine step with m1 = m4 = 0) whose
// tile's taps cross a fold or an edge of the edge rule (a zoom out's tiles over the mirrored
// copies' seams): by zoomColumn where the column's taps lie in one stretch, through the edge rule
// otherwise, the same values either way. A zoom out to 30 % spent a sixth of its time on such tiles
// taken whole through the edge rule. A column that crosses a fold between its rows (a seam across
// the frame) is cut there: the rows above it and the rows below it each lie in one stretch and take
// zoomColumn, only a row whose own two taps lie across the fold takes the edge rule. A column whose
// rows each cross a fold (a seam down the frame, between its pixels) takes them all through the
// edge rule, found from its first two rows.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void zoomColumnAcross(Source const& s, Step const* st, int count, Box const& t, int k,
                                                      float* acc, Lanes const& lanes) {
    int const stride = strideOf(t), height = t.height();
    // Whether rows [r0, r1) of the column lie in one stretch, into cells.
    auto fits = [&](int r0, int r1, Cells& cells) {
        return tileCells<M>(s, *st, Box(t.x0 + k, t.y0 + r0, t.x0 + k + 8, t.y0 + r1), cells);
    };
    int alone = 0;  // rows in turn that fit no stretch on their own
    for (int r = 0; r < height;) {
        Cells column;
        int n = 0;
        if (fits(r, height, column)) {
            n = height - r;
        } else if (alone < 2 && fits(r, r + 1, column)) {
            // The rows from r in one stretch: the most n for which rows [r, r + n) fit (fewer fit
            // whenever more do).
            int lo = 1, hi = height - r - 1;
            while (lo < hi) {
                int const mid = (lo + hi + 1) / 2;
                Cells part;
                if (fits(r, r + mid, part))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            n = lo;
            fits(r, r + n, column);
        }
        if (n > 0) {
            Box const part(t.x0, t.y0 + r, t.x1, t.y0 + r + n);
            ZoomRow rows[kTileRows];
            zoomRowsOf(*st, part, column, rows);
            if (lanes.wide)
                zoomColumn<false>(s, st, count, part, k, rows, column, acc + r * stride);
            else
                zoomColumn<true>(s, st, count, part, k, rows, column, acc + r * stride);
            r += n;
            alone = 0;
            continue;
        }
        // Row r through the edge rule; after two such rows in turn, the rest of the column too.
        int const last = ++alone >= 2 ? height : r + 1;
        for (; r < last; ++r) {
            float* const a = acc + r * stride + 4 * k;
            if (lerpsOf(*st, lanes))
                sampleEightAvx2<M, true>(s, st, count, float(t.x0 + k), float(t.y0 + r), a, lanes);
            else
                sampleEightAvx2<M, false>(s, st, count, float(t.x0 + k), float(t.y0 + r), a, lanes);
        }
    }
}

// One run of samples over one tile.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void runOverTileAvx2(Source const& s, Step const* st, int count, Box const& t,
                                                     float* acc, Lanes const& lanes) {
    int const n = t.width(), stride = strideOf(t);
    int const eights = n / 8 * 8;
    int done = 0;  // columns taken by the form for one stretch of the edge rule
    if (turnedOf(*st)) return turnedTile<M>(s, st, count, t, acc, lanes);
    if (lanes.wide && st->affine && st->m.m[1] == 0.0f && st->m.m[4] == 0.0f && runZoomRows<M>(s, st, count, t, acc))
        return;
    Cells cells;
    if (lanes.offsets32 && eights > 0 && tileCells<M>(s, *st, t, cells)) {
        float const* m = st->m.m;
        int k = 0;
        // Sixteen at a time where each row of the tile maps onto a row of the source (zooms,
        // straight smears): under a turn the taps scatter, and there the eight-lane form was faster.
        if (lanes.wide && m[1] == 0.0f) {
            int const zoomed = m[4] == 0.0f ? runZoomSixteens(s, st, count, t, acc, cells) : -1;
            k = zoomed >= 0 ? zoomed : runSixteens(s, st, count, t, acc, cells);
        }
        if (m[1] == 0.0f && m[4] == 0.0f && k < eights) {
            ZoomRow rows[kTileRows];
            zoomRowsOf(*st, t, cells, rows);
            if (lanes.wide)
                for (; k < eights; k += 8) zoomColumn<false>(s, st, count, t, k, rows, cells, acc);
            else
                for (; k < eights; k += 8) zoomColumn<true>(s, st, count, t, k, rows, cells, acc);
        }
        __m256 const columns = _mm256_loadu_ps(kEvenOdd);
        for (; k < eights; k += 8) {
            __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(t.x0 + k)), columns);
            __m256 const xm0 = _mm256_mul_ps(fx, _mm256_set1_ps(m[0]));
            __m256 const xm1 = _mm256_mul_ps(fx, _mm256_set1_ps(m[1]));
            for (int r = 0; r < t.height(); ++r) {
                float const fy = float(t.y0 + r);
                sampleEightCells(s, st, count, xm0, xm1, fy * m[4], fy * m[5], cells, acc + r * stride + 4 * k);
            }
        }
        done = eights;
    } else if (lanes.offsets32 && eights > 0 && st->affine && st->m.m[1] == 0.0f && st->m.m[4] == 0.0f) {
        // A zoom whose tile's taps cross a fold or an edge of the edge rule: column by column.
        for (int k = 0; k < eights; k += 8) zoomColumnAcross<M>(s, st, count, t, k, acc, lanes);
        done = eights;
    }
    if (done < n) columnsFrom<M>(s, st, count, t, done, acc, lanes);
}

// A zoom's tile (no turn, every run's step affine with m1 = m4 = 0), its runs taken kChunkRuns at a
// time: each column of eight pixels takes the chunk's runs in order before the next column. Each
// pixel's sum still takes its samples in order, by the forms runOverTileAvx2 takes, so the result is
// the same to the bit; what changes is what the caches hold. Taken a run at a time over the whole
// tile, a zoom out reads more of the source for each sample than the first-level cache holds (a
// tile of 64 x 16 at 30 % reads 32 source rows of over 200 pixels, 110 KB), and the next sample,
// which reads nearly the same pixels, finds none of them there; a column of eight reads 32 rows of
// 24 pixels (13 KB), which the chunk's next run finds again (given rows that do not share the
// cache's sets: see SourceCopy).
constexpr int kChunkRuns = 8, kBlockColumns = kZoomTileWidth / 8;

template <SmearEdgeMode M>
__attribute__((target("avx2"))) void zoomTileByColumns(Source const& s, Step const* steps, Run const* runs,
                                                       int runCount, Box const& t, float* acc, Lanes const& lanes) {
    int const n = t.width(), eights = n / 8 * 8;
    struct Plan {
        bool whole;  // the tile's taps in one stretch (cells), else column by column
        Cells cells;
        ZoomRow rows[kTileRows];
        ColumnOfEight columns[kBlockColumns];  // of the block's columns of eight
        ZoomRowsFn forms[kBlockColumns];
    };
    Plan plans[kChunkRuns];
    for (int u0 = 0; u0 < runCount; u0 += kChunkRuns) {
        int const u1 = std::min(runCount, u0 + kChunkRuns);
        bool zoom = lanes.offsets32 && eights > 0;
        for (int u = u0; u < u1 && zoom; ++u) {
            Step const& st = steps[runs[u].first];
            zoom = st.affine && st.m.m[1] == 0.0f && st.m.m[4] == 0.0f;
        }
        if (!zoom) {
            for (int u = u0; u < u1; ++u) runOverTileAvx2<M>(s, steps + runs[u].first, runs[u].count, t, acc, lanes);
            continue;
        }
        for (int u = u0; u < u1; ++u) {
            Plan& p = plans[u - u0];
            Step const& st = steps[runs[u].first];
            p.whole = tileCells<M>(s, st, t, p.cells);
            if (p.whole) zoomRowsOf(st, t, p.cells, p.rows);
        }
        // Taken on the eight-lane forms only (smearTilesAvx2): zoomLerpRows. What each column shares
        // is found for a block of columns and every run before their rows are taken.
        for (int k0 = 0; k0 < eights; k0 += 8 * kBlockColumns) {
            int const k1 = std::min(eights, k0 + 8 * kBlockColumns);
            for (int u = u0; u < u1; ++u) {
                Plan& p = plans[u - u0];
                if (!p.whole) continue;
                Step const& st = steps[runs[u].first];
                for (int k = k0; k < k1; k += 8) {
                    int const j = (k - k0) / 8;
                    p.forms[j] = zoomForm<true>(runs[u].count, zoomColumnOf(st, t, k, p.cells, p.columns[j]));
                }
            }
            for (int k = k0; k < k1; k += 8)
                for (int u = u0; u < u1; ++u) {
                    Plan const& p = plans[u - u0];
                    if (p.whole)
                        p.forms[(k - k0) / 8](s, steps + runs[u].first, runs[u].count, p.columns[(k - k0) / 8],
                                              p.rows, p.cells, t, acc + 4 * k);
                    else
                        zoomColumnAcross<M>(s, steps + runs[u].first, runs[u].count, t, k, acc, lanes);
                }
        }
        if (eights < n)
            for (int u = u0; u < u1; ++u)
                columnsFrom<M>(s, steps + runs[u].first, runs[u].count, t, eights, acc, lanes);
    }
}

template <SmearEdgeMode M>
__attribute__((target("avx2"))) bool smearTilesAvx2(Source const& s, Step const* steps, Run const* runs, int runCount,
                                                    bool first, Image& dst, Box const* tiles, int group,
                                                    Visit const* visits, Lanes const& lanes,
                                                    Sums acc) {
    for (int g = 0; g < group; ++g) loadTile(acc[g], strideOf(tiles[g]), first, dst, tiles[g]);
    if (visits) {
        for (int v = 0; v < runCount * group; ++v) {
            Run const& run = runs[visits[v].run];
            runOverTileAvx2<M>(s, steps + run.first, run.count, tiles[visits[v].tile], acc[visits[v].tile], lanes);
        }
    } else if (group == 1 && !lanes.wide) {
        zoomTileByColumns<M>(s, steps, runs, runCount, tiles[0], acc[0], lanes);
    } else {
        for (int u = 0; u < runCount; ++u)
            for (int g = 0; g < group; ++g)
                runOverTileAvx2<M>(s, steps + runs[u].first, runs[u].count, tiles[g], acc[g], lanes);
    }
    bool bad = false;
    for (int g = 0; g < group; ++g) bad |= storeTile(acc[g], strideOf(tiles[g]), dst, tiles[g], acc.stream);
    return bad;
}

template <bool Draft>
SmearTilesFn tileFor(SmearEdgeMode mode) {
    // The eight-lane forms take a turn's sums with fused multiply-adds (turnedOf).
    static bool const avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (!Draft && avx2) {
        switch (mode) {
        case SmearEdgeMode::Transparent: return &smearTilesAvx2<SmearEdgeMode::Transparent>;
        case SmearEdgeMode::Repeat: return &smearTilesAvx2<SmearEdgeMode::Repeat>;
        case SmearEdgeMode::Reflect: return &smearTilesAvx2<SmearEdgeMode::Reflect>;
        }
        return nullptr;
    }
    switch (mode) {
    case SmearEdgeMode::Transparent: return &smearTiles<SmearEdgeMode::Transparent, Draft>;
    case SmearEdgeMode::Repeat: return &smearTiles<SmearEdgeMode::Repeat, Draft>;
    case SmearEdgeMode::Reflect: return &smearTiles<SmearEdgeMode::Reflect, Draft>;
    }
    return nullptr;
}

}  // namespace
}  // namespace fxx
