#pragma once
// The smear's samplers (Smear.cpp, whose cpuSmear runs them): the source as they see it, the edge
// rules, the nearest and bilinear taps, the steps and runs of a pass and the plain tile path that
// sums four pixels at a time. Included by Smear.cpp alone, as its other stages are.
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

namespace fxx {
namespace {

// The source as the samplers see it. A source without pixels gets the box (0, 0, 0, 0) and reads
// zero under every edge mode.
struct Source {
    unsigned char const* data;
    std::ptrdiff_t rowBytes;
    int x0, y0, x1, y1;

    float const* at(int x, int y) const {
        return reinterpret_cast<float const*>(data + std::ptrdiff_t(y - y0) * rowBytes + std::ptrdiff_t(x - x0) * 16);
    }
};

constexpr int kOutside = INT32_MIN;

// Positions are pulled into +-2^30 (NaN to the low end) so that the indices fit in 32 bits;
// there the fraction is long gone and every edge rule still applies.
inline float pullIn(float v) {
    constexpr float kFar = 1073741824.0f;
    if (!(v >= -kFar)) return -kFar;
    return v > kFar ? kFar : v;
}

// The pixel index tap k reads along an axis covering [e0, e1), or kOutside for zero.
template <SmearEdgeMode M>
inline int edgeIndex(int k, int e0, int e1) {
    if (k >= e0 && k < e1) return k;
    if constexpr (M == SmearEdgeMode::Transparent) {
        return kOutside;
    } else if constexpr (M == SmearEdgeMode::Repeat) {
        return k < e0 ? e0 : e1 - 1;
    } else {
        std::int64_t w = std::int64_t(e1) - e0;
        std::int64_t r = (std::int64_t(k) - e0) % (2 * w);
        if (r < 0) r += 2 * w;
        return int(r < w ? e0 + r : e0 + 2 * w - 1 - r);
    }
}

inline __m128 tap(Source const& s, int x, int y) {
    if (x == kOutside || y == kOutside) return _mm_setzero_ps();
    return _mm_loadu_ps(s.at(x, y));
}

template <SmearEdgeMode M>
inline __m128 nearest(Source const& s, float sx, float sy) {
    int i = int(std::floor(pullIn(sx) + 0.5f)), j = int(std::floor(pullIn(sy) + 0.5f));
    return tap(s, edgeIndex<M>(i, s.x0, s.x1), edgeIndex<M>(j, s.y0, s.y1));
}

// A zoom's value on the eight-lane forms (see zoomLerpRows): each row's two taps lerped along x
// (both weighted), then the top row's lerp moved towards the bottom row's by ay, with separate
// products and sums: three products a pixel instead of four taps' weights and four. Every form that
// takes a zoom's pixel there computes it this way, so a pixel's value does not depend on its tile.
inline __m128 lerpOfLerps(__m128 ax, __m128 bx, __m128 ay, __m128 p00, __m128 p10, __m128 p01, __m128 p11) {
    __m128 const top = _mm_add_ps(_mm_mul_ps(bx, p00), _mm_mul_ps(ax, p10));
    __m128 const bottom = _mm_add_ps(_mm_mul_ps(bx, p01), _mm_mul_ps(ax, p11));
    return _mm_add_ps(top, _mm_mul_ps(ay, _mm_sub_ps(bottom, top)));
}

// Lerp: the value as lerpOfLerps, its fractions along x times scale (see lerpScale), else the four
// taps weighted and summed in turn.
template <SmearEdgeMode M, bool Lerp = false>
inline __m128 bilinear(Source const& s, float sx, float sy, __m128 scale = _mm_set1_ps(1.0f)) {
    sx = pullIn(sx);
    sy = pullIn(sy);
    float fi = std::floor(sx), fj = std::floor(sy);
    float fx = sx - fi, fy = sy - fj;
    int i = int(fi), j = int(fj);
    __m128 p00, p10, p01, p11;
    if (i >= s.x0 && i < s.x1 - 1 && j >= s.y0 && j < s.y1 - 1) {  // all four taps inside
        float const* r0 = s.at(i, j);
        float const* r1 = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(r0) + s.rowBytes);
        p00 = _mm_loadu_ps(r0);
        p10 = _mm_loadu_ps(r0 + 4);
        p01 = _mm_loadu_ps(r1);
        p11 = _mm_loadu_ps(r1 + 4);
    } else {
        int c0 = edgeIndex<M>(i, s.x0, s.x1), c1 = edgeIndex<M>(i + 1, s.x0, s.x1);
        int r0 = edgeIndex<M>(j, s.y0, s.y1), r1 = edgeIndex<M>(j + 1, s.y0, s.y1);
        p00 = tap(s, c0, r0);
        p10 = tap(s, c1, r0);
        p01 = tap(s, c0, r1);
        p11 = tap(s, c1, r1);
    }
    if constexpr (Lerp)
        return lerpOfLerps(_mm_mul_ps(_mm_set1_ps(fx), scale), _mm_mul_ps(_mm_set1_ps(1.0f - fx), scale),
                           _mm_set1_ps(fy), p00, p10, p01, p11);
    __m128 r = _mm_mul_ps(_mm_set1_ps((1.0f - fx) * (1.0f - fy)), p00);
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(fx * (1.0f - fy)), p10));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps((1.0f - fx) * fy), p01));
    return _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(fx * fy), p11));
}

// One sample of a pass: its map and its per-channel multiplier (twice over, for the sums that hold
// two pixels in a register).
struct Step {
    Matrix m;
    alignas(32) float factor[8];
    bool affine;  // fourth column (0, 0, 0, 1): no division
};

// Consecutive samples of a pass under the same map (bit for bit the same matrix): the taps are read
// and weighted once for all of them, and each sample's multiple of that value is added in turn, the
// same sums as sampling each one (a still zoom of 201 samples reads its taps once).
struct Run {
    int first;  // index into the pass's steps
    int count;
};

// The source positions of one pixel under a step, in the order x m0 + y m4 + m8 + m12.
inline void mapScalar(Step const& st, float fx, float fy, float& sx, float& sy) {
    float const* m = st.m.m;
    sx = fx * m[0] + fy * m[4] + m[8] + m[12];
    sy = fx * m[1] + fy * m[5] + m[9] + m[13];
    if (!st.affine) {
        float q = fx * m[3] + fy * m[7] + m[11] + m[15];
        sx /= q;
        sy /= q;
    }
}

// The run's samples of one pixel value p added to its sum, in order.
inline void accumulate(float* acc, __m128 p, Step const* st, int count) {
    __m128 a = _mm_load_ps(acc);
    for (int k = 0; k < count; ++k) a = _mm_add_ps(a, _mm_mul_ps(p, _mm_load_ps(st[k].factor)));
    _mm_store_ps(acc, a);
}

// A zoom's pixel on the eight-lane forms under a run of one sample (every run of a zoom whose scale
// changes from sample to sample) takes the sample's factor into its fractions along x, ax f and
// (1 - ax) f, so that its lerps come out as the sample's multiple and its sum takes no product: a
// row of zoomLerpRows then waits on 12 products for eight pixels instead of 16. Under a longer run
// the value is lerped as it is (times 1, exact) and each factor taken in turn. Every form that takes
// a zoom's pixel there scales and adds it this way, so its value does not depend on its tile.
inline __m128 lerpScale(Step const* st, int count) {
    return count == 1 ? _mm_load_ps(st->factor) : _mm_set1_ps(1.0f);
}

// A zoom's value lerped with the fractions lerpScale gives, added to its sum.
inline void addLerped(float* acc, __m128 v, Step const* st, int count) {
    if (count == 1)
        _mm_store_ps(acc, _mm_add_ps(_mm_load_ps(acc), v));
    else
        accumulate(acc, v, st, count);
}

// Where a step turns rows (an affine map with m1 nonzero: a spin, a turned zoom), a pixel's value
// and its sum take fused multiply-adds, in this order on every form that takes such a pixel (the
// turned columns, the edge rule's eight lanes and its tails): each column's two taps weighted in one
// FMA, w00 p00 + w01 p01 and w10 p10 + w11 p11 (a 256-bit load holds a row's two taps, so each half
// of one register carries one column's pair), the two added, and the value times the sample's
// factor added to the sum in one more. Against four products added in turn it moves the sum by float
// rounding only, and it takes fewer operations where the turned loop is bound by them. A processor
// without FMA (and the draft's nearest taps) keeps the four products: see tileFor.
inline bool turnedOf(Step const& st) {
    return st.affine && st.m.m[1] != 0.0f;
}

#define FXX_SMEAR_FUSED __attribute__((target("avx2,fma")))

FXX_SMEAR_FUSED inline __m256 fusedValue(__m256 w00, __m256 p00, __m256 w10, __m256 p10, __m256 w01, __m256 p01,
                                         __m256 w11, __m256 p11) {
    return _mm256_add_ps(_mm256_fmadd_ps(w01, p01, _mm256_mul_ps(w00, p00)),
                         _mm256_fmadd_ps(w11, p11, _mm256_mul_ps(w10, p10)));
}

// The run's samples of the value r (two pixels) added to their sums at a, each in one FMA.
FXX_SMEAR_FUSED inline void addFused(float* a, __m256 r, Step const* steps, int count) {
    __m256 sum = _mm256_load_ps(a);
    for (int k = 0; k < count; ++k) sum = _mm256_fmadd_ps(r, _mm256_load_ps(steps[k].factor), sum);
    _mm256_store_ps(a, sum);
}

// Four neighbouring pixels of a row at once: the same arithmetic as mapScalar and the samplers,
// lane by lane, with the taps read directly when all of them lie inside the data box and through
// the edge rule otherwise.
template <SmearEdgeMode M, bool Draft, bool Lerp = false>
inline void sampleFour(Source const& s, Step const* steps, int count, float x, float fy, float* acc) {
    Step const& st = *steps;
    float const* m = st.m.m;
    __m128 fx = _mm_add_ps(_mm_set1_ps(x), _mm_setr_ps(0, 1, 2, 3));
    __m128 vy = _mm_set1_ps(fy);
    __m128 sx = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[0])), _mm_mul_ps(vy, _mm_set1_ps(m[4]))), _mm_set1_ps(m[8])),
        _mm_set1_ps(m[12]));
    __m128 sy = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[1])), _mm_mul_ps(vy, _mm_set1_ps(m[5]))), _mm_set1_ps(m[9])),
        _mm_set1_ps(m[13]));
    if (!st.affine) {
        __m128 q =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[3])), _mm_mul_ps(vy, _mm_set1_ps(m[7]))),
                                  _mm_set1_ps(m[11])),
                       _mm_set1_ps(m[15]));
        sx = _mm_div_ps(sx, q);
        sy = _mm_div_ps(sy, q);
    }
    // pullIn: NaN (max keeps its second operand) and far positions to +-2^30
    __m128 far = _mm_set1_ps(1073741824.0f), nearFar = _mm_set1_ps(-1073741824.0f);
    __m128 px = _mm_min_ps(_mm_max_ps(sx, nearFar), far), py = _mm_min_ps(_mm_max_ps(sy, nearFar), far);
    if constexpr (Draft) {
        __m128i i = _mm_cvttps_epi32(_mm_floor_ps(_mm_add_ps(px, _mm_set1_ps(0.5f))));
        __m128i j = _mm_cvttps_epi32(_mm_floor_ps(_mm_add_ps(py, _mm_set1_ps(0.5f))));
        __m128i in = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(s.x0 - 1)), _mm_cmplt_epi32(i, _mm_set1_epi32(s.x1))),
            _mm_and_si128(_mm_cmpgt_epi32(j, _mm_set1_epi32(s.y0 - 1)), _mm_cmplt_epi32(j, _mm_set1_epi32(s.y1))));
        alignas(16) int ii[4], jj[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ii), i);
        _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
        if (_mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF) {
            for (int l = 0; l < 4; ++l) accumulate(acc + 4 * l, _mm_loadu_ps(s.at(ii[l], jj[l])), steps, count);
        } else {
            for (int l = 0; l < 4; ++l)
                accumulate(acc + 4 * l, tap(s, edgeIndex<M>(ii[l], s.x0, s.x1), edgeIndex<M>(jj[l], s.y0, s.y1)), steps,
                           count);
        }
    } else {
        __m128 flx = _mm_floor_ps(px), fly = _mm_floor_ps(py);
        __m128 ax = _mm_sub_ps(px, flx), ay = _mm_sub_ps(py, fly);
        __m128i i = _mm_cvttps_epi32(flx), j = _mm_cvttps_epi32(fly);
        __m128i in = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(s.x0 - 1)), _mm_cmplt_epi32(i, _mm_set1_epi32(s.x1 - 1))),
            _mm_and_si128(_mm_cmpgt_epi32(j, _mm_set1_epi32(s.y0 - 1)), _mm_cmplt_epi32(j, _mm_set1_epi32(s.y1 - 1))));
        __m128 one = _mm_set1_ps(1.0f);
        __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
        alignas(16) float w00[4], w10[4], w01[4], w11[4];
        alignas(16) float lx[4], lbx[4], ly[4];  // Lerp: the fractions themselves
        _mm_store_ps(lx, ax);
        _mm_store_ps(lbx, bx);
        _mm_store_ps(ly, ay);
        _mm_store_ps(w00, _mm_mul_ps(bx, by));
        _mm_store_ps(w10, _mm_mul_ps(ax, by));
        _mm_store_ps(w01, _mm_mul_ps(bx, ay));
        _mm_store_ps(w11, _mm_mul_ps(ax, ay));
        alignas(16) int ii[4], jj[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ii), i);
        _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
        bool inside = _mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF;
        for (int l = 0; l < 4; ++l) {
            __m128 p00, p10, p01, p11;
            if (inside) {
                float const* r0 = s.at(ii[l], jj[l]);
                float const* r1 =
                    reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(r0) + s.rowBytes);
                p00 = _mm_loadu_ps(r0);
                p10 = _mm_loadu_ps(r0 + 4);
                p01 = _mm_loadu_ps(r1);
                p11 = _mm_loadu_ps(r1 + 4);
            } else {
                int c0 = edgeIndex<M>(ii[l], s.x0, s.x1), c1 = edgeIndex<M>(ii[l] + 1, s.x0, s.x1);
                int r0 = edgeIndex<M>(jj[l], s.y0, s.y1), r1 = edgeIndex<M>(jj[l] + 1, s.y0, s.y1);
                p00 = tap(s, c0, r0);
                p10 = tap(s, c1, r0);
                p01 = tap(s, c0, r1);
                p11 = tap(s, c1, r1);
            }
            if constexpr (Lerp) {
                __m128 const scale = lerpScale(steps, count);
                addLerped(acc + 4 * l,
                          lerpOfLerps(_mm_mul_ps(_mm_load1_ps(lx + l), scale), _mm_mul_ps(_mm_load1_ps(lbx + l), scale),
                                      _mm_load1_ps(ly + l), p00, p10, p01, p11),
                          steps, count);
                continue;
            }
            __m128 r = _mm_mul_ps(_mm_load1_ps(w00 + l), p00);
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w10 + l), p10));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w01 + l), p01));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w11 + l), p11));
            accumulate(acc + 4 * l, r, steps, count);
        }
    }
}

// The work is cut into tiles, which the threads take one at a time from a shared counter (a thread
// slowed by other work on its core takes fewer). Every sample of a pass visits the whole tile
// before the next sample, so the source pixels one sample reads are mostly still cached for the
// next, which reads close by; the sums stay in the tile's block of registers and cache, the
// destination is read and written once per pass. A path that does not turn takes tiles of 64 x 16
// pixels: what a sample finds once for a tile (its stretch of the edge rule, each column's and each
// row's part of the positions) then serves more pixels, and its sums (16 KB) still stay in the
// first-level cache beside the taps. Tiles of 32 x 8 took 10 to 30 % more processor time under
// every zoom, 32 x 32 and 64 x 32 about the same but for the far zoom out, 128 x 8 and 128 x 16
// more. A turning path takes groups of tiles of at most kTilePixels pixels (16 x 16).
constexpr int kTilePixels = 256;
constexpr int kZoomTileWidth = 64, kZoomTileHeight = 16;
// The most rows a tile has, either way.
constexpr int kTileRows = 16;
// Tiles a thread takes at once on a turning path: 128 neighbours along a ring (a third of the ring
// at 1000 pixels from the centre), whose runs visit them in wavefront order (see wavefront).
constexpr int kGroupTiles = 128;

// What the eight-lane sampler may assume about the source: byte offsets of every pixel fit in 32
// bits, and the data box's edges lie within +-2^29, so the edge rules work in 32-bit lanes.
struct Lanes {
    bool offsets32 = false;
    bool edges32 = false;
    bool wide = false;  // sixteen pixels at a time with AVX-512 where a tile's taps allow
};

// One run over one tile of a group, in the order a group's runs visit its tiles.
struct Visit {
    int run, tile;
};

// The sums of a group's tiles: tile g's at acc[g], `floats` apart (a turning group's tiles
// kTilePixels pixels each, a zoom's one tile of 64 x 16).
struct Sums {
    float* data;
    std::size_t floats;
    bool stream = false;  // the destination is stored past the caches (see storeTile)
    float* operator[](int g) const { return data + std::size_t(g) * floats; }
};

// Returns whether a value written to the destination is an infinity or a NaN.
using SmearTilesFn = bool (*)(Source const&, Step const*, Run const*, int, bool, Image&, Box const*, int, Visit const*,
                              Lanes const&, Sums);

// The floats between two rows of a tile's sums: an even number of pixels, so that every pair of
// pixels starts on 32 bytes.
inline int strideOf(Box const& t) {
    return 4 * ((t.width() + 1) & ~1);
}

inline void loadTile(float* acc, int stride, bool first, Image& dst, Box const& t) {
    for (int r = 0; r < t.height(); ++r) {
        float const* out = reinterpret_cast<float const*>(dst.pixel(t.x0, t.y0 + r));
        float* a = acc + r * stride;
        for (int k = 0; k < t.width(); ++k)
            _mm_store_ps(a + 4 * k, first ? _mm_setzero_ps() : _mm_loadu_ps(out + 4 * k));
    }
}

// Writes the sums to the destination; returns whether one of them is an infinity or a NaN (its
// exponent all ones), found from the sums while they are in registers rather than by reading the
// destination back. With `stream` the rows go past the caches (non-temporal stores): a destination
// far larger than the last-level cache is evicted before anything reads it again, and a store that
// misses the caches otherwise first reads its line from memory. The fence orders those stores
// before the tile's completion is seen by another thread.
inline bool storeTile(float const* acc, int stride, Image& dst, Box const& t, bool stream) {
    __m128i const exponent = _mm_set1_epi32(0x7f800000);
    __m128i bad = _mm_setzero_si128();
    int const n = t.width();
    for (int r = 0; r < t.height(); ++r) {
        float* out = reinterpret_cast<float*>(dst.pixel(t.x0, t.y0 + r));
        float const* a = acc + r * stride;
        bool const aligned = stream && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0;
        for (int k = 0; k < n; ++k) {
            __m128 const v = _mm_load_ps(a + 4 * k);
            __m128i const e = _mm_and_si128(_mm_castps_si128(v), exponent);
            bad = _mm_or_si128(bad, _mm_cmpeq_epi32(e, exponent));
            if (aligned)
                _mm_stream_ps(out + 4 * k, v);
            else
                _mm_storeu_ps(out + 4 * k, v);
        }
    }
    if (stream) _mm_sfence();
    return _mm_movemask_epi8(bad) != 0;
}

// One run of samples over one tile.
template <SmearEdgeMode M, bool Draft>
void runOverTile(Source const& s, Step const* st, int count, Box const& t, float* acc) {
    int const n = t.width(), stride = strideOf(t);
    for (int r = 0; r < t.height(); ++r) {
        float const fy = float(t.y0 + r);
        float* a = acc + r * stride;
        int k = 0;
        for (; k + 4 <= n; k += 4) sampleFour<M, Draft>(s, st, count, float(t.x0 + k), fy, a + 4 * k);
        for (; k < n; ++k) {
            float sx, sy;
            mapScalar(*st, float(t.x0 + k), fy, sx, sy);
            accumulate(a + 4 * k, Draft ? nearest<M>(s, sx, sy) : bilinear<M>(s, sx, sy), st, count);
        }
    }
}

// A group of tiles: the runs visit the tiles in the order `visits` gives (every tile's runs in
// order), or each run every tile before the next run.
template <SmearEdgeMode M, bool Draft>
bool smearTiles(Source const& s, Step const* steps, Run const* runs, int runCount, bool first, Image& dst,
                Box const* tiles, int group, Visit const* visits, Lanes const&, Sums acc) {
    for (int g = 0; g < group; ++g) loadTile(acc[g], strideOf(tiles[g]), first, dst, tiles[g]);
    if (visits) {
        for (int v = 0; v < runCount * group; ++v) {
            Run const& run = runs[visits[v].run];
            runOverTile<M, Draft>(s, steps + run.first, run.count, tiles[visits[v].tile], acc[visits[v].tile]);
        }
    } else {
        for (int u = 0; u < runCount; ++u)
            for (int g = 0; g < group; ++g)
                runOverTile<M, Draft>(s, steps + runs[u].first, runs[u].count, tiles[g], acc[g]);
    }
    bool bad = false;
    for (int g = 0; g < group; ++g) bad |= storeTile(acc[g], strideOf(tiles[g]), dst, tiles[g], acc.stream);
    return bad;
}

}  // namespace
}  // namespace fxx
