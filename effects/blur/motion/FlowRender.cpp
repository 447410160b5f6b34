#include "effects/blur/motion/FlowRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/Parallel.h"
#include "imaging/EdgeSampler.h"

namespace fxx::motionblur {
namespace {

float* row(Image const& image, int y) { return reinterpret_cast<float*>(image.data + std::ptrdiff_t(y - image.dod.y0) * image.rowBytes); }

// Rewrites every pixel of the flow's data box from its own motion (x, y).
template <class Body>
void inPlace(Image& flow, Body&& body) {
    int const w = flow.dodWidth();
    Parallel::forEachRow(flow.dod.y0, flow.dod.y1, [&](int y) {
        float* p = row(flow, y);
        for (int x = 0; x < w; ++x, p += 4) body(p);
    });
}

}  // namespace

namespace {

// The motion shortened along itself by its ratio of lengths rather than through its angle: the
// same vector to float rounding without three trigonometric calls a pixel, and with nothing to
// suppress the ratio is exactly 1, so the motion is kept to the bit. Inline for the warp's
// pixels: a call through the library's own symbol table a pixel cost more than the sum.
inline Motion shortened(float x, float y, float suppress) {
    float const length = std::sqrt(x * x + y * y);
    float const r = std::max(length - suppress, 0.0f);
    if (!(length > 0.0f)) return Motion{r * x, r * y};  // no motion (or not a number): nothing to scale
    float const f = r / length;
    return Motion{x * f, y * f};
}

}  // namespace

Motion suppressed(float x, float y, float suppress) { return shortened(x, y, suppress); }

void renderUvMap(Image& flow, float maxDisplace, bool clamp) {
    float const s = float(flow.size.width) / 1920.0f * maxDisplace;
    inPlace(flow, [&](float* p) {
        float u = (p[0] / s + 1.0f) * 0.5f;
        float v = (1.0f - p[1] / s) * 0.5f;
        if (clamp) {
            u = std::clamp(u, 0.0f, 1.0f);
            v = std::clamp(v, 0.0f, 1.0f);
        }
        p[0] = u, p[1] = v, p[2] = 0.0f, p[3] = 1.0f;
    });
}

void renderSpeedMap(Image& flow, float speedScale, float suppressLowMotion) {
    float const s = speedScale / float(flow.size.height);
    inPlace(flow, [&](float* p) {
        float const r = std::max(std::sqrt(p[0] * p[0] + p[1] * p[1]) - suppressLowMotion, 0.0f);
        float const v = r * s;
        p[0] = p[1] = p[2] = v;
        p[3] = 1.0f;
    });
}

void renderColorizedFlow(Image& flow) {
    float const s = 100.0f / float(flow.size.height);
    inPlace(flow, [&](float* p) {
        float const x = p[0], y = p[1];
        float hue = std::atan2(y, x) * 180.0f / float(M_PI);
        if (hue < 0) hue += 360.0f;
        float const sat = std::clamp(std::sqrt(x * x + y * y) * s, 0.0f, 1.0f);
        p[3] = 1.0f;
        if (sat == 0.0f) {
            p[0] = p[1] = p[2] = 1.0f;
            return;
        }
        if (hue == 360.0f) hue = 0.0f;
        float const h = hue / 60.0f;
        int j = int(std::floor(h));
        if (j < 0) j = 0;
        float const f = h - float(j);
        float const pp = 1.0f - sat, q = 1.0f - sat * f, t = 1.0f - sat * (1.0f - f);
        float r, g, b;
        switch (j) {
        case 1: r = q, g = 1, b = pp; break;
        case 2: r = pp, g = 1, b = t; break;
        case 3: r = pp, g = q, b = 1; break;
        case 4: r = t, g = pp, b = 1; break;
        case 5: r = 1, g = pp, b = q; break;
        default: r = 1, g = t, b = pp; break;
        }
        p[0] = r, p[1] = g, p[2] = b;
    });
}

namespace {

// What every pixel of a warp shares.
struct WarpRun {
    Image const& input;
    WarpSettings const& s;
    EdgeSampler source;
    Box inside;
    bool opaque;
    int n;
    float step;
    WarpRun(Image const& in, WarpSettings const& settings)
        : input(in), s(settings), source(in, settings.edgeMode), inside(in.dod),
          opaque(in.channelMask == Image::kChannelMask_RGB), n(std::max(1, settings.samples)),
          // One sample has no interval to divide: it is taken at the start.
          step(n > 1 ? 1.0f / float(n - 1) : 0.0f) {}
};

// Where a pixel's samples start (sx, sy) and how far they go (dx, dy), from its motion m.
struct Path {
    float sx, sy, dx, dy;
};
inline Path pathOf(WarpRun const& r, float const* m, int x, int y) {
    WarpSettings const& s = r.s;
    Motion v = shortened(m[0], m[1], s.suppressLowMotion);
    if (s.limitMotion) {
        v.x = std::clamp(v.x, -s.maxMotion, s.maxMotion);
        v.y = std::clamp(v.y, -s.maxMotion, s.maxMotion);
    }
    float const dx = s.sign * v.x * s.shutter, dy = s.sign * v.y * s.shutter;
    return Path{float(x) + s.sign * v.x * s.phase + dx * s.bias, float(y) + s.sign * v.y * s.phase + dy * s.bias, dx, dy};
}

// A pixel's running sums. Each bilinear mix is summed in two halves, its left pair of neighbours
// (a wa + c wc) in the first four floats and its right pair (b wb + d wd) in the last four, met
// once at the pixel's end: the eight-lane path then sums both pairs in one 256-bit operation, the
// two neighbours of a row being one load. An opaque input's alpha counts each sample inside the
// rows as exactly 1 and adds the edge sampler's alpha of those beyond them.
struct Sums {
    alignas(32) float part[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // left's four channels, then right's
    float edgeAlpha = 0;
    int inside = 0;
};

// Where sample i of a path falls: its top-left neighbour and the four neighbours' weights.
struct Place {
    int x0, y0;
    float wa, wb, wc, wd;
};
inline Place placeOf(WarpRun const& r, Path const& q, int i) {
    float const px = q.sx + q.dx * (float(i) * r.step), py = q.sy + q.dy * (float(i) * r.step);
    float const fx = std::floor(px), fy = std::floor(py);
    float const wx = px - fx, wy = py - fy;
    return Place{int(fx), int(fy), (1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
}
inline bool within(WarpRun const& r, Place const& p) {
    Box const& inside = r.inside;
    return p.x0 >= inside.x0 && p.x0 + 1 < inside.x1 && p.y0 >= inside.y0 && p.y0 + 1 < inside.y1;
}

// The four neighbours of `p`, all inside the rows, read straight from them with p's weights.
inline void addInside(WarpRun const& r, Place const& p, Sums& sum) {
    Image const& input = r.input;
    float const* a = reinterpret_cast<float const*>(input.data + std::ptrdiff_t(p.y0 - input.dod.y0) * input.rowBytes) +
                     std::ptrdiff_t(p.x0 - input.dod.x0) * 4;
    float const* c = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(a) + input.rowBytes);
    for (int k = 0; k < 4; ++k) {
        sum.part[k] += a[k] * p.wa + c[k] * p.wc;
        sum.part[4 + k] += a[k + 4] * p.wb + c[k + 4] * p.wd;
    }
}
// A sample reading beyond the rows, through the edge sampler.
inline void addEdge(WarpRun const& r, Place const& p, Sums& sum) {
    int const x0 = p.x0, y0 = p.y0;
    float const wa = p.wa, wb = p.wb, wc = p.wc, wd = p.wd;
    Pixel const a = r.source.pixel(x0, y0), b = r.source.pixel(x0 + 1, y0);
    Pixel const c = r.source.pixel(x0, y0 + 1), d = r.source.pixel(x0 + 1, y0 + 1);
    sum.part[0] += a.r * wa + c.r * wc, sum.part[4] += b.r * wb + d.r * wd;
    sum.part[1] += a.g * wa + c.g * wc, sum.part[5] += b.g * wb + d.g * wd;
    sum.part[2] += a.b * wa + c.b * wc, sum.part[6] += b.b * wb + d.b * wd;
    if (r.opaque) {
        sum.edgeAlpha += (a.a * wa + c.a * wc) + (b.a * wb + d.a * wd);
    } else {
        sum.part[3] += a.a * wa + c.a * wc, sum.part[7] += b.a * wb + d.a * wd;
    }
}

// A pixel's samples summed. Within one texel (the same four neighbours) the bilinear mix is linear
// in its weights, so consecutive samples in one texel, a run, are one read of the neighbours with
// their weights summed: a path a few pixels long crosses a few texels, not one per sample (the
// order of sums differs from a read a sample by float rounding alone). Samples beyond the rows go
// one at a time through the edge sampler.
//
// Runs pay where samples lie close: a path's samples more than kGrouped of a pixel apart share a
// texel with the next one too seldom for the running weights to pay for themselves (a long smear,
// a fast pan), and are read a sample at a time.
constexpr float kGrouped = 0.25f;
inline bool grouped(WarpRun const& r, Path const& q) { return std::max(std::fabs(q.dx), std::fabs(q.dy)) * r.step < kGrouped; }
inline void addSamples(WarpRun const& r, Path const& q, Sums& sum) {
    bool const runs = grouped(r, q);
    Place run{};
    bool open = false;
    for (int i = 0; i < r.n; ++i) {
        Place const p = placeOf(r, q, i);
        if (!within(r, p)) {
            if (open) addInside(r, run, sum), open = false;
            addEdge(r, p, sum);
            continue;
        }
        ++sum.inside;
        if (open && runs && p.x0 == run.x0 && p.y0 == run.y0) {
            run.wa = run.wa + p.wa, run.wb = run.wb + p.wb, run.wc = run.wc + p.wc, run.wd = run.wd + p.wd;
            continue;
        }
        if (open) addInside(r, run, sum);
        run = p, open = true;
    }
    if (open) addInside(r, run, sum);
}

// The mean of a pixel's samples.
inline void finish(WarpRun const& r, Sums const& sum, float* out) {
    float const n = float(r.n);
    for (int k = 0; k < 3; ++k) out[k] = (sum.part[k] + sum.part[4 + k]) / n;
    out[3] = r.opaque ? (float(sum.inside) + sum.edgeAlpha) / n : (sum.part[3] + sum.part[7]) / n;
}

// A pixel of the input's box whose samples all lie within kStill of it (no motion, or motion
// suppressed to nothing): the mean of its samples is the pixel itself, to kStill of a pixel times
// the step to its neighbours, and it is copied. A still background (a locked-off camera, what a
// flat surface's motion leaves around a moving object) then costs a copy, not n samples a pixel.
constexpr float kStill = 1.0f / 4096.0f;
inline bool still(WarpRun const& r, Path const& q, int x, int y) {
    Box const& inside = r.inside;
    return x >= inside.x0 && x < inside.x1 && y >= inside.y0 && y < inside.y1 && std::fabs(q.sx - float(x)) <= kStill &&
           std::fabs(q.sy - float(y)) <= kStill && std::fabs(q.sx + q.dx - float(x)) <= kStill &&
           std::fabs(q.sy + q.dy - float(y)) <= kStill;
}
// The still pixel (x, y) copied: an opaque input's alpha is 1, as every sample inside its rows
// counts it.
inline void copyStill(WarpRun const& r, int x, int y, float* out) {
    Image const& input = r.input;
    float const* a = reinterpret_cast<float const*>(input.data + std::ptrdiff_t(y - input.dod.y0) * input.rowBytes) +
                     std::ptrdiff_t(x - input.dod.x0) * 4;
    for (int k = 0; k < 3; ++k) out[k] = a[k];
    out[3] = r.opaque ? 1.0f : a[3];
}

// Pixels x0 .. x1 of row y, one at a time.
void warpPixels(WarpRun const& r, Image const& flow, Image& output, int y, int x0, int x1) {
    float const* m = row(flow, y) + std::ptrdiff_t(x0 - flow.dod.x0) * 4;
    float* out = reinterpret_cast<float*>(output.pixel(x0, y));
    for (int x = x0; x < x1; ++x, m += 4, out += 4) {
        Path const q = pathOf(r, m, x, y);
        if (still(r, q, x, y)) {
            copyStill(r, x, y, out);
            continue;
        }
        Sums sum;
        addSamples(r, q, sum);
        finish(r, sum, out);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The open runs of `lanes` (texels `at` as indices in floats from `base`, summed weights ra .. rd)
// read and added to the lanes' sums.
__attribute__((target("avx2"))) inline void closeRuns(int lanes, __m256i at, __m256 ra, __m256 rb, __m256 rc,
                                                      __m256 rd, float const* base, std::int64_t rowFloats,
                                                      __m256* sum) {
    alignas(32) std::int32_t ats[8];
    alignas(32) float was[8], wbs[8], wcs[8], wds[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ats), at);
    _mm256_store_ps(was, ra), _mm256_store_ps(wbs, rb), _mm256_store_ps(wcs, rc), _mm256_store_ps(wds, rd);
    for (; lanes; lanes &= lanes - 1) {
        int const l = __builtin_ctz(unsigned(lanes));
        float const* a = base + ats[l];
        __m256 const wab = _mm256_set_m128(_mm_set1_ps(wbs[l]), _mm_set1_ps(was[l]));
        __m256 const wcd = _mm256_set_m128(_mm_set1_ps(wds[l]), _mm_set1_ps(wcs[l]));
        __m256 const v =
            _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a), wab), _mm256_mul_ps(_mm256_loadu_ps(a + rowFloats), wcd));
        sum[l] = _mm256_add_ps(sum[l], v);
    }
}

// A run of samples of the eight lanes: for each sample, the lanes whose run of samples in one
// texel ends before it and that run's texel and summed weights (the pairs (wa, wb) and (wc, wd) of
// a lane side by side, as unpacking leaves them: lanes 0 1 4 5 in the first eight floats, 2 3 6 7
// in the next), and the lanes whose sample lies beyond the rows.
constexpr int kRun = 32;
struct LaneSamples {
    alignas(32) std::int32_t at[kRun][8];
    alignas(32) float ab[kRun][16], cd[kRun][16];
    alignas(32) std::uint8_t ends[kRun], beyond[kRun];
};

// Lane l's run (or sample) j of a run of samples read from its texel with its weights, added to
// its sums.
__attribute__((target("avx2"))) inline __m256 addTexel(__m256 total, LaneSamples const& q, int j, int l,
                                                       float const* base, std::int64_t rowFloats) {
    // A weight pair (first, second) spread over a sample's register: first in the low four floats.
    __m256i const spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    int const pair = (l & 2 ? 8 : 0) + (l & 4 ? 4 : 0) + (l & 1) * 2;  // lane l's weights in ab, cd
    float const* a = base + q.at[j][l];
    __m256 const wab = _mm256_permutevar8x32_ps(
        _mm256_castps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(q.ab[j] + pair)))), spread);
    __m256 const wcd = _mm256_permutevar8x32_ps(
        _mm256_castps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(q.cd[j] + pair)))), spread);
    return _mm256_add_ps(total, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a), wab),
                                              _mm256_mul_ps(_mm256_loadu_ps(a + rowFloats), wcd)));
}
// Sample i of a lane's path beyond the rows, through the edge sampler, added to its sums.
__attribute__((target("avx2"))) inline __m256 addEdgeSample(WarpRun const& r, __m256 total, Path const& path, int i,
                                                            float& edgeAlpha) {
    Sums lane;
    _mm256_store_ps(lane.part, total);
    addEdge(r, placeOf(r, path, i), lane);
    edgeAlpha += lane.edgeAlpha;
    return _mm256_load_ps(lane.part);
}

// Each lane's events of a run of samples from sample i0 on, in order: a run of samples in one
// texel ending before sample j (read with its weights), sample j beyond the rows (through the edge
// sampler). The samples go in turn and, at each, the lanes with an event there: a lane's sums take
// its events in its own order, while the lanes' chains of dependent additions, one after another
// a lane at a time, would wait on each other's latency.
__attribute__((target("avx2"))) inline void laneEvents(WarpRun const& r, LaneSamples const& q, Path const (&paths)[8],
                                                       int i0, int count, float const* base, std::int64_t rowFloats,
                                                       __m256 (&sum)[8], float (&edgeAlpha)[8]) {
    for (int j = 0; j < count; ++j) {
        for (unsigned e = q.ends[j]; e; e &= e - 1) {
            int const l = __builtin_ctz(e);
            sum[l] = addTexel(sum[l], q, j, l, base, rowFloats);
        }
        for (unsigned b = q.beyond[j]; b; b &= b - 1) {
            int const l = __builtin_ctz(b);
            sum[l] = addEdgeSample(r, sum[l], paths[l], i0 + j, edgeAlpha[l]);
        }
    }
}

// Sample j of the eight lanes, none beyond the rows, each lane's texel read with its weights: the
// lanes spelt out, so that their sums stay in registers and their additions overlap.
template <std::size_t... L>
__attribute__((target("avx2"))) inline void addTexels(LaneSamples const& q, int j, float const* base, std::int64_t rowFloats,
                                                      __m256 (&sum)[8], std::index_sequence<L...>) {
    ((sum[L] = addTexel(sum[L], q, j, int(L), base, rowFloats)), ...);
}

// Each lane's samples of a run of samples from sample i0 on where every sample is its own run (no
// lane sums runs), in order: the sample's texel read with its weights, or the sample beyond the
// rows through the edge sampler. The same sums as laneEvents makes of such runs, without the
// search for them; sample after sample, the eight lanes' additions side by side.
__attribute__((target("avx2"))) inline void laneSamples(WarpRun const& r, LaneSamples const& q, Path const (&paths)[8],
                                                        int i0, int count, float const* base, std::int64_t rowFloats,
                                                        __m256 (&sum)[8], float (&edgeAlpha)[8]) {
    for (int j = 0; j < count; ++j) {
        if (!q.beyond[j]) {
            addTexels(q, j, base, rowFloats, sum, std::make_index_sequence<8>());
            continue;
        }
        for (int l = 0; l < 8; ++l)
            sum[l] = q.beyond[j] & (1 << l) ? addEdgeSample(r, sum[l], paths[l], i0 + j, edgeAlpha[l])
                                            : addTexel(sum[l], q, j, l, base, rowFloats);
    }
}

// Eight pixels of a row at a time. Their paths, and where each sample of the eight falls (its
// texel and weights), are worked out for all eight lanes at once, sample after sample, and each
// lane's run of samples in one texel sums its weights in the lanes too. A run of samples later each
// lane goes through what happened to it in order, without a branch a sample: a run of samples in
// one texel that ended (its texel's two rows read as two 256-bit loads, a row's pair of pixels side
// by side, times the run's weights wa | wb, wc | wd), a sample beyond the input's rows (through
// addEdge); where no moving lane's samples lie close enough for runs (grouped), each sample is
// read as it comes (laneSamples). Every channel takes the operations of addSamples in its order
// (no fused multiply-adds): the bits are those of one pixel at a time. The rest of the row one at
// a time. Returns the first pixel not done.
__attribute__((target("avx2"))) int warpLanes(WarpRun const& r, Image const& flow, Image& output, int y, int x0,
                                              int x1) {
    Image const& input = r.input;
    // Neighbours are indexed in floats from the input's first row in 32 bits: the frame must fit.
    std::int64_t const rowFloats = input.rowBytes / std::int64_t(sizeof(float));
    if (input.rowBytes % std::int64_t(sizeof(float)) != 0 ||
        std::int64_t(std::abs(rowFloats)) * (std::int64_t(input.dod.height()) + 1) + 4 * std::int64_t(input.dod.width()) >
            std::int64_t(INT32_MAX))
        return x0;
    float const* base = reinterpret_cast<float const*>(input.data);
    Box const& inside = r.inside;
    __m256i const ix0 = _mm256_set1_epi32(inside.x0), ix1 = _mm256_set1_epi32(inside.x1 - 1);
    __m256i const iy0 = _mm256_set1_epi32(inside.y0), iy1 = _mm256_set1_epi32(inside.y1 - 1);
    __m256i const rowStep = _mm256_set1_epi32(std::int32_t(rowFloats));
    __m256i const first = _mm256_set1_epi32(input.dod.x0), top = _mm256_set1_epi32(input.dod.y0);
    __m256i const oneI = _mm256_set1_epi32(1);
    __m256 const one = _mm256_set1_ps(1.0f);
    WarpSettings const& settings = r.s;
    __m256 const suppress = _mm256_set1_ps(settings.suppressLowMotion), sign = _mm256_set1_ps(settings.sign);
    __m256 const maxMotion = _mm256_set1_ps(settings.maxMotion), minMotion = _mm256_set1_ps(-settings.maxMotion);
    __m256 const shutter = _mm256_set1_ps(settings.shutter), phase = _mm256_set1_ps(settings.phase);
    __m256 const bias = _mm256_set1_ps(settings.bias), lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    LaneSamples q;
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        float const* m = row(flow, y) + std::ptrdiff_t(x - flow.dod.x0) * 4;
        // The eight paths, as pathOf makes each (the same operations in the same order, a square
        // root and a division correctly rounded in the lanes as alone; maxima and minima that pass
        // a motion that is not a number on, as std::max and std::clamp do).
        // The eight motions' x and y out of their four registers of two pixels each by shuffles
        // (eight floats stored one by one and loaded as one register stall the load).
        __m256 const m01 = _mm256_shuffle_ps(_mm256_loadu_ps(m), _mm256_loadu_ps(m + 8), _MM_SHUFFLE(1, 0, 1, 0));
        __m256 const m23 = _mm256_shuffle_ps(_mm256_loadu_ps(m + 16), _mm256_loadu_ps(m + 24), _MM_SHUFFLE(1, 0, 1, 0));
        __m256i const order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        __m256 const mx = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0)), order);
        __m256 const my = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1)), order);
        __m256 const length = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(mx, mx), _mm256_mul_ps(my, my)));
        __m256 const left = _mm256_max_ps(_mm256_setzero_ps(), _mm256_sub_ps(length, suppress));
        __m256 const f = _mm256_blendv_ps(left, _mm256_div_ps(left, length), _mm256_cmp_ps(length, _mm256_setzero_ps(), _CMP_GT_OQ));
        __m256 vx = _mm256_mul_ps(mx, f), vy = _mm256_mul_ps(my, f);
        if (r.s.limitMotion) {
            vx = _mm256_min_ps(maxMotion, _mm256_max_ps(minMotion, vx));
            vy = _mm256_min_ps(maxMotion, _mm256_max_ps(minMotion, vy));
        }
        __m256 const svx = _mm256_mul_ps(sign, vx), svy = _mm256_mul_ps(sign, vy);
        __m256 const dx = _mm256_mul_ps(svx, shutter), dy = _mm256_mul_ps(svy, shutter);
        __m256 const px0 = _mm256_add_ps(_mm256_set1_ps(float(x)), lanes);
        __m256 const sx = _mm256_add_ps(_mm256_add_ps(px0, _mm256_mul_ps(svx, phase)), _mm256_mul_ps(dx, bias));
        __m256 const sy = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(float(y)), _mm256_mul_ps(svy, phase)), _mm256_mul_ps(dy, bias));
        alignas(32) float sxs[8], sys[8], dxs[8], dys[8];
        _mm256_store_ps(sxs, sx), _mm256_store_ps(sys, sy), _mm256_store_ps(dxs, dx), _mm256_store_ps(dys, dy);
        Path paths[8];
        int stillLanes = 0, runLanes = 0;
        for (int l = 0; l < 8; ++l) {
            paths[l] = Path{sxs[l], sys[l], dxs[l], dys[l]};
            stillLanes |= int(still(r, paths[l], x + l, y)) << l;
            runLanes |= int(grouped(r, paths[l])) << l;
        }
        // Where no moving lane sums runs, each sample is its own run, ended at once.
        bool const runs = (runLanes & ~stillLanes) != 0;
        __m256i const carries = _mm256_setr_epi32(-(runLanes & 1), -(runLanes >> 1 & 1), -(runLanes >> 2 & 1),
                                                  -(runLanes >> 3 & 1), -(runLanes >> 4 & 1), -(runLanes >> 5 & 1),
                                                  -(runLanes >> 6 & 1), -(runLanes >> 7 & 1));
        if (stillLanes == 0xff) {
            float* out = reinterpret_cast<float*>(output.pixel(x, y));
            for (int l = 0; l < 8; ++l) copyStill(r, x + l, y, out + 4 * l);
            continue;
        }
        __m256 sum[8];
        float edgeAlpha[8];
        for (int l = 0; l < 8; ++l) sum[l] = _mm256_setzero_ps(), edgeAlpha[l] = 0;
        // Each lane's open run: its texel (as an index in floats), its summed weights, whether it
        // has one; and the count of samples inside the rows.
        __m256i at = _mm256_setzero_si256(), open = _mm256_setzero_si256(), insideCount = _mm256_setzero_si256();
        __m256 ra = _mm256_setzero_ps(), rb = ra, rc = ra, rd = ra;
        for (int i0 = 0; i0 < r.n; i0 += kRun) {
            int const count = std::min(kRun, r.n - i0);
            for (int j = 0; j < count; ++j) {
                __m256 const t = _mm256_set1_ps(float(i0 + j) * r.step);
                __m256 const px = _mm256_add_ps(sx, _mm256_mul_ps(dx, t)), py = _mm256_add_ps(sy, _mm256_mul_ps(dy, t));
                __m256 const fx = _mm256_floor_ps(px), fy = _mm256_floor_ps(py);
                __m256i const xi = _mm256_cvttps_epi32(fx), yi = _mm256_cvttps_epi32(fy);
                // x0 >= inside.x0 && x0 + 1 < inside.x1 (x0 < inside.x1 - 1), the same for y.
                __m256i const outside = _mm256_or_si256(
                    _mm256_or_si256(_mm256_cmpgt_epi32(ix0, xi), _mm256_cmpgt_epi32(_mm256_add_epi32(xi, oneI), ix1)),
                    _mm256_or_si256(_mm256_cmpgt_epi32(iy0, yi), _mm256_cmpgt_epi32(_mm256_add_epi32(yi, oneI), iy1)));
                __m256 const wx = _mm256_sub_ps(px, fx), wy = _mm256_sub_ps(py, fy);
                __m256 const ux = _mm256_sub_ps(one, wx), uy = _mm256_sub_ps(one, wy);
                __m256 const wa = _mm256_mul_ps(ux, uy), wb = _mm256_mul_ps(wx, uy);
                __m256 const wc = _mm256_mul_ps(ux, wy), wd = _mm256_mul_ps(wx, wy);
                // Lanes beyond the rows are not read from here: their index may be anything.
                __m256i const index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(yi, top), rowStep),
                                                       _mm256_slli_epi32(_mm256_sub_epi32(xi, first), 2));
                if (!runs) {
                    q.beyond[j] = std::uint8_t(_mm256_movemask_ps(_mm256_castsi256_ps(outside)));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(q.at[j]), index);
                    _mm256_store_ps(q.ab[j], _mm256_unpacklo_ps(wa, wb)), _mm256_store_ps(q.ab[j] + 8, _mm256_unpackhi_ps(wa, wb));
                    _mm256_store_ps(q.cd[j], _mm256_unpacklo_ps(wc, wd)), _mm256_store_ps(q.cd[j] + 8, _mm256_unpackhi_ps(wc, wd));
                    insideCount = _mm256_sub_epi32(insideCount, _mm256_xor_si256(outside, _mm256_set1_epi32(-1)));
                    continue;
                }
                // A lane summing runs, inside the rows in the texel of its open run, carries the
                // run on; every other open run ends before this sample, with the texel and weights
                // it has now.
                __m256i const on = _mm256_andnot_si256(
                    outside, _mm256_and_si256(_mm256_and_si256(open, carries), _mm256_cmpeq_epi32(index, at)));
                q.ends[j] = std::uint8_t(_mm256_movemask_ps(_mm256_castsi256_ps(open)) &
                                         ~_mm256_movemask_ps(_mm256_castsi256_ps(on)));
                q.beyond[j] = std::uint8_t(_mm256_movemask_ps(_mm256_castsi256_ps(outside)));
                _mm256_store_si256(reinterpret_cast<__m256i*>(q.at[j]), at);
                _mm256_store_ps(q.ab[j], _mm256_unpacklo_ps(ra, rb));
                _mm256_store_ps(q.ab[j] + 8, _mm256_unpackhi_ps(ra, rb));
                _mm256_store_ps(q.cd[j], _mm256_unpacklo_ps(rc, rd));
                _mm256_store_ps(q.cd[j] + 8, _mm256_unpackhi_ps(rc, rd));
                __m256 const carry = _mm256_castsi256_ps(on);
                ra = _mm256_blendv_ps(wa, _mm256_add_ps(ra, wa), carry), rb = _mm256_blendv_ps(wb, _mm256_add_ps(rb, wb), carry);
                rc = _mm256_blendv_ps(wc, _mm256_add_ps(rc, wc), carry), rd = _mm256_blendv_ps(wd, _mm256_add_ps(rd, wd), carry);
                open = _mm256_xor_si256(outside, _mm256_set1_epi32(-1));
                at = index;
                insideCount = _mm256_sub_epi32(insideCount, open);
            }
            if (runs)
                laneEvents(r, q, paths, i0, count, base, rowFloats, sum, edgeAlpha);
            else
                laneSamples(r, q, paths, i0, count, base, rowFloats, sum, edgeAlpha);
        }
        if (int const ends = _mm256_movemask_ps(_mm256_castsi256_ps(open)))
            closeRuns(ends, at, ra, rb, rc, rd, base, rowFloats, sum);
        alignas(32) std::int32_t counts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), insideCount);
        float* out = reinterpret_cast<float*>(output.pixel(x, y));
        for (int l = 0; l < 8; ++l) {
            Sums lane;
            _mm256_store_ps(lane.part, sum[l]);
            lane.edgeAlpha = edgeAlpha[l];
            lane.inside = counts[l];
            if (stillLanes & (1 << l))
                copyStill(r, x + l, y, out + 4 * l);
            else
                finish(r, lane, out + 4 * l);
        }
    }
    return x;
}
#endif

bool lanesAvailable() {
#if defined(__x86_64__) || defined(__i386__)
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

// The warp walks the output in small tiles rather than whole rows: a tile's samples read a
// neighbourhood of the input only its size plus the motion wide, which stays in the processor's
// cache while the tile's rows read it again, where a whole row's samples spread over tens of rows
// of the frame and evict them before the next row comes back. Threads take tiles from a shared
// counter, so a thread slowed by the machine's load holds up no band of its own. Every pixel's
// samples are the same as in rows.
constexpr int kTileWidth = 128, kTileHeight = 16;

void warpTiles(Image const& input, Image const& flow, Image& output, WarpSettings const& s, bool lanes) {
    WarpRun const r(input, s);
    Box const box = flow.dod.intersect(output.dod);
    if (box.isEmpty()) return;
    int const across = (box.width() + kTileWidth - 1) / kTileWidth;
    int const tiles = across * ((box.height() + kTileHeight - 1) / kTileHeight);
    Parallel::forEachClaim(Parallel::hardwareThreads(), tiles, 1, [&](auto claim) {
        for (int t, end; claim(t, end);) {
            int const x0 = box.x0 + (t % across) * kTileWidth, y0 = box.y0 + (t / across) * kTileHeight;
            int const x1 = std::min(x0 + kTileWidth, box.x1), y1 = std::min(y0 + kTileHeight, box.y1);
            for (int y = y0; y < y1; ++y) {
                int x = x0;
#if defined(__x86_64__) || defined(__i386__)
                if (lanes) x = warpLanes(r, flow, output, y, x, x1);
#endif
                warpPixels(r, flow, output, y, x, x1);
            }
        }
    });
}

}  // namespace

void warp(Image const& input, Image const& flow, Image& output, WarpSettings const& s) {
    warpTiles(input, flow, output, s, lanesAvailable());
}

void warpOnePixelAtATime(Image const& input, Image const& flow, Image& output, WarpSettings const& s) {
    warpTiles(input, flow, output, s, false);
}

bool stillEverywhere(Image const& input, Image const& flow, WarpSettings const& s) {
    WarpRun const r(input, s);
    Box const box = flow.dod;
    std::atomic<bool> moving{false};
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        if (moving.load(std::memory_order_relaxed)) return;
        float const* m = row(flow, y);
        for (int x = box.x0; x < box.x1; ++x, m += 4)
            if (!still(r, pathOf(r, m, x, y), x, y)) {
                moving.store(true, std::memory_order_relaxed);
                return;
            }
    });
    return !moving.load();
}

namespace {

// Distance to one cell's arrow (r relative to the cell centre, m the arrow in cell units).
float arrowDistance(float rx, float ry, float mx, float my, float rho, float thickness) {
    float const alpha = -std::atan2(my, mx);
    float const length = std::sqrt(mx * mx + my * my);
    float const len = std::clamp(length + (length > 0.001f ? rho : 0.0f), 0.0f, 1.0f);
    float const circle = std::sqrt(rx * rx + ry * ry) - rho;
    float const c = std::cos(alpha), s = std::sin(alpha);
    float const x = c * rx - s * ry, y = s * rx + c * ry;
    float const along = std::clamp(x, 0.0f, len);
    float const segment = std::sqrt((x - along) * (x - along) + y * y) - thickness;
    return std::min(circle, segment);
}

float roundAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }
float signOf(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

}  // namespace

void renderVectorShapes(Image const& flow, Image& vectors, float speedScale, float suppressLowMotion, Pixel const& color,
                        float density) {
    Box const box = flow.dod;
    float const W = float(box.width()), H = float(box.height());
    if (box.isEmpty()) return;
    float const a = W / H, D = std::max(1.0f, std::round(density));
    float const repX = 2 * D, repY = roundAway(2 * D / a);
    float const cw = W / repX;
    int const w = box.width(), h = box.height(), rep = int(repX);
    float const k = 1.5f - 0.5f * (D - 1) / 19.0f;
    float const thickness = (1 / cw) * (W / 1920.0f);
    float const rho = (6 / cw) * (W / 1920.0f) * k;
    float const scale = speedScale / 10.0f / cw;
    float const edge = 2 / cw;
    EdgeSampler const motion(flow, EdgeMode::Repeat);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* out = reinterpret_cast<float*>(vectors.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, out += 4) {
            float const px = 2 * D * (2 * float(x - box.x0) - W) / H, py = 2 * D * (2 * float(y - box.y0) - H) / H;
            float const idX = roundAway(px / a), idY = roundAway(py / a);
            float const offX = signOf(px - a * idX), offY = signOf(py - a * idY);
            float dist = 1e20f;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    float const rx = std::clamp(idX + float(i) * offX, -repX, repX);
                    float const ry = std::clamp(idY + float(j) * offY, -repY, repY);
                    // The cell's centre, W / 2 + rx W / (2 rep) and H / 2 + ry H / (2 steps.y), in
                    // whole numbers: truncating a float sum would flip at exact integers with the
                    // rounding of the engine.
                    int const sx = box.x0 + int((std::int64_t(w) * (rep + std::int64_t(rx))) / (2 * rep));
                    int const sy = box.y0 + int((std::int64_t(h) * rep + std::int64_t(ry) * w) / (2 * rep));
                    Pixel const m = motion.pixel(sx, sy);
                    Motion const v = suppressed(m.r, m.g, suppressLowMotion);
                    dist = std::min(dist, arrowDistance(px - a * rx, py - a * ry, v.x * scale, v.y * scale, rho, thickness));
                }
            float const t = std::clamp(std::fabs(dist) / edge, 0.0f, 1.0f);
            float const cover = 1 - t * t * (3 - 2 * t);
            float const base[4] = {0, 0, 0, 0};
            float const c[4] = {color.r, color.g, color.b, color.a};
            for (int q = 0; q < 4; ++q) {
                float const b = dist > 0 ? base[q] : c[q];
                out[q] = b + (c[q] - b) * cover;
            }
        }
    });
}

void uvExtract(Image const& source, Image& flow, float maxDisplace, bool invertY) {
    float const s = float(source.size.width) / 1920.0f * maxDisplace;
    float const ys = invertY ? -s : s;
    int const w = source.dodWidth();
    Parallel::forEachRow(source.dod.y0, source.dod.y1, [&](int y) {
        float const* in = row(source, y);
        float* out = reinterpret_cast<float*>(flow.pixel(source.dod.x0, y));
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = (2.0f * in[0] - 1.0f) * s;
            out[1] = (2.0f * in[1] - 1.0f) * ys;
            out[2] = 0.0f;
            out[3] = 0.0f;
        }
    });
}

void premixFlows(Image const& forward, Image const& reverse, Image& output) {
    EdgeSampler const back(reverse, EdgeMode::Transparent);
    Box const box = forward.dod;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* f = row(forward, y);
        float* out = reinterpret_cast<float*>(output.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, f += 4, out += 4) {
            Pixel const r = back.pixel(x, y);
            out[0] = (f[0] - r.r) * 0.5f;
            out[1] = (f[1] - r.g) * 0.5f;
            out[2] = 0.0f;
            out[3] = 1.0f;
        }
    });
}

float shutterTurns(float angleDegrees) {
    float const a = angleDegrees / 360.0f;
    return a <= 2.0f ? a : (a - 1.0f) * (a - 1.0f) + 1.0f;
}

float shutterPhaseFraction(float phaseDegrees, float angleDegrees, int flowMode, double time, double duration) {
    bool const lastFrame = flowMode == 2 && time == std::floor(duration - 1.0);
    bool const firstFrame = flowMode == 3 && time == 0.0;
    return lastFrame || firstFrame ? -angleDegrees / 360.0f : phaseDegrees / 360.0f;
}

std::string makeTimeKey(std::string const& id, double time) { return id + "_" + std::to_string(time); }

std::string flowCacheKey(FlowSource const& s) {
    if (s.fingerprint.empty() || s.otherFingerprint.empty()) return {};
    std::string key;
    for (std::string const& part :
         {std::to_string(s.frame), std::to_string(s.other), std::to_string(s.width), std::to_string(s.height),
          s.fingerprint, s.otherFingerprint, std::to_string(s.modelNum), std::to_string(s.deInterlace)}) {
        key += part;
        key += '_';
    }
    return key;
}

}  // namespace fxx::motionblur
