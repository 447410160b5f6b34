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

SmearPlan::SmearPlan(int steps, PrismParams const& p) : prism(p) {
    numSamples = steps >= 2 ? steps : 1;
    midStep = numSamples / 2;
    sampleScale = 1.0f / float(numSamples);
    // The ramp is laid out over at least three colours, also for one or two samples.
    int n = steps >= 4 ? steps : 3;
    int m = n / 2;
    float a = float(std::int64_t(m) * (m - 1)) / 2.0f;
    float b = float(std::int64_t(n - m) * (n - m - 1)) / 2.0f;
    auto channels = [](Pixel& out, auto&& f) {
        out.r = f(&Pixel::r);
        out.g = f(&Pixel::g);
        out.b = f(&Pixel::b);
        out.a = f(&Pixel::a);
    };
    channels(colorChange12, [&](float Pixel::*c) { return (p.color2.*c - p.color1.*c) / float(m); });
    channels(colorChange23, [&](float Pixel::*c) { return (p.color3.*c - p.color2.*c) / float(n - m - 1); });
    // The sum of the ramp's n colours: m of color1 plus the steps taken towards color2, n - m of
    // color2 plus the steps taken towards color3.
    channels(colorSum, [&](float Pixel::*c) {
        float sum = float(m) * p.color1.*c + a * colorChange12.*c + float(n - m) * p.color2.*c + b * colorChange23.*c;
        return 1.0f / sum;
    });
}

float SmearPlan::position(int i) const {
    return numSamples >= 2 ? float(i) / float(numSamples - 1) : 0.0f;
}

Pixel SmearPlan::tint(int i) const {
    Pixel c;
    if (i < midStep) {
        float k = float(i);
        c = {prism.color1.r + colorChange12.r * k, prism.color1.g + colorChange12.g * k,
             prism.color1.b + colorChange12.b * k, prism.color1.a + colorChange12.a * k};
    } else {
        float k = float(i - midStep);
        c = {prism.color2.r + colorChange23.r * k, prism.color2.g + colorChange23.g * k,
             prism.color2.b + colorChange23.b * k, prism.color2.a + colorChange23.a * k};
    }
    if (colorSum.r < 1.0f) c.r *= colorSum.r;
    if (colorSum.g < 1.0f) c.g *= colorSum.g;
    if (colorSum.b < 1.0f) c.b *= colorSum.b;
    return c;
}

Pixel SmearPlan::factor(int i, float weight) const {
    Pixel t = tint(i);
    float s = sampleScale, pw = prism.weight;
    return {weight * ((t.r - s) * pw + s), weight * ((t.g - s) * pw + s), weight * ((t.b - s) * pw + s), weight * s};
}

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

template <SmearEdgeMode M>
inline __m128 bilinear(Source const& s, float sx, float sy) {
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

// Four neighbouring pixels of a row at once: the same arithmetic as mapScalar and the samplers,
// lane by lane, with the taps read directly when all of them lie inside the data box and through
// the edge rule otherwise.
template <SmearEdgeMode M, bool Draft>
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
    float* operator[](int g) const { return data + std::size_t(g) * floats; }
};

using SmearTilesFn = void (*)(Source const&, Step const*, Run const*, int, bool, Image&, Box const*, int, Visit const*,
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

inline void storeTile(float const* acc, int stride, Image& dst, Box const& t) {
    for (int r = 0; r < t.height(); ++r) {
        float* out = reinterpret_cast<float*>(dst.pixel(t.x0, t.y0 + r));
        float const* a = acc + r * stride;
        for (int k = 0; k < t.width(); ++k) _mm_storeu_ps(out + 4 * k, _mm_load_ps(a + 4 * k));
    }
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
void smearTiles(Source const& s, Step const* steps, Run const* runs, int runCount, bool first, Image& dst,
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
    for (int g = 0; g < group; ++g) storeTile(acc[g], strideOf(tiles[g]), dst, tiles[g]);
}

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

// The bilinear smear eight pixels of a row at a time where the processor has AVX2: positions,
// fractions and tap weights for eight lanes at once, then two pixels per register (one in each
// half) for the taps and the sum. Every lane computes exactly what sampleFour computes, operation
// by operation, and the sum of a pixel takes its samples in the same order, so the result is the
// same to the bit; the gain is fewer instructions per sample (broadcast-free weights, paired taps,
// the edge rules eight lanes at a time).
template <SmearEdgeMode M>
__attribute__((target("avx2"))) inline void sampleEightAvx2(Source const& s, Step const* steps, int count, float x,
                                                            float fy, float* acc, Lanes const& lanes) {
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
        __m256 r = _mm256_mul_ps(_mm256_permutevar8x32_ps(w00, pick), p00);
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w10, pick), p10));
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w01, pick), p01));
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w11, pick), p11));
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

// A row of turnedColumnOf: its tap weights and offsets, found a row ahead of its taps (the chain from
// the row's number to its offsets is long, and under a turn nothing else hides it).
struct TurnedRow {
    __m256 w00, w10, w01, w11;
    __m256i o;
};

template <bool Back>
__attribute__((target("avx2"))) inline TurnedRow turnedRow(float fy, float const* m, __m256 xm0, __m256 xm1,
                                                           __m256 m8, __m256 m12, __m256 m9, __m256 m13,
                                                           __m256i base, __m256i row) {
    __m256 const sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm0, _mm256_set1_ps(fy * m[4])), m8), m12);
    __m256 const sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm1, _mm256_set1_ps(fy * m[5])), m9), m13);
    __m256 const flx = _mm256_floor_ps(sx), fly = _mm256_floor_ps(sy);
    __m256 const ax = _mm256_sub_ps(sx, flx), ay = _mm256_sub_ps(sy, fly);
    __m256i const i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    __m256i const rows = _mm256_add_epi32(base, _mm256_mullo_epi32(j, row));
    __m256i const columns = _mm256_slli_epi32(i, 4);
    return TurnedRow{_mm256_mul_ps(bx, by), _mm256_mul_ps(ax, by), _mm256_mul_ps(bx, ay), _mm256_mul_ps(ax, ay),
                     Back ? _mm256_sub_epi32(rows, columns) : _mm256_add_epi32(rows, columns)};
}

// The rows of one column of eight pixels (eight wide, the tile's height) under an affine step that
// turns rows (m1 nonzero: a spin, a turned zoom), its taps in one stretch of the edge rule whose
// columns lie side by side in memory (dx = 16, or -16 mirrored, Back): every row computes what
// sampleEightCells computes for it, lane for lane and operation by operation, with what depends
// only on the column and the step (x m0, x m1, the broadcast constants) taken once. i dx is i
// shifted by four places (negated when mirrored), the same 32-bit product. Under a turn the lanes
// of a row read eight different source rows, so each pixel's taps are read by neighbourPair.
template <bool Back, bool One>
__attribute__((target("avx2"))) void turnedColumnOf(Source const& s, Step const* st, int count, Box const& t, int k,
                                                    Cells const& cells, float* acc) {
    float const* m = st->m.m;
    __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(t.x0 + k)), _mm256_loadu_ps(kEvenOdd));
    __m256 const xm0 = _mm256_mul_ps(fx, _mm256_set1_ps(m[0])), xm1 = _mm256_mul_ps(fx, _mm256_set1_ps(m[1]));
    __m256 const m8 = _mm256_set1_ps(m[8]), m12 = _mm256_set1_ps(m[12]);
    __m256 const m9 = _mm256_set1_ps(m[9]), m13 = _mm256_set1_ps(m[13]);
    __m256i const base = _mm256_set1_epi32(cells.base), row = _mm256_set1_epi32(cells.row);
    std::ptrdiff_t const dy = cells.row;
    int const stride = strideOf(t);
    float* a = acc + 4 * k;
    TurnedRow next = turnedRow<Back>(float(t.y0), m, xm0, xm1, m8, m12, m9, m13, base, row);
    for (int r = 0; r < t.height(); ++r, a += stride) {
        TurnedRow const now = next;
        // Past the last row: arithmetic only, nothing read.
        next = turnedRow<Back>(float(t.y0 + r + 1), m, xm0, xm1, m8, m12, m9, m13, base, row);
        alignas(32) std::int32_t off[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(off), now.o);
        // An empty statement that may change the offsets: they are read back from memory, one load
        // each (taken out of the register instead, each costs an extraction and a widening).
        asm("" : "+m"(off));
        neighbourPairs<Back, One>(s.data, off, dy, now.w00, now.w10, now.w01, now.w11, st, count, a);
    }
}

template <bool Back>
__attribute__((target("avx2"))) inline void turnedColumn(Source const& s, Step const* st, int count, Box const& t,
                                                         int k, Cells const& cells, float* acc) {
    if (count == 1)
        turnedColumnOf<Back, true>(s, st, count, t, k, cells, acc);
    else
        turnedColumnOf<Back, false>(s, st, count, t, k, cells, acc);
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
// elsewhere.
enum class Pairs { Same, Next, Apart };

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

// Bit L of Same: pair L reads one column (else the next); Same = 16: the pairs lie apart.
template <int Same>
__attribute__((target("avx2"))) void zoomRows(Source const& s, Step const* steps, int count, ColumnOfEight const& c,
                                              ZoomRow const* rows, Cells const& cells, Box const& t, float* acc) {
    int const stride = strideOf(t);
    std::ptrdiff_t const dx = cells.column, dy = cells.row;
    std::ptrdiff_t const a1 = c.along[1], a2 = c.along[2], a3 = c.along[3];
    std::ptrdiff_t const b0 = c.odd[0], b1 = c.odd[1], b2 = c.odd[2], b3 = c.odd[3];
    auto kind = [](int l) { return Same == 16 ? Pairs::Apart : (Same >> l) & 1 ? Pairs::Same : Pairs::Next; };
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
        // Every sample of the run added to the eight sums in turn: each sum takes them in order, and
        // the four pairs' additions overlap (under a long run their chains are what takes the time).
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
}

using ZoomRowsFn = void (*)(Source const&, Step const*, int, ColumnOfEight const&, ZoomRow const*, Cells const&,
                            Box const&, float*);

template <int... Same>
constexpr std::array<ZoomRowsFn, sizeof...(Same)> zoomRowsTable(std::integer_sequence<int, Same...>) {
    return {&zoomRows<Same>...};
}

// The rows of the tile's column of eight pixels at columns t.x0 + k .. + 7 under a step with m1 = m4
// = 0 and taps in one stretch (cells), by zoomRows.
__attribute__((target("avx2"))) void zoomColumn(Source const& s, Step const* st, int count, Box const& t, int k,
                                                ZoomRow const* rows, Cells const& cells, float* acc) {
    static constexpr std::array<ZoomRowsFn, 17> kRows = zoomRowsTable(std::make_integer_sequence<int, 17>{});
    float const* m = st->m.m;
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
    ColumnOfEight c;
    c.ax = ax;
    c.bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
    c.column = _mm_cvtsi128_si32(even);
    __m256i const from0 = _mm256_sub_epi32(columns, _mm256_broadcastd_epi32(even));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.along), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(from0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.odd), _mm256_cvtepi32_epi64(_mm256_extracti128_si256(from0, 1)));
    int const pairs = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(same, next))) == 0xF
                          ? _mm_movemask_ps(_mm_castsi128_ps(same))
                          : 16;
    kRows[std::size_t(pairs)](s, st, count, c, rows, cells, t, acc + 4 * k);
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

// The columns of a tile from `done` on, row by row through the edge rule.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void columnsFrom(Source const& s, Step const* st, int count, Box const& t, int done,
                                                 float* acc, Lanes const& lanes) {
    int const n = t.width(), stride = strideOf(t);
    for (int r = 0; r < t.height(); ++r) {
        float const fy = float(t.y0 + r);
        float* a = acc + r * stride;
        int k = done;
        for (; k + 8 <= n; k += 8) sampleEightAvx2<M>(s, st, count, float(t.x0 + k), fy, a + 4 * k, lanes);
        for (; k + 4 <= n; k += 4) sampleFour<M, false>(s, st, count, float(t.x0 + k), fy, a + 4 * k);
        for (; k < n; ++k) {
            float sx, sy;
            mapScalar(*st, float(t.x0 + k), fy, sx, sy);
            accumulate(a + 4 * k, bilinear<M>(s, sx, sy), st, count);
        }
    }
}

// The tile's column of eight pixels at t.x0 + k under a zoom (an affine step with m1 = m4 = 0) whose
// tile's taps cross a fold or an edge of the edge rule (a zoom out's tiles over the mirrored
// copies' seams): by zoomColumn where the column's taps lie in one stretch, through the edge rule
// otherwise, the same values either way. A zoom out to 30 % spent a sixth of its time on such tiles
// taken whole through the edge rule.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void zoomColumnAcross(Source const& s, Step const* st, int count, Box const& t, int k,
                                                      float* acc, Lanes const& lanes) {
    Cells column;
    if (tileCells<M>(s, *st, Box(t.x0 + k, t.y0, t.x0 + k + 8, t.y1), column)) {
        ZoomRow rows[kTileRows];
        zoomRowsOf(*st, t, column, rows);
        zoomColumn(s, st, count, t, k, rows, column, acc);
    } else {
        int const stride = strideOf(t);
        for (int r = 0; r < t.height(); ++r)
            sampleEightAvx2<M>(s, st, count, float(t.x0 + k), float(t.y0 + r), acc + r * stride + 4 * k, lanes);
    }
}

// One run of samples over one tile.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void runOverTileAvx2(Source const& s, Step const* st, int count, Box const& t,
                                                     float* acc, Lanes const& lanes) {
    int const n = t.width(), stride = strideOf(t);
    int const eights = n / 8 * 8;
    int done = 0;  // columns taken by the form for one stretch of the edge rule
    Cells cells;
    if (lanes.offsets32 && eights > 0 && tileCells<M>(s, *st, t, cells)) {
        float const* m = st->m.m;
        int k = 0;
        // Sixteen at a time where each row of the tile maps onto a row of the source (zooms,
        // straight smears): under a turn the taps scatter, and there the eight-lane form was faster.
        if (lanes.wide && m[1] == 0.0f) k = runSixteens(s, st, count, t, acc, cells);
        if (m[1] == 0.0f && m[4] == 0.0f && k < eights) {
            ZoomRow rows[kTileRows];
            zoomRowsOf(*st, t, cells, rows);
            for (; k < eights; k += 8) zoomColumn(s, st, count, t, k, rows, cells, acc);
        }
        // A turn whose columns lie side by side in memory: each row's pair of taps in one load.
        if (m[1] != 0.0f && cells.column == 16)
            for (; k < eights; k += 8) turnedColumn<false>(s, st, count, t, k, cells, acc);
        if (m[1] != 0.0f && cells.column == -16)
            for (; k < eights; k += 8) turnedColumn<true>(s, st, count, t, k, cells, acc);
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
constexpr int kChunkRuns = 8;

template <SmearEdgeMode M>
__attribute__((target("avx2"))) void zoomTileByColumns(Source const& s, Step const* steps, Run const* runs,
                                                       int runCount, Box const& t, float* acc, Lanes const& lanes) {
    int const n = t.width(), eights = n / 8 * 8;
    struct Plan {
        bool whole;  // the tile's taps in one stretch (cells), else column by column
        Cells cells;
        ZoomRow rows[kTileRows];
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
        for (int k = 0; k < eights; k += 8)
            for (int u = u0; u < u1; ++u) {
                Plan const& p = plans[u - u0];
                if (p.whole)
                    zoomColumn(s, steps + runs[u].first, runs[u].count, t, k, p.rows, p.cells, acc);
                else
                    zoomColumnAcross<M>(s, steps + runs[u].first, runs[u].count, t, k, acc, lanes);
            }
        if (eights < n)
            for (int u = u0; u < u1; ++u)
                columnsFrom<M>(s, steps + runs[u].first, runs[u].count, t, eights, acc, lanes);
    }
}

template <SmearEdgeMode M>
__attribute__((target("avx2"))) void smearTilesAvx2(Source const& s, Step const* steps, Run const* runs, int runCount,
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
    for (int g = 0; g < group; ++g) storeTile(acc[g], strideOf(tiles[g]), dst, tiles[g]);
}

template <bool Draft>
SmearTilesFn tileFor(SmearEdgeMode mode) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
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

// The tiles of a box and the order the threads take them in. Rows of tiles 64 pixels wide and 16
// high, left to right, top to bottom, suit paths whose samples of a pixel lie close together
// (zooms, straight smears): neighbouring tiles read neighbouring source pixels. A path that turns
// far about a centre reads, for each pixel, a whole arc of the circle through it: there the tiles
// are 16 x 16 and taken ring by ring about the centre, each ring around its circle, so that the
// threads working at one time read the same arcs while they are in the shared cache.
class Tiles {
public:
    Tiles(Box const& box, int width, int height) : box_(box), width_(width), height_(height) {
        across_ = (box.width() + width - 1) / width;
        down_ = (box.height() + height - 1) / height;
    }

    int count() const { return across_ * down_; }

    Box operator[](int k) const {
        int const index = order_.empty() ? k : order_[std::size_t(k)];
        int const x0 = box_.x0 + (index % across_) * width_, y0 = box_.y0 + (index / across_) * height_;
        return Box(x0, y0, std::min(x0 + width_, box_.x1), std::min(y0 + height_, box_.y1));
    }

    // Rings of tiles about (cx, cy), `ring` pixels wide, each taken in the order of its angle.
    void aroundCentre(double cx, double cy, double ring) {
        std::vector<std::pair<double, int>> keys(static_cast<std::size_t>(count()));
        for (int k = 0; k < count(); ++k) {
            Box const t = (*this)[k];
            double const dx = 0.5 * (t.x0 + t.x1) - cx, dy = 0.5 * (t.y0 + t.y1) - cy;
            double const band = std::floor(std::hypot(dx, dy) / ring);
            // The angle in [0, 1) of a turn, added to the ring's number.
            keys[std::size_t(k)] = {band + (std::atan2(dy, dx) + 3.14159265358979) / 6.28318530717959 * 0.999, k};
        }
        std::sort(keys.begin(), keys.end());
        order_.resize(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) order_[k] = keys[k].second;
    }

    // Taken in the order of their angle about (cx, cy), whatever their distance from it.
    void alongRays(double cx, double cy) {
        std::vector<std::pair<double, int>> keys(static_cast<std::size_t>(count()));
        for (int k = 0; k < count(); ++k) {
            Box const t = (*this)[k];
            keys[std::size_t(k)] = {std::atan2(0.5 * (t.y0 + t.y1) - cy, 0.5 * (t.x0 + t.x1) - cx), k};
        }
        std::sort(keys.begin(), keys.end());
        order_.resize(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) order_[k] = keys[k].second;
    }

private:
    Box box_;
    int width_, height_, across_ = 0, down_ = 0;
    std::vector<int> order_;
};

// The point a map keeps in place (x = M x: (m0 - 1) x + m4 y = -(m8 + m12), m1 x + (m5 - 1) y =
// -(m9 + m13)), or false where the map keeps no single point.
bool fixedPointOf(Matrix const& m, double& cx, double& cy) {
    double const a = double(m.m[0]) - 1, b = m.m[4], c = m.m[1], d = double(m.m[5]) - 1;
    double const e = -(double(m.m[8]) + m.m[12]), f = -(double(m.m[9]) + m.m[13]);
    double const det = a * d - b * c;
    if (!(std::abs(det) > 1e-12)) return false;
    cx = (e * d - b * f) / det;
    cy = (a * f - e * c) / det;
    return true;
}

// The centre a pass's samples turn about, when they turn far: the point every step's map keeps in
// place (to a pixel: the order of the tiles is all it decides), found from the middle step, and the turn of the path's
// maps (their linear parts' angles, step to step) times the box's largest distance from that point above a few tiles.
// The spin of a Spin Blur Dissolve turns 360 degrees; a zoom does not turn at all.
bool turnsAbout(std::vector<Step> const& steps, Box const& box, double& cx, double& cy) {
    if (steps.size() < 2) return false;
    for (Step const& st : steps)
        if (!st.affine) return false;
    if (!fixedPointOf(steps[steps.size() / 2].m, cx, cy)) return false;
    double turn = 0, previous = std::atan2(double(steps[0].m.m[1]), double(steps[0].m.m[0]));
    for (Step const& st : steps) {
        double const mx = cx * st.m.m[0] + cy * st.m.m[4] + st.m.m[8] + st.m.m[12];
        double const my = cx * st.m.m[1] + cy * st.m.m[5] + st.m.m[9] + st.m.m[13];
        if (!(std::hypot(mx - cx, my - cy) < 1.0)) return false;
        double const angle = std::atan2(double(st.m.m[1]), double(st.m.m[0]));
        double delta = angle - previous;
        delta -= 6.28318530717959 * std::round(delta / 6.28318530717959);
        turn += std::abs(delta);
        previous = angle;
    }
    double reach = 0;
    for (double x : {double(box.x0), double(box.x1)})
        for (double y : {double(box.y0), double(box.y1)}) reach = std::max(reach, std::hypot(x - cx, y - cy));
    return turn * reach > 64.0;
}

// What a patch of 32 x 8 pixels reads over a pass, in bytes, beyond which its samples' taps no
// longer stay in the second-level cache from one sample to the next patch's (512 KB on the Zen 3
// machines). The estimate was set for tiles of that size and still picks the passes that gain from
// the order along the rays with the larger tiles (the Crash Zoom Dissolve's zoom out, no other
// effect's smear at its defaults).
constexpr double kSweepBytes = 512.0 * 1024.0;

// The point a path that does not turn sweeps its samples away from, when it sweeps them far: a zoom
// whose scale changes along the pass moves each pixel's taps along the ray from the point its maps
// keep in place, and far out (the Crash Zoom Dissolve's incoming clip reads 2.5 to 3.4 times the
// frame's size about its middle) a tile's samples read a long stretch of that ray: more than the
// second-level cache holds. Tiles taken row by row then share little of what they read (the tiles
// beside a tile read the stretches beside its own), while the tiles along the same ray read
// stretches that overlap its; taken in the order of their angle about the point, the threads
// working at one time read one wedge of the source while it is in the shared cache. The estimate:
// at the box's corners, a tile's extent in the source under the first or the last step (the larger)
// swept by the distance its position moves between the two. The point is found from the middle
// step, as for a turn: the order of the tiles is all it decides.
bool sweepsFar(std::vector<Step> const& steps, Box const& box, double& cx, double& cy) {
    if (steps.size() < 2) return false;
    for (Step const& st : steps)
        if (!st.affine) return false;
    float const* first = steps.front().m.m;
    float const* last = steps.back().m.m;
    auto extent = [](float const* m, bool across) {
        return across ? 32.0 * std::abs(double(m[0])) + 8.0 * std::abs(double(m[4]))
                      : 32.0 * std::abs(double(m[1])) + 8.0 * std::abs(double(m[5]));
    };
    double const ex = std::max(extent(first, true), extent(last, true));
    double const ey = std::max(extent(first, false), extent(last, false));
    double most = 0;
    for (double x : {double(box.x0), double(box.x1)})
        for (double y : {double(box.y0), double(box.y1)}) {
            auto at = [x, y](float const* m, int k) { return x * m[k] + y * m[4 + k] + m[8 + k] + m[12 + k]; };
            double const dx = std::abs(at(last, 0) - at(first, 0)), dy = std::abs(at(last, 1) - at(first, 1));
            most = std::max(most, 16.0 * (ex * ey + dx * ey + dy * ex));
        }
    if (!(most > kSweepBytes)) return false;
    return fixedPointOf(steps[steps.size() / 2].m, cx, cy) && std::isfinite(cx) && std::isfinite(cy);
}

// The angle each run's map turns the plane by (its linear part's, atan2(m1, m0)), unwrapped from
// run to run; empty unless the angles run one way (never back), which the wavefront needs.
std::vector<double> turnsOf(std::vector<Step> const& steps, std::vector<Run> const& runs) {
    std::vector<double> turns;
    double previous = 0, turn = 0, sign = 0;
    for (Run const& run : runs) {
        float const* m = steps[std::size_t(run.first)].m.m;
        double const angle = std::atan2(double(m[1]), double(m[0]));
        if (!turns.empty()) {
            double delta = angle - previous;
            delta -= 6.28318530717959 * std::round(delta / 6.28318530717959);
            if (delta != 0) {
                if (sign == 0) sign = delta > 0 ? 1 : -1;
                if (delta * sign < 0) return {};
            }
            turn += delta;
        }
        previous = angle;
        turns.push_back(turn);
    }
    return turns;
}

// The wavefront order of a turning group's visits: run u over tile g reads the source around the
// tile turned by the run's angle, at the angle phi_g + turn_u about the centre, so taken in the
// order of that angle (the way the path turns) the visits that read one stretch of the ring follow
// each other while it is in the nearest cache. The visits are dealt into as many buckets of equal
// angle as there are visits, tile by tile and each tile's runs in order: a tile's angles run one
// way with its runs, so within the order every tile still takes its runs in order (which is all
// its sums need), and the order costs two passes over the visits, not a sort of them for every
// group. False (no order) for a group without a turn.
bool wavefront(Box const* tiles, int group, std::vector<double> const& turns, double cx, double cy,
               std::vector<double>& keys, std::vector<int>& buckets, std::vector<Visit>& visits) {
    int const runs = int(turns.size());
    if (runs < 2 || turns.back() == turns.front()) return false;
    double const way = turns.back() > turns.front() ? 1 : -1;
    int const count = runs * group;
    keys.resize(std::size_t(count));
    double first = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int g = 0; g < group; ++g) {
        Box const& t = tiles[g];
        double phi = std::atan2(0.5 * (t.y0 + t.y1) - cy, 0.5 * (t.x0 + t.x1) - cx);
        if (g == 0)
            first = phi;
        else
            phi -= 6.28318530717959 * std::round((phi - first) / 6.28318530717959);
        double* key = keys.data() + std::size_t(g) * std::size_t(runs);
        for (int u = 0; u < runs; ++u) key[u] = way * (phi + turns[std::size_t(u)]);
        lo = std::min({lo, key[0], key[runs - 1]});
        hi = std::max({hi, key[0], key[runs - 1]});
    }
    // Bucket b holds the angles [lo + b d, lo + (b + 1) d), d the range over the visits' count.
    double const per = hi > lo ? double(count - 1) / (hi - lo) : 0.0;
    auto bucketOf = [&](double key) { return std::clamp(int((key - lo) * per), 0, count - 1); };
    buckets.assign(std::size_t(count) + 1, 0);
    for (int v = 0; v < count; ++v) ++buckets[std::size_t(bucketOf(keys[std::size_t(v)])) + 1];
    for (int b = 0; b < count; ++b) buckets[std::size_t(b) + 1] += buckets[std::size_t(b)];
    visits.resize(std::size_t(count));
    for (int g = 0, v = 0; g < group; ++g)
        for (int u = 0; u < runs; ++u, ++v)
            visits[std::size_t(buckets[std::size_t(bucketOf(keys[std::size_t(v)]))]++)] = Visit{u, g};
    return true;
}

// A copy of a large source that a smear of many samples reads instead of the source itself (the
// same floats, so the same sums). A 4K row of floats is 15 x 4 KB long, so every row of the source
// starts on the same set of the first-level cache and the column of a zoom's tile, reading 17 to
// 32 rows, finds at most 8 of them there (its ways); the copy's rows are a whole number of 4 KB
// plus 64 bytes long, each starting one set further on. And a pass's tiles read from hundreds of
// rows each (a zoom out sweeping far, 1900 source pixels over a tile's samples), more pages of 4 KB
// than the processor's address translation caches hold: the copy lives in a Scratch block, which
// asks for pages of 2 MB and is kept for the next frame's smear.
class SourceCopy {
public:
    // Copies src's rows on the pool (`workers` as Parallel takes them) and points src at the copy;
    // leaves src alone where the memory is not to be had.
    void take(Source& src, int workers) {
        std::ptrdiff_t const width = std::ptrdiff_t(src.x1 - src.x0) * 16;
        std::ptrdiff_t const pitch = (width + 4095) / 4096 * 4096 + 64;
        int const rows = src.y1 - src.y0;
        try {
            memory_.emplace(std::size_t(pitch) * std::size_t(rows));
        } catch (std::bad_alloc const&) {
            return;
        }
        unsigned char* const to = memory_->bytes();
        Source const from = src;
        Parallel::forEachRow(
            0, rows,
            [&](int r) {
                std::memcpy(to + std::ptrdiff_t(r) * pitch, from.at(from.x0, from.y0 + r), std::size_t(width));
            },
            workers);
        src.data = to;
        src.rowBytes = pitch;
    }

private:
    std::optional<imaging::Scratch> memory_;
};

// The smears that take the copy: at least 32 maps in the first pass (the copy costs about what one
// sample of the frame does; a still zoom of 201 samples under one map was 10 to 20 % slower with
// it) from a source of at least 4 MB (a 1K frame of floats).
constexpr int kCopyRuns = 32;
constexpr std::int64_t kCopyBytes = std::int64_t(4) << 20;

// Four float channels in host memory; a source without pixels needs no memory.
bool isFloatRgba(Image const& image) {
    return (image.data || image.dod.isEmpty()) && image.format == Image::kFormat_Float &&
           Image::channelCount(image.channelMask) == 4;
}

// Samples per parallel pass: at most 256, and fewer for boxes above 2^23 pixels, which bounds the
// time between two looks at the abort flag (about a second of work on a loaded machine) while a 4K
// frame takes the smears of the effects' usual sample counts in one pass: its threads started once,
// the destination read and written once.
constexpr std::int64_t kPassBudget = std::int64_t(1) << 31;  // pixel-samples
constexpr std::int64_t kMaxGroup = 256;

}  // namespace

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism, SmearLanes widest) {
    SmearTilesFn tile = draft ? tileFor<true>(edgeMode) : tileFor<false>(edgeMode);
    if (!tile || !isFloatRgba(source) || !isFloatRgba(destination) || !destination.data) return;
    SmearPlan plan(steps, prism);
    Box b = box.intersect(destination.dod);
    Source src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1};
    if (source.dod.isEmpty()) {
        // The lanes under Transparent load every tap at an index inside the box and mask the
        // loads: with no box they would load at the data pointer, which may own no memory. A
        // block of zeros stands in for it.
        alignas(32) static float const kNothing[16] = {};
        src.data = reinterpret_cast<unsigned char const*>(kNothing);
        src.rowBytes = 0;
        src.x0 = src.y0 = src.x1 = src.y1 = 0;
        tile = draft ? tileFor<true>(SmearEdgeMode::Transparent) : tileFor<false>(SmearEdgeMode::Transparent);
    }
    int const workers = imaging::parallelWorkers();
    int const threads = workers < 0 ? Parallel::hardwareThreads() : workers + 1;
    // A path that does not turn reads a large source through a copy (SourceCopy), made at its first
    // pass; a turn's taps gained nothing from it (Spin Blur's turn within the runs' spread).
    SourceCopy copy;
    bool copied = source.dod.isEmpty() || plan.numSamples < kCopyRuns ||
                  std::int64_t(src.y1 - src.y0) * (src.x1 - src.x0) * 16 < kCopyBytes;
    auto offsetsFit = [&src] {
        std::int64_t const span =
            std::int64_t(src.y1 - src.y0) * std::abs(std::int64_t(src.rowBytes)) + std::int64_t(src.x1 - src.x0) * 16;
        return span < (std::int64_t(1) << 31) - 64;
    };
    Lanes lanes;
    lanes.offsets32 = offsetsFit();
    constexpr int kEdge = 1 << 29;
    lanes.edges32 = src.x0 > -kEdge && src.x1 < kEdge && src.y0 > -kEdge && src.y1 < kEdge;
    static bool const avx512 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    lanes.wide = avx512 && widest == SmearLanes::Widest;

    std::int64_t pixels = b.isEmpty() ? 1 : std::int64_t(b.width()) * b.height();
    int group =
        int(std::clamp<std::int64_t>(kPassBudget / pixels, 1, std::min<std::int64_t>(kMaxGroup, plan.numSamples)));
    std::vector<Step> pass;
    pass.reserve(std::size_t(group));
    std::vector<Run> runs;
    bool first = true;
    auto run = [&] {
        if (!b.isEmpty() && !pass.empty()) {
            runs.clear();
            for (int i = 0; i < int(pass.size()); ++i) {
                if (!runs.empty() &&
                    std::memcmp(&pass[std::size_t(i)].m, &pass[std::size_t(runs.back().first)].m, sizeof(Matrix)) == 0)
                    ++runs.back().count;
                else
                    runs.push_back(Run{i, 1});
            }
            double cx = 0, cy = 0;
            bool const turning = turnsAbout(pass, b, cx, cy);
            if (!copied && !turning && int(runs.size()) >= kCopyRuns) {
                copy.take(src, workers);
                lanes.offsets32 = offsetsFit();
            }
            copied = true;
            Tiles tiles(b, turning ? 16 : kZoomTileWidth, turning ? 16 : kZoomTileHeight);
            if (turning)
                tiles.aroundCentre(cx, cy, 16.0);
            else if (sweepsFar(pass, b, cx, cy))
                tiles.alongRays(cx, cy);
            int const group = turning ? kGroupTiles : 1;
            // The turn of each run's map, unwrapped along the path: the wavefront order of a
            // turning group needs it to run one way.
            std::vector<double> turns;
            if (turning) turns = turnsOf(pass, runs);
            std::atomic<int> next{0};
            int const count = tiles.count(), groups = (count + group - 1) / group;
            Parallel::forEachTask(std::min(threads, groups), [&](int) {
                Box boxes[kGroupTiles];
                std::vector<Visit> visits;
                std::vector<double> keys;
                std::vector<int> buckets;
                struct Free {
                    void operator()(float* p) const { std::free(p); }
                };
                std::size_t const floats = 4 * std::size_t(turning ? kTilePixels : kZoomTileWidth * kZoomTileHeight);
                std::unique_ptr<float[], Free> const acc(
                    static_cast<float*>(std::aligned_alloc(32, sizeof(float) * floats * std::size_t(group))));
                if (!acc) throw std::bad_alloc();
                for (int q = next.fetch_add(1, std::memory_order_relaxed); q < groups;
                     q = next.fetch_add(1, std::memory_order_relaxed)) {
                    int const k0 = q * group, k1 = std::min(count, k0 + group);
                    for (int k = k0; k < k1; ++k) boxes[k - k0] = tiles[k];
                    bool const ordered = !turns.empty() && wavefront(boxes, k1 - k0, turns, cx, cy, keys, buckets, visits);
                    tile(src, pass.data(), runs.data(), int(runs.size()), first, destination, boxes, k1 - k0,
                         ordered ? visits.data() : nullptr, lanes, Sums{acc.get(), floats});
                }
            });
        }
        first = false;
        pass.clear();
    };
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) break;
        float t = plan.position(i);
        Matrix m = transform(t);
        float w = weight(t);
        Pixel f = plan.factor(i, w);
        bool affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f;
        Step st{m, {f.r, f.g, f.b, f.a, f.r, f.g, f.b, f.a}, affine};
        pass.push_back(st);
        if (int(pass.size()) == group) run();
    }
    run();  // the samples taken before an abort are still added
}

}  // namespace fxx
