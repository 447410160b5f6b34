#pragma once
// Edge-mode sampling of float host images: one pixel at integer coordinates, or a filtered value
// at a real point, with what lies outside a box decided by an fxx::EdgeMode. Stylize effects
// sample through these, and so do the geometry building blocks (texture DVE, displace) from their
// row bands. Plain functions over two small records the
// caller fills on its stack: nothing is allocated, nothing locked, nothing kept. Header-only so
// that the per-pixel calls inline into the callers' row loops.
//
// Addressing: pixel (x, y) sits at the integer point (x, y) (no half-pixel offset) and is read as
// one float (one-channel images), two (two-channel images) or four (RGB and RGBA images), at the
// image's own data-box offset.
//
// A position (x, y) is inside when the box is not empty and holds it; it is then read as it is.
// Outside, by the mode: Transparent reads zero in every channel without touching the image;
// Repeat clamps into the box; Reflect mirrors with the edge pixel repeated at each turn
// (..., 1, 0 | 0, 1, ..., w-1 | w-1, w-2, ...); Wrap tiles. A position resolved into the box that
// lies outside the image's data box reads zero (the box may be larger than the image). An empty
// box reads zero in every mode. An RGB image (channel mask 14) reads its alpha as 1 at every pixel
// it reads; a zero from outside stays zero.
//
// Filtered samples: taps on rows floor(py - s) .. ceil(py + s) - 1
// and columns floor(px - s) .. ceil(px + s) - 1 (s the filter's support, bounds in double
// precision); each weight is the filter evaluated in double at the float distance times the
// sampler's scale and rounded to float; rows and columns of weight 0 are skipped; each kept tap
// adds weight x pixel, and its weight to the total, also when it is a Transparent zero, so values
// fade towards zero at a Transparent border. The result is the sum over the total, or the sum
// itself when the total is 0. One-channel results are clamped to [0, 1]; wider ones are not.
// A point that is not a finite number gives zero; coordinates beyond 2^28 are pulled in to
// 2^28 first (every tap there is far outside any box, so only Repeat's edge pixel is affected,
// and it is the same).
#include <smmintrin.h>

#include <cmath>
#include <cstdint>

#include "core/Geometry.h"
#include "image/Image.h"
#include "imaging/EdgeMode.h"
#include "imaging/ResampleFilter.h"
#include "imaging/ResampleKernels.h"

namespace fxx {

// The image a sampler reads and the box its edge mode acts on.
struct EdgeSampler {
    Image const* image = nullptr;  // a float host image
    Box box;                       // the valid region (normally the data box or a part of it)
    int width = 0;                 // box width and height, 0 when empty
    int height = 0;
    EdgeMode mode = EdgeMode::Transparent;  // used by the filtered samplers and pixel()

    EdgeSampler() = default;
    EdgeSampler(Image const* sampled, Box const& inside, int w, int h, EdgeMode edgeMode)
        : image(sampled), box(inside), width(w), height(h), mode(edgeMode) {}
    EdgeSampler(Image const& sampled, Box const& inside, EdgeMode edgeMode)
        : EdgeSampler(&sampled, inside, Image::boxWidth(inside), Image::boxHeight(inside), edgeMode) {}
    // Over the image's whole data box.
    EdgeSampler(Image const& sampled, EdgeMode edgeMode) : EdgeSampler(sampled, sampled.dod, edgeMode) {}

    // The four floats of pixel (x, y) under the sampler's own mode (fetchEdgePixelRgba).
    Pixel pixel(int x, int y) const;
};

// A sampler over `box` of the image.
inline EdgeSampler edgeSampler(Image const& image, Box const& box, EdgeMode mode) {
    return EdgeSampler{&image, box, Image::boxWidth(box), Image::boxHeight(box), mode};
}

// A filtered sampler: the pixels, the reconstruction filter (null: "mitchell") and the scales of
// the row and column distances (1 for every caller).
struct FilteredSampler {
    EdgeSampler const* source = nullptr;
    filt_record const* filter = nullptr;
    float rowScale = 1.0f;
    float columnScale = 1.0f;
};

namespace edgesampling {

// Largest coordinate the samplers work with; farther points are pulled in to it.
inline constexpr float kFar = 268435456.0f;  // 2^28

// The coordinate v of an axis [lo, lo + n) resolved by the mode; false when nothing is read
// (Transparent outside, or an empty axis).
inline bool resolve(std::int64_t& v, std::int64_t lo, std::int64_t n, EdgeMode mode) {
    if (n <= 0) return false;
    if (v >= lo && v < lo + n) return true;
    switch (mode) {
    case EdgeMode::Transparent: return false;
    case EdgeMode::Repeat: v = v < lo ? lo : lo + n - 1; return true;
    case EdgeMode::Reflect: {
        std::int64_t m = (v - lo) % (2 * n);
        if (m < 0) m += 2 * n;
        v = m < n ? lo + m : lo + 2 * n - 1 - m;
        return true;
    }
    case EdgeMode::Wrap: {
        std::int64_t m = (v - lo) % n;
        if (m < 0) m += n;
        v = lo + m;
        return true;
    }
    }
    return false;
}

// The address of pixel (x, y) after edge resolution, or null when it reads as zero.
inline float const* locate(EdgeSampler const& s, int x, int y, EdgeMode mode) {
    std::int64_t rx = x, ry = y;
    if (s.box.isEmpty()) return nullptr;
    if (!resolve(rx, s.box.x0, s.width, mode) || !resolve(ry, s.box.y0, s.height, mode)) return nullptr;
    if (!s.image->dod.contains(int(rx), int(ry))) return nullptr;
    return reinterpret_cast<float const*>(s.image->pixel(int(rx), int(ry)));
}

// N floats of pixel (x, y) after edge resolution into `out`.
template <int N>
inline void fetch(EdgeSampler const& s, int x, int y, EdgeMode mode, float* out) {
    float const* p = locate(s, x, y, mode);
    for (int c = 0; c < N; ++c) out[c] = p ? p[c] : 0.0f;
    if constexpr (N == 4)
        if (p && s.image->channelMask == Image::kChannelMask_RGB) out[3] = 1.0f;
}

inline float pullIn(float v) { return v < -kFar ? -kFar : (v > kFar ? kFar : v); }

// Taps along one axis: the first index, their count and their float weights.
struct Taps {
    static constexpr int kMax = 40;  // a support of up to 19 pixels keeps every weight here
    int first = 0;
    int count = 0;
    float w[kMax];
};

inline float weight(filt_record const& f, float distance) { return float(f.kernel(double(distance), f.data)); }

// A filter as the samplers evaluate it: its kernel (called in place), the record's data and
// support, and whether the kernel is zero beyond its support, so that taps strictly beyond it
// need no evaluation (their weight is 0 either way).
template <class Kernel>
struct Weigher {
    Kernel kernel;
    void const* data;
    double support;
    bool compact;
};

template <class Kernel>
inline void weigh(Weigher<Kernel> const& w, float p, float scale, Taps& t) {
    for (int k = 0; k < t.count; ++k) {
        float const d = (float(t.first + k) - p) * scale;
        t.w[k] = w.compact && std::fabs(d) > w.support ? 0.0f : float(w.kernel(double(d), w.data));
    }
}

// Runs body(weigher) with the filter's weigher: the filter table's own kernels are evaluated in
// place (the table points at these same functions, so the values are the same), any other kernel
// through the record.
template <class Body>
inline void withWeigher(filt_record const& f, Body&& body) {
    using namespace resample;
    static auto const box = filt_find("box")->kernel, triangle = filt_find("triangle")->kernel,
                      quadratic = filt_find("quadratic")->kernel, cubic = filt_find("cubic")->kernel,
                      catrom = filt_find("catrom")->kernel, mitchell = filt_find("mitchell")->kernel,
                      gaussian = filt_find("gaussian")->kernel, sinc = filt_find("sinc")->kernel;
    auto const k = f.kernel;
    auto in = [&](auto kernel, bool compact) { body(Weigher<decltype(kernel)>{kernel, f.data, f.support, compact}); };
    // Each kernel wrapped in a type of its own, so that it is compiled into the loops.
#define FXX_IN_PLACE(kernel) [](double x, void const* data) { return kernel(x, data); }
    if (k == catrom) return in(FXX_IN_PLACE(catromKernel), true);
    if (k == triangle) return in(FXX_IN_PLACE(triangleKernel), true);
    if (k == box) return in(FXX_IN_PLACE(boxKernel), true);
    if (k == mitchell) return in(FXX_IN_PLACE(mitchellKernel), true);
    if (k == cubic) return in(FXX_IN_PLACE(cubicKernel), true);
    if (k == quadratic) return in(FXX_IN_PLACE(quadraticKernel), true);
    if (k == gaussian) return in(FXX_IN_PLACE(gaussianKernel), false);
    if (k == sinc) return in(FXX_IN_PLACE(sincKernel), false);
#undef FXX_IN_PLACE
    body(Weigher<decltype(k)>{k, f.data, f.support, false});
}

// The window around the coordinate and its weights; false when the window is too wide to keep.
template <class Kernel>
inline bool taps(Weigher<Kernel> const& w, float p, float scale, Taps& t) {
    t.first = int(std::floor(double(p) - w.support));
    int const last = int(std::ceil(double(p) + w.support)) - 1;
    t.count = last - t.first + 1;
    if (t.count <= 0) {
        t.count = 0;
        return true;
    }
    if (t.count > Taps::kMax) return false;
    weigh(w, p, scale, t);
    return true;
}

}  // namespace edgesampling

// The N floats of pixel (x, y) under the mode (the sampler's own mode is not read).
inline Pixel fetchEdgePixelRgba(EdgeSampler const& s, int x, int y, EdgeMode mode) {
    float v[4];
    edgesampling::fetch<4>(s, x, y, mode, v);
    return Pixel{v[0], v[1], v[2], v[3]};
}

inline Pixel EdgeSampler::pixel(int x, int y) const { return fetchEdgePixelRgba(*this, x, y, mode); }

// The filtered value at p (finite, pulled in) from its taps along each axis, made by taps() at p.y
// and p.x; `kept` false when either window was too wide to keep (p alone then serves). A caller
// whose taps repeat along rows or columns (an axis-aligned map) makes them once for all.
template <int N>
inline void filteredSampleOfTaps(FilteredSampler const& f, Point2D p, edgesampling::Taps const& rows,
                                 edgesampling::Taps const& cols, bool kept, float* out) {
    using namespace edgesampling;
    for (int c = 0; c < N; ++c) out[c] = 0.0f;
    EdgeSampler const& s = *f.source;
    float sum[N] = {};
    float total = 0.0f;
    if (kept) {
        if (rows.count == 0 || cols.count == 0) return;
        Box const window(cols.first, rows.first, cols.first + cols.count, rows.first + rows.count);
        bool const rgb = N == 4 && s.image->channelMask == Image::kChannelMask_RGB;
        // Inside the box and the image: every tap is read where it stands.
        if (s.box.contains(window) && s.image->dod.contains(window)) {
            if constexpr (N == 4) {
                // Four lanes at once, each lane's arithmetic that of the scalar sum; the columns of
                // weight 0 are left out once for all rows.
                int at[Taps::kMax];
                float wx[Taps::kMax];
                int kept = 0;
                for (int j = 0; j < cols.count; ++j)
                    if (cols.w[j] != 0.0f) at[kept] = 4 * j, wx[kept++] = cols.w[j];
                __m128 acc = _mm_setzero_ps();
                for (int i = 0; i < rows.count; ++i) {
                    float const wy = rows.w[i];
                    if (wy == 0.0f) continue;
                    float const* row = reinterpret_cast<float const*>(s.image->pixel(cols.first, rows.first + i));
                    for (int k = 0; k < kept; ++k) {
                        float const w = wx[k] * wy;
                        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(row + at[k])));
                        total += w;
                    }
                }
                _mm_storeu_ps(sum, acc);
                if (rgb) sum[3] = total;  // alpha read as 1 at every tap: the weights' own sum
            } else {
                for (int i = 0; i < rows.count; ++i) {
                    float const wy = rows.w[i];
                    if (wy == 0.0f) continue;
                    float const* row = reinterpret_cast<float const*>(s.image->pixel(cols.first, rows.first + i));
                    for (int j = 0; j < cols.count; ++j) {
                        float const wx = cols.w[j];
                        if (wx == 0.0f) continue;
                        float const w = wx * wy;
                        for (int c = 0; c < N; ++c) sum[c] += w * row[j * N + c];
                        total += w;
                    }
                }
            }
        } else {
            float v[N];
            for (int i = 0; i < rows.count; ++i) {
                float const wy = rows.w[i];
                if (wy == 0.0f) continue;
                for (int j = 0; j < cols.count; ++j) {
                    float const wx = cols.w[j];
                    if (wx == 0.0f) continue;
                    float const w = wx * wy;
                    fetch<N>(s, cols.first + j, rows.first + i, s.mode, v);
                    for (int c = 0; c < N; ++c) sum[c] += w * v[c];
                    total += w;
                }
            }
        }
    } else {
        // A window wider than the weight arrays: the same sum, weights made tap by tap.
        filt_record const& filter = f.filter ? *f.filter : *filt_mitchell();
        double const sup = filter.support;
        int const i0 = int(std::floor(double(p.y) - sup)), i1 = int(std::ceil(double(p.y) + sup)) - 1;
        int const j0 = int(std::floor(double(p.x) - sup)), j1 = int(std::ceil(double(p.x) + sup)) - 1;
        float v[N];
        for (int i = i0; i <= i1; ++i) {
            float const wy = weight(filter, (float(i) - p.y) * f.rowScale);
            if (wy == 0.0f) continue;
            for (int j = j0; j <= j1; ++j) {
                float const wx = weight(filter, (float(j) - p.x) * f.columnScale);
                if (wx == 0.0f) continue;
                float const w = wx * wy;
                fetch<N>(s, j, i, s.mode, v);
                for (int c = 0; c < N; ++c) sum[c] += w * v[c];
                total += w;
            }
        }
    }
    float const divisor = total == 0.0f ? 1.0f : total;
    for (int c = 0; c < N; ++c) out[c] = sum[c] / divisor;
}

// The filtered value of an image of N floats per pixel at p, unclamped, into `out`, with the
// filter's weigher (edgesampling::withWeigher) chosen by the caller once for many samples.
template <int N, class Kernel>
inline void filteredSample(FilteredSampler const& f, edgesampling::Weigher<Kernel> const& weigher, Point2D p, float* out) {
    using namespace edgesampling;
    for (int c = 0; c < N; ++c) out[c] = 0.0f;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    p.x = pullIn(p.x);
    p.y = pullIn(p.y);
    Taps rows, cols;
    bool const kept = taps(weigher, p.y, f.rowScale, rows) && taps(weigher, p.x, f.columnScale, cols);
    filteredSampleOfTaps<N>(f, p, rows, cols, kept, out);
}

// The filtered value of an image of N floats per pixel at p, unclamped, into `out`.
template <int N>
inline void filteredSample(FilteredSampler const& f, Point2D p, float* out) {
    edgesampling::withWeigher(f.filter ? *f.filter : *filt_mitchell(),
                              [&](auto const& weigher) { filteredSample<N>(f, weigher, p, out); });
}

// The filtered value of a four-float image at p, not clamped.
inline Pixel filteredSampleRgba(FilteredSampler const& f, Point2D const& p) {
    float v[4];
    filteredSample<4>(f, p, v);
    return Pixel{v[0], v[1], v[2], v[3]};
}

// The filtered value of a one-float image at p, clamped to [0, 1].
inline float filteredSampleGray(FilteredSampler const& f, Point2D const& p) {
    float v;
    filteredSample<1>(f, p, &v);
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace fxx
