#pragma once
// The smear's straight path (Smear.cpp): a pass whose every map is a translation reading the same
// source rows (m0 = m5 = 1, m1 = m4 = 0, one whole part of m9 + m13: a straight smear along x, a
// swish's pan). Such a map reads, for every pixel of a row, the same source rows at the same
// fractions, so a sample is one lerp of two neighbouring pixels with weights that are the same
// along the whole row (and no lerp along y at all where the shift's y is whole). Each pixel's sum
// holds its two taps' halves apart (the left taps' products in the low half of a register, the
// right taps' in the high half), a sample's pair of taps is one 256-bit load of two neighbouring
// pixels and one fused multiply-add with the sample's factor times the lerp weights (found once
// for the pass), and the halves are added when the pass's samples are all in. The zoom's form
// finds every pixel's fractions, lerps its taps along x and y and weights the lerp for each
// sample: four products and four sums a pixel where this takes one fused multiply-add.
//
// The fractions are the shift's own (m8 + m12 and m9 + m13 in double: exact), where the zoom's form
// takes the fractions of each pixel's float position (x m0 + y m4 + m8 + m12), which rounds the
// shift to the ulp of the position: the sums differ from its by about that rounding times the taps'
// differences (2e-6 on the Swish Prism's 1080p and 4K frames) and lie closer to the exact sum.
// Every pixel of such a pass takes this form on every tile, the edge rules too (a pixel whose taps
// straddle a fold or an edge takes them one at a time, into the same halves), so tiles equal the
// whole. Included by Smear.cpp alone, after SmearSampling.h.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/Smear.h"
#include "imaging/SmearSampling.h"

namespace fxx {
namespace {

// One sample (run) of a translation pass: the whole parts of its shift, and its factor times the
// lerp weights of the pair of taps on the upper source row and on the lower one, low half the left
// tap's and high half the right tap's (ahead), or swapped for a mirrored stretch of the source,
// whose right tap lies before the left one in memory (back).
struct ShiftRun {
    alignas(32) float upper[8];
    alignas(32) float lower[8];
    alignas(32) float upperBack[8];
    alignas(32) float lowerBack[8];
    int kx, ky;
    bool below;  // a fraction along y: the lower row is read
};

// How a block of eight pixels of a tile's row reads its sixteen taps of a row under one run: none
// (all outside under Transparent), left to right from `column` (pixel i's pair at column + i), right
// to left (pixel i's left tap at column - i, its pair loaded from column - i - 1), or each pixel's
// two taps through the edge rule.
enum class Span : unsigned char { None, Ahead, Back, Lanewise };

struct ShiftBlock {
    int column;
    Span span;
};

// The source rows a tile's row reads under one run: their pointers at the source's first column
// (null for a row that reads nothing: outside under Transparent, or the lower row of a run without
// a fraction along y) and their indices (kOutside for none).
struct ShiftRows {
    float const* upper;
    float const* lower;
    int j0, j1;
};

constexpr int kShiftBlocks = kZoomTileWidth / 8;
constexpr int kShiftRuns = 256;  // the most a pass holds (kMaxGroup)
// Runs a block takes before the next block: the source they read (three lines a run) stays in the
// first-level cache for the block beside it, which reads most of the same lines.
constexpr int kShiftChunk = 32;

template <SmearEdgeMode M>
ShiftBlock shiftBlockOf(int c, int e0, int e1) {
    // Taps c .. c + 8: left to right when the edge rule moves them on by 8, right to left back by 8.
    if constexpr (M == SmearEdgeMode::Transparent)
        if (c + 8 < e0 || c >= e1) return {0, Span::None};
    int const first = edgeIndex<M>(c, e0, e1), last = edgeIndex<M>(c + 8, e0, e1);
    if (first != kOutside && last != kOutside) {
        if (last == first + 8) return {first, Span::Ahead};
        if (last == first - 8) return {first, Span::Back};
    }
    return {0, Span::Lanewise};
}

// One pixel's taps of one source row j, at columns c0 and c1 (the edge rule's), times the run's
// factors: into the halves the blocks put them in (a mirrored pair, whose right tap lies left of its
// left one, swapped).
__attribute__((target("avx2,fma"))) inline __m256 shiftTaps(Source const& s, int c0, int c1, int j, float const* ahead,
                                                            float const* behind, __m256 sum) {
    bool const back = c0 != kOutside && c1 != kOutside && c1 < c0;
    __m128 const left = tap(s, c0, j), right = tap(s, c1, j);
    __m256 const pair = back ? _mm256_set_m128(left, right) : _mm256_set_m128(right, left);
    return _mm256_fmadd_ps(pair, _mm256_load_ps(back ? behind : ahead), sum);
}

// One pixel's taps of one run, its left tap at column c, through the edge rule.
template <SmearEdgeMode M>
__attribute__((target("avx2,fma"))) inline __m256 shiftPixel(Source const& s, ShiftRun const& run,
                                                             ShiftRows const& rows, int c, __m256 sum) {
    int const c0 = edgeIndex<M>(c, s.x0, s.x1), c1 = edgeIndex<M>(c + 1, s.x0, s.x1);
    if (rows.upper) sum = shiftTaps(s, c0, c1, rows.j0, run.upper, run.upperBack, sum);
    if (rows.lower) sum = shiftTaps(s, c0, c1, rows.j1, run.lower, run.lowerBack, sum);
    return sum;
}

// Eight pixels' pairs of taps from one source row times the run's factors f, pixel i's pair at p +
// i Stride floats.
template <int Stride>
__attribute__((target("avx2,fma"), always_inline)) inline void shiftEight(float const* p, float const* factors,
                                                                          __m256 (&a)[8]) {
    __m256 const f = _mm256_load_ps(factors);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) a[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + i * Stride), f, a[i]);
}

// Runs u0 .. u1 over the block of eight pixels b of a tile's row, its sums (eight floats a pixel)
// at sums: in registers over the runs.
template <SmearEdgeMode M>
__attribute__((target("avx2,fma"))) void shiftBlock(Source const& s, ShiftRun const* runs,
                                                    ShiftBlock const (*blocks)[kShiftBlocks], ShiftRows const* rows,
                                                    int u0, int u1, int b, int x, float* sums) {
    __m256 a[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) a[i] = _mm256_load_ps(sums + 8 * i);
    for (int u = u0; u < u1; ++u) {
        ShiftBlock const k = blocks[u][b];
        ShiftRows const& r = rows[u];
        ShiftRun const& run = runs[u];
        if (k.span == Span::Ahead) {
            // Pixel i's pair: columns column + i and on.
            std::ptrdiff_t const at = 4 * std::ptrdiff_t(k.column - s.x0);
            if (r.upper) shiftEight<4>(r.upper + at, run.upper, a);
            if (r.lower) shiftEight<4>(r.lower + at, run.lower, a);
        } else if (k.span == Span::Back) {
            // Pixel i's pair: columns column - i - 1 and on.
            std::ptrdiff_t const at = 4 * std::ptrdiff_t(k.column - 1 - s.x0);
            if (r.upper) shiftEight<-4>(r.upper + at, run.upperBack, a);
            if (r.lower) shiftEight<-4>(r.lower + at, run.lowerBack, a);
        } else if (k.span == Span::Lanewise && (r.upper || r.lower)) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) _mm256_store_ps(sums + 8 * i, a[i]);
            for (int i = 0; i < 8; ++i)
                _mm256_store_ps(sums + 8 * i, shiftPixel<M>(s, run, r, x + i + run.kx, _mm256_load_ps(sums + 8 * i)));
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) a[i] = _mm256_load_ps(sums + 8 * i);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_store_ps(sums + 8 * i, a[i]);
}

template <SmearEdgeMode M>
ShiftRows shiftRowsOf(Source const& s, ShiftRun const& run, int y) {
    int const j0 = edgeIndex<M>(y + run.ky, s.y0, s.y1);
    int const j1 = run.below ? edgeIndex<M>(y + run.ky + 1, s.y0, s.y1) : kOutside;
    return {j0 == kOutside ? nullptr : s.at(s.x0, j0), j1 == kOutside ? nullptr : s.at(s.x0, j1), j0, j1};
}

// Every run of the pass over one tile (at most kZoomTileWidth wide), its sums at acc as the other
// forms keep them: each row's pixels take the runs a chunk at a time, block by block, their halves
// held apart in a row of eight floats a pixel, and added into the row's sums at the end.
template <SmearEdgeMode M>
__attribute__((target("avx2,fma"))) bool shiftTile(Source const& s, ShiftRun const* runs, int count, bool first,
                                                   Image& dst, Box const& t, float* acc, bool stream) {
    int const stride = strideOf(t), n = t.width(), blocks = n / 8;
    loadTile(acc, stride, first, dst, t);
    ShiftBlock table[kShiftRuns][kShiftBlocks];
    for (int u = 0; u < count; ++u)
        for (int b = 0; b < blocks; ++b) table[u][b] = shiftBlockOf<M>(t.x0 + 8 * b + runs[u].kx, s.x0, s.x1);
    ShiftRows rows[kShiftRuns];
    alignas(32) float sums[kZoomTileWidth * 8];
    for (int r = 0; r < t.height(); ++r) {
        for (int u = 0; u < count; ++u) rows[u] = shiftRowsOf<M>(s, runs[u], t.y0 + r);
        float* const a = acc + r * stride;
        for (int k = 0; k < n; ++k) {
            _mm_store_ps(sums + 8 * k, _mm_load_ps(a + 4 * k));
            _mm_store_ps(sums + 8 * k + 4, _mm_setzero_ps());
        }
        for (int u0 = 0; u0 < count; u0 += kShiftChunk) {
            int const u1 = std::min(count, u0 + kShiftChunk);
            for (int b = 0; b < blocks; ++b)
                shiftBlock<M>(s, runs, table, rows, u0, u1, b, t.x0 + 8 * b, sums + 64 * b);
            for (int k = 8 * blocks; k < n; ++k) {
                __m256 sum = _mm256_load_ps(sums + 8 * k);
                for (int u = u0; u < u1; ++u) sum = shiftPixel<M>(s, runs[u], rows[u], t.x0 + k + runs[u].kx, sum);
                _mm256_store_ps(sums + 8 * k, sum);
            }
        }
        for (int k = 0; k < n; ++k)
            _mm_store_ps(a + 4 * k, _mm_add_ps(_mm_load_ps(sums + 8 * k), _mm_load_ps(sums + 8 * k + 4)));
    }
    return storeTile(acc, stride, dst, t, stream);
}

using ShiftTileFn = bool (*)(Source const&, ShiftRun const*, int, bool, Image&, Box const&, float*, bool);

// A pass's translation form: empty (false) unless every step of the pass is a translation whose
// shift lies within 2^24 and the box and the source within 2^28 (the columns and rows then fit in
// 32 bits), every step reads the same source rows (below), the samples are bilinear and the
// processor has AVX2 and FMA.
class ShiftPass {
public:
    ShiftPass(std::vector<Step> const& pass, Source const& s, Box const& box, SmearEdgeMode mode, bool draft) {
        static bool const fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        constexpr double kShift = 1 << 24;
        constexpr int kBox = 1 << 28;
        auto inside = [](int x0, int y0, int x1, int y1) { return x0 > -kBox && y0 > -kBox && x1 < kBox && y1 < kBox; };
        if (draft || !fma || pass.empty() || int(pass.size()) > kShiftRuns || s.x1 <= s.x0 || s.y1 <= s.y0 ||
            !inside(s.x0, s.y0, s.x1, s.y1) || !inside(box.x0, box.y0, box.x1, box.y1))
            return;
        runs_.resize(pass.size());
        for (std::size_t u = 0; u < pass.size(); ++u) {
            Step const& st = pass[u];
            float const* m = st.m.m;
            double const tx = double(m[8]) + double(m[12]), ty = double(m[9]) + double(m[13]);
            if (!st.affine || m[0] != 1.0f || m[5] != 1.0f || m[1] != 0.0f || m[4] != 0.0f ||
                !(std::abs(tx) < kShift && std::abs(ty) < kShift)) {
                runs_.clear();
                return;
            }
            double const fx = std::floor(tx), fy = std::floor(ty);
            float const ax = float(tx - fx), ay = float(ty - fy), bx = 1.0f - ax, by = 1.0f - ay;
            ShiftRun& run = runs_[u];
            run.kx = int(fx);
            run.ky = int(fy);
            run.below = ay != 0.0f;
            for (int c = 0; c < 4; ++c) {
                float const f = st.factor[c];
                run.upper[c] = run.upperBack[c + 4] = f * (bx * by);
                run.upper[c + 4] = run.upperBack[c] = f * (ax * by);
                run.lower[c] = run.lowerBack[c + 4] = f * (bx * ay);
                run.lower[c + 4] = run.lowerBack[c] = f * (ax * ay);
            }
        }
        // Every run reads the same source rows (a shift along x alone, the swish's pan): a shift
        // along y too reads other rows at each run, which a row of the tile taking every run in turn
        // (over 400 KB of rows under a smear of 200 samples moving 65 rows) finds in no cache; the
        // zoom's columns (SmearCells.h) read them again from the nearest one and take such a pass.
        for (ShiftRun const& run : runs_)
            if (run.ky != runs_.front().ky || run.below != runs_.front().below) {
                runs_.clear();
                return;
            }
        switch (mode) {
        case SmearEdgeMode::Transparent: tile_ = &shiftTile<SmearEdgeMode::Transparent>; break;
        case SmearEdgeMode::Repeat: tile_ = &shiftTile<SmearEdgeMode::Repeat>; break;
        case SmearEdgeMode::Reflect: tile_ = &shiftTile<SmearEdgeMode::Reflect>; break;
        }
    }

    explicit operator bool() const { return tile_ != nullptr; }

    // The pass over a group of tiles; returns whether a value written is an infinity or a NaN.
    bool operator()(Source const& s, bool first, Image& dst, Box const* tiles, int group, Sums acc) const {
        bool bad = false;
        for (int g = 0; g < group; ++g)
            bad |= tile_(s, runs_.data(), int(runs_.size()), first, dst, tiles[g], acc[g], acc.stream);
        return bad;
    }

private:
    std::vector<ShiftRun> runs_;
    ShiftTileFn tile_ = nullptr;
};

}  // namespace
}  // namespace fxx
