#include "imaging/Smear.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Scratch.h"
#include "imaging/SmearCells.h"
#include "imaging/SmearSampling.h"
#include "imaging/SmearShift.h"
#include "imaging/SmearTurns.h"
#include "imaging/Smear_avx512.h"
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
    // Under the trapezoid rule the ends (color1 and the last colour, color3) weigh half and every
    // share N / (N - 1): each channel is scaled so that its tints weigh in all what they weigh
    // under equal shares (one where the ramp's sum exceeds 1, else that sum).
    trapezoid = p.trapezoid && n == numSamples;
    channels(colorSum, [&](float Pixel::*c) {
        float const sum =
            float(m) * p.color1.*c + a * colorChange12.*c + float(n - m) * p.color2.*c + b * colorChange23.*c;
        if (!trapezoid) return 1.0f / sum;
        float const shared = float(n) / float(n - 1) * (sum - 0.5f * (p.color1.*c + p.color3.*c));
        return shared > 0.0f ? std::min(sum, 1.0f) / shared : 1.0f;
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
    if (trapezoid || colorSum.r < 1.0f) c.r *= colorSum.r;
    if (trapezoid || colorSum.g < 1.0f) c.g *= colorSum.g;
    if (trapezoid || colorSum.b < 1.0f) c.b *= colorSum.b;
    return c;
}

Pixel SmearPlan::factor(int i, float weight) const {
    Pixel t = tint(i);
    float s = sampleScale, pw = prism.weight;
    return {weight * ((t.r - s) * pw + s), weight * ((t.g - s) * pw + s), weight * ((t.b - s) * pw + s), weight * s};
}

namespace {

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
    // leaves src alone where the memory is not to be had. With `finiteOnly` an infinity or a NaN
    // is copied as 0 (see hasNonFinite).
    void take(Source& src, int workers, bool finiteOnly = false) {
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
                unsigned char* const row = to + std::ptrdiff_t(r) * pitch;
                std::memcpy(row, from.at(from.x0, from.y0 + r), std::size_t(width));
                if (finiteOnly) {
                    std::uint32_t* const bits = reinterpret_cast<std::uint32_t*>(row);
                    for (std::ptrdiff_t k = 0; k < width / 4; ++k)
                        if ((bits[k] & 0x7f800000u) == 0x7f800000u) bits[k] = 0;
                }
            },
            workers);
        src.data = to;
        src.rowBytes = pitch;
    }

private:
    std::optional<imaging::Scratch> memory_;
};

// Whether a float of the source is an infinity or a NaN. Every destination pixel whose path crosses
// such a pixel would sum it, so one bad pixel of a render would draw a line of NaN along the path
// through it (a zoom's ray, a spin's arc): the smear reads the source through a copy where a bad
// value is 0, as the transparent black outside the data box is (what the recursive blurs do).
// The look costs one read of the source, against a read of it per sample.
bool hasNonFinite(Source const& src, int workers) {
    std::atomic<bool> found{false};
    std::ptrdiff_t const floats = std::ptrdiff_t(src.x1 - src.x0) * 4;
    Parallel::forEachRow(
        src.y0, src.y1,
        [&](int y) {
            if (found.load(std::memory_order_relaxed)) return;
            std::uint32_t const* const bits = reinterpret_cast<std::uint32_t const*>(src.at(src.x0, y));
            std::uint32_t bad = 0;
            for (std::ptrdiff_t k = 0; k < floats; ++k) bad |= (bits[k] & 0x7f800000u) == 0x7f800000u;
            if (bad) found.store(true, std::memory_order_relaxed);
        },
        workers);
    return found.load();
}

// The smears that take the copy: at least 32 maps in the first pass (the copy costs about what one
// sample of the frame does; a still zoom of 201 samples under one map was 10 to 20 % slower with
// it) from a source of at least 4 MB (a 1K frame of floats).
constexpr int kCopyRuns = 32;
constexpr std::int64_t kCopyBytes = std::int64_t(4) << 20;
// The destinations written past the caches: 32 MB and more (a 4K frame of floats is 133 MB).
constexpr std::int64_t kStreamBytes = std::int64_t(32) << 20;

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

struct FreeSums {
    void operator()(float* p) const { std::free(p); }
};

// The tiles' function for the edge mode; a source without pixels reads as Transparent (sourceOf).
SmearTilesFn tileOf(Image const& source, bool draft, SmearEdgeMode edgeMode) {
    SmearTilesFn const tile = draft ? tileFor<true>(edgeMode) : tileFor<false>(edgeMode);
    if (!tile || !source.dod.isEmpty()) return tile;
    return draft ? tileFor<true>(SmearEdgeMode::Transparent) : tileFor<false>(SmearEdgeMode::Transparent);
}

// The source as the tiles read it.
Source sourceOf(Image const& source) {
    Source src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1};
    if (source.dod.isEmpty()) {
        // The lanes under Transparent load every tap at an index inside the box and mask the
        // loads: with no box they would load at the data pointer, which may own no memory. A
        // block of zeros stands in for it.
        alignas(32) static float const kNothing[16] = {};
        src.data = reinterpret_cast<unsigned char const*>(kNothing);
        src.rowBytes = 0;
        src.x0 = src.y0 = src.x1 = src.y1 = 0;
    }
    return src;
}

bool offsetsFit32(Source const& src) {
    std::int64_t const span =
        std::int64_t(src.y1 - src.y0) * std::abs(std::int64_t(src.rowBytes)) + std::int64_t(src.x1 - src.x0) * 16;
    return span < (std::int64_t(1) << 31) - 64;
}

Lanes lanesOf(Source const& src, SmearLanes widest) {
    Lanes lanes;
    lanes.offsets32 = offsetsFit32(src);
    constexpr int kEdge = 1 << 29;
    lanes.edges32 = src.x0 > -kEdge && src.x1 < kEdge && src.y0 > -kEdge && src.y1 < kEdge;
    static bool const avx512 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    lanes.wide = avx512 && widest == SmearLanes::Widest;
    return lanes;
}

// The steps of a plan, consecutive samples under one map (bit for bit) made one whose factor is
// theirs summed in order, as a pass makes them; false once the context reports an abort.
bool stepsOf(Operator::EvalContext& context, SmearPlan const& plan, SmearTransform const& transform,
             std::function<float(float)> const& weight, std::vector<Step>& steps) {
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) return false;
        float const t = plan.position(i);
        Matrix const m = transform(t);
        Pixel const f = plan.factor(i, weight(t));
        bool const affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f;
        if (!steps.empty() && std::memcmp(&m, &steps.back().m, sizeof(Matrix)) == 0) {
            float const add[8] = {f.r, f.g, f.b, f.a, f.r, f.g, f.b, f.a};
            for (int c = 0; c < 8; ++c) steps.back().factor[c] += add[c];
            continue;
        }
        steps.push_back(Step{m, {f.r, f.g, f.b, f.a, f.r, f.g, f.b, f.a}, affine});
    }
    return true;
}

}  // namespace

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism, SmearLanes widest) {
    SmearTilesFn tile = tileOf(source, draft, edgeMode);
    if (!tile || !isFloatRgba(source) || !isFloatRgba(destination) || !destination.data) return;
    SmearPlan plan(steps, prism);
    Box b = box.intersect(destination.dod);
    Source src = sourceOf(source);
    int const workers = imaging::parallelWorkers(), threads = imaging::parallelThreads();
    // A source with a bad value is read through a copy where it is 0 (hasNonFinite); the copy's
    // rows are laid out as SourceCopy lays them out for the large sources, so it serves both. The
    // source is not scanned before the smear: a bad value any sample reads makes its sums an
    // infinity or a NaN (nothing a tap adds takes one back), so the sums are looked at as each
    // tile writes them (storeTile), and only a smear that wrote such a value looks at its source
    // and, finding a bad value there, is made again from the clean copy. A smear whose samples read
    // no bad value is the same with or without the copy.
    SourceCopy finite;
    Source const original = src;
    bool cleaned = false;
    bool const watch = !source.dod.isEmpty() && !b.isEmpty();
    std::atomic<bool> wroteNonFinite{false};
    // A path that does not turn reads a large source through a copy (SourceCopy), made at its first
    // pass; a turn's taps gained nothing from it (Spin Blur's turn within the runs' spread).
    SourceCopy copy;
    bool copied = cleaned || source.dod.isEmpty() || plan.numSamples < kCopyRuns ||
                  std::int64_t(src.y1 - src.y0) * (src.x1 - src.x0) * 16 < kCopyBytes;
    auto offsetsFit = [&src] { return offsetsFit32(src); };
    Lanes lanes = lanesOf(src, widest);

    std::int64_t pixels = b.isEmpty() ? 1 : std::int64_t(b.width()) * b.height();
    // A destination larger than the last-level cache holds is written past the caches (storeTile).
    bool const stream = pixels * 16 >= kStreamBytes;
    int group =
        int(std::clamp<std::int64_t>(kPassBudget / pixels, 1, std::min<std::int64_t>(kMaxGroup, plan.numSamples)));
    std::vector<Step> pass;
    pass.reserve(std::size_t(group));
    std::vector<Run> runs;
    bool first = true;
    auto run = [&] {
        if (!b.isEmpty() && !pass.empty()) {
            // Consecutive samples under one map (bit for bit the same matrix) are one sample whose
            // factor is theirs summed in order: the taps are read and weighted once and multiplied
            // once (a still zoom of 201 samples made 201 multiply-adds a pixel of one value).
            std::size_t kept = 0;
            for (std::size_t i = 0; i < pass.size(); ++i) {
                if (kept > 0 && std::memcmp(&pass[i].m, &pass[kept - 1].m, sizeof(Matrix)) == 0) {
                    for (int c = 0; c < 8; ++c) pass[kept - 1].factor[c] += pass[i].factor[c];
                } else {
                    pass[kept++] = pass[i];
                }
            }
            pass.resize(kept);
            runs.clear();
            for (int i = 0; i < int(pass.size()); ++i) runs.push_back(Run{i, 1});
            double cx = 0, cy = 0;
            bool const turning = turnsAbout(pass, b, cx, cy);
            // A translation along x alone reads its rows one after another: it takes no copy.
            ShiftPass const shifts(pass, src, b, edgeMode, draft);
            if (!copied && !turning && !shifts && int(runs.size()) >= kCopyRuns) {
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
            int const count = tiles.count();
            Parallel::forEachClaim(threads, count, group, [&](auto claim) {
                Box boxes[kGroupTiles];
                std::vector<Visit> visits;
                std::vector<double> keys;
                std::vector<int> buckets;
                std::size_t const floats = 4 * std::size_t(turning ? kTilePixels : kZoomTileWidth * kZoomTileHeight);
                std::unique_ptr<float[], FreeSums> const acc(
                    static_cast<float*>(std::aligned_alloc(32, sizeof(float) * floats * std::size_t(group))));
                if (!acc) throw std::bad_alloc();
                for (int k0, k1; claim(k0, k1);) {
                    for (int k = k0; k < k1; ++k) boxes[k - k0] = tiles[k];
                    bool const ordered = !turns.empty() && wavefront(boxes, k1 - k0, turns, cx, cy, keys, buckets, visits);
                    Sums const sums{acc.get(), floats, stream};
                    bool const bad = shifts ? shifts(src, first, destination, boxes, k1 - k0, sums)
                                            : tile(src, pass.data(), runs.data(), int(runs.size()), first, destination,
                                                   boxes, k1 - k0, ordered ? visits.data() : nullptr, lanes, sums);
                    if (watch && !cleaned && bad) wroteNonFinite.store(true, std::memory_order_relaxed);
                }
            });
        }
        first = false;
        pass.clear();
    };
    // The steps are kept for a smear made again: the callables run once per sample.
    std::vector<Step> taken;
    taken.reserve(std::size_t(plan.numSamples));
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) break;
        float t = plan.position(i);
        Matrix m = transform(t);
        float w = weight(t);
        Pixel f = plan.factor(i, w);
        bool affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f;
        Step st{m, {f.r, f.g, f.b, f.a, f.r, f.g, f.b, f.a}, affine};
        taken.push_back(st);
        pass.push_back(st);
        if (int(pass.size()) == group) run();
    }
    run();  // the samples taken before an abort are still added
    if (!wroteNonFinite.load() || context.aborted() || !hasNonFinite(original, workers)) return;
    src = original;
    finite.take(src, workers, true);
    cleaned = copied = true;
    lanes.offsets32 = offsetsFit();
    first = true;
    for (Step const& st : taken) {
        if (context.aborted()) break;
        pass.push_back(st);
        if (int(pass.size()) == group) run();
    }
    run();
}

SmearCellCounts smearCellCounts(Box const& box, SmearCells const& cells) {
    SmearCellCounts out;
    if (box.isEmpty()) return out;
    auto down = [](int v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    out.column0 = down(box.x0, SmearCells::kWidth);
    out.row0 = down(box.y0, SmearCells::kHeight);
    out.columns = down(box.x1 - 1, SmearCells::kWidth) + 1 - out.column0;
    out.rows = down(box.y1 - 1, SmearCells::kHeight) + 1 - out.row0;
    out.steps.resize(std::size_t(out.columns) * std::size_t(out.rows));
    for (int j = 0; j < out.rows; ++j)
        for (int i = 0; i < out.columns; ++i) {
            int const x0 = (out.column0 + i) * SmearCells::kWidth, y0 = (out.row0 + j) * SmearCells::kHeight;
            Box const cell(x0, y0, x0 + SmearCells::kWidth, y0 + SmearCells::kHeight);
            out.steps[std::size_t(j) * std::size_t(out.columns) + std::size_t(i)] = std::max(1, cells.steps(cell));
        }
    out.counts = out.steps;
    std::sort(out.counts.begin(), out.counts.end());
    out.counts.erase(std::unique(out.counts.begin(), out.counts.end()), out.counts.end());
    return out;
}

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
              SmearCells const& cells, SmearEdgeMode edgeMode, bool draft, SmearTransform transform,
              SmearLanes widest) {
    SmearTilesFn tile = tileOf(source, draft, edgeMode);
    if (!tile || !isFloatRgba(source) || !isFloatRgba(destination) || !destination.data) return;
    Box const b = box.intersect(destination.dod);
    SmearCellCounts const counts = smearCellCounts(b, cells);
    if (counts.counts.size() <= 1) {
        // One count for the whole box: the smear of that count.
        int const n = counts.counts.empty() ? 1 : counts.counts.front();
        cpuSmear(context, source, destination, box, n, edgeMode, draft, transform,
                 [&cells, n](float t) { return cells.weight(n, t); }, cells.prism(n), widest);
        return;
    }
    // The steps of every count, the callables run count by count (increasing), each in order of i.
    std::vector<std::vector<Step>> steps(counts.counts.size());
    std::vector<std::vector<Run>> runs(counts.counts.size());
    std::size_t most = 0;
    for (std::size_t k = 0; k < counts.counts.size(); ++k) {
        int const n = counts.counts[k];
        SmearPlan const plan(n, cells.prism(n));
        if (!stepsOf(context, plan, transform, [&cells, n](float t) { return cells.weight(n, t); }, steps[k])) return;
        for (int i = 0; i < int(steps[k].size()); ++i) runs[k].push_back(Run{i, 1});
        most = std::max(most, steps[k].size());
    }
    std::vector<int> which(counts.steps.size());
    for (std::size_t c = 0; c < which.size(); ++c)
        which[c] = int(std::lower_bound(counts.counts.begin(), counts.counts.end(), counts.steps[c]) -
                       counts.counts.begin());

    Source src = sourceOf(source);
    int const workers = imaging::parallelWorkers(), threads = imaging::parallelThreads();
    Source const original = src;
    // Many maps from a large source read it through the copy whose rows do not share the cache's
    // sets (SourceCopy); a source with a bad value is made again from a clean copy (hasNonFinite).
    SourceCopy copy, finite;
    if (!source.dod.isEmpty() && int(most) >= kCopyRuns &&
        std::int64_t(src.y1 - src.y0) * (src.x1 - src.x0) * 16 >= kCopyBytes)
        copy.take(src, workers);
    Lanes lanes = lanesOf(src, widest);
    bool const stream = std::int64_t(b.width()) * b.height() * 16 >= kStreamBytes;
    bool const watch = !source.dod.isEmpty();
    auto smear = [&](bool& wroteNonFinite) {
        std::atomic<bool> bad{false};
        int const count = int(counts.steps.size());
        Parallel::forEachClaim(threads, count, 1, [&](auto claim) {
            std::size_t const floats = 4 * std::size_t(kZoomTileWidth * kZoomTileHeight);
            std::unique_ptr<float[], FreeSums> const acc(
                static_cast<float*>(std::aligned_alloc(32, sizeof(float) * floats)));
            if (!acc) throw std::bad_alloc();
            for (int k0, k1; claim(k0, k1);)
                for (int c = k0; c < k1; ++c) {
                    int const i = c % counts.columns, j = c / counts.columns;
                    int const x0 = (counts.column0 + i) * SmearCells::kWidth;
                    int const y0 = (counts.row0 + j) * SmearCells::kHeight;
                    Box const cell = Box(x0, y0, x0 + SmearCells::kWidth, y0 + SmearCells::kHeight).intersect(b);
                    if (cell.isEmpty()) continue;
                    std::size_t const k = std::size_t(which[std::size_t(c)]);
                    int const n = int(runs[k].size());
                    Sums const sums{acc.get(), floats, stream};
                    for (int r = 0; r < n; r += int(kMaxGroup)) {
                        int const taken = std::min(n - r, int(kMaxGroup));
                        if (tile(src, steps[k].data(), runs[k].data() + r, taken, r == 0, destination, &cell, 1,
                                 nullptr, lanes, sums))
                            bad.store(true, std::memory_order_relaxed);
                    }
                }
        });
        wroteNonFinite = bad.load();
    };
    bool wroteNonFinite = false;
    smear(wroteNonFinite);
    if (!watch || !wroteNonFinite || context.aborted() || !hasNonFinite(original, workers)) return;
    src = original;
    finite.take(src, workers, true);
    lanes.offsets32 = offsetsFit32(src);
    smear(wroteNonFinite);
}

}  // namespace fxx
