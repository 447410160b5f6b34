#include "imaging/Smear.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Threads.h"

#include <smmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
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
    return {weight * ((t.r - s) * pw + s), weight * ((t.g - s) * pw + s), weight * ((t.b - s) * pw + s),
            weight * s};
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

// One sample of a pass: its map and its per-channel multiplier.
struct Step {
    Matrix m;
    __m128 factor;
    bool affine;  // fourth column (0, 0, 0, 1): no division
};

constexpr int kSegment = 64;  // pixels accumulated together in registers and L1

template <SmearEdgeMode M, bool Draft>
void smearRows(Source const& s, Step const* steps, int count, bool first, Image& dst, Box const& box, int y0, int y1) {
    alignas(16) float acc[kSegment * 4];
    for (int y = y0; y < y1; ++y) {
        float fy = float(y);
        for (int xs = box.x0; xs < box.x1; xs += kSegment) {
            int n = std::min(kSegment, box.x1 - xs);
            float* out = reinterpret_cast<float*>(dst.pixel(xs, y));
            for (int k = 0; k < n; ++k)
                _mm_store_ps(acc + 4 * k, first ? _mm_setzero_ps() : _mm_loadu_ps(out + 4 * k));
            for (int i = 0; i < count; ++i) {
                Step const& st = steps[i];
                float const* m = st.m.m;
                // The row's share of each coordinate, in the order x m0 + y m4 + m8 + m12.
                float ym4 = fy * m[4], ym5 = fy * m[5], ym7 = fy * m[7];
                for (int k = 0; k < n; ++k) {
                    float fx = float(xs + k);
                    float sx = fx * m[0] + ym4 + m[8] + m[12];
                    float sy = fx * m[1] + ym5 + m[9] + m[13];
                    if (!st.affine) {
                        float q = fx * m[3] + ym7 + m[11] + m[15];
                        sx /= q;
                        sy /= q;
                    }
                    __m128 p = Draft ? nearest<M>(s, sx, sy) : bilinear<M>(s, sx, sy);
                    __m128 a = _mm_load_ps(acc + 4 * k);
                    _mm_store_ps(acc + 4 * k, _mm_add_ps(a, _mm_mul_ps(p, st.factor)));
                }
            }
            for (int k = 0; k < n; ++k) _mm_storeu_ps(out + 4 * k, _mm_load_ps(acc + 4 * k));
        }
    }
}

using RowsFn = void (*)(Source const&, Step const*, int, bool, Image&, Box const&, int, int);

template <bool Draft>
RowsFn rowsFor(SmearEdgeMode mode) {
    switch (mode) {
    case SmearEdgeMode::Transparent: return &smearRows<SmearEdgeMode::Transparent, Draft>;
    case SmearEdgeMode::Repeat: return &smearRows<SmearEdgeMode::Repeat, Draft>;
    case SmearEdgeMode::Reflect: return &smearRows<SmearEdgeMode::Reflect, Draft>;
    }
    return nullptr;
}

bool isFloatRgba(Image const& image) {
    return image.data && image.format == Image::kFormat_Float && Image::channelCount(image.channelMask) == 4;
}

// Samples per parallel pass: at most 64, and fewer for boxes above 2^23 pixels, which bounds the
// time between two looks at the abort flag while keeping the destination's round trips few.
constexpr std::int64_t kPassBudget = std::int64_t(1) << 29;  // pixel-samples
constexpr std::int64_t kMaxGroup = 64;

}  // namespace

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism) {
    RowsFn rows = draft ? rowsFor<true>(edgeMode) : rowsFor<false>(edgeMode);
    if (!rows || !isFloatRgba(source) || !isFloatRgba(destination)) return;
    SmearPlan plan(steps, prism);
    Box b = box.intersect(destination.dod);
    Source src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1};
    if (source.dod.isEmpty()) {
        src.x0 = src.y0 = src.x1 = src.y1 = 0;
        rows = draft ? rowsFor<true>(SmearEdgeMode::Transparent) : rowsFor<false>(SmearEdgeMode::Transparent);
    }

    std::int64_t pixels = b.isEmpty() ? 1 : std::int64_t(b.width()) * b.height();
    int group = int(std::clamp<std::int64_t>(kPassBudget / pixels, 1, std::min<std::int64_t>(kMaxGroup, plan.numSamples)));
    std::vector<Step> pass;
    pass.reserve(std::size_t(group));
    bool first = true;
    auto run = [&] {
        if (!b.isEmpty() && !pass.empty()) {
            Step const* st = pass.data();
            int count = int(pass.size());
            Parallel::forEachBand(
                b.y0, b.y1, [&](int y0, int y1) { rows(src, st, count, first, destination, b, y0, y1); },
                imaging::parallelWorkers());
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
        pass.push_back(Step{m, _mm_setr_ps(f.r, f.g, f.b, f.a), affine});
        if (int(pass.size()) == group) run();
    }
    run();  // the samples taken before an abort are still added
}

}  // namespace fxx
