#pragma once
// CPU rows for operators that combine several pictures (composites, mixes, lerps, mattes applied
// to pictures): every picture read exactly as an OpenCL kernel reads it.
//
// A kernel reads any image as four floats (image/kernels/prelude.cl): RGBA and RGB as stored, two
// channels as (r, g, 0, 1), one channel as its value in all four components, and transparent black
// outside the data box. mapLayers gives a CPU row body the same values, so one rule written for
// four floats computes the same thing on both engines for every layout, and a row of a narrow
// picture is never stepped past:
//
//     kit::mapLayers(kName, *out, box, [a](Pixel f, Pixel b, float m) { ... return pixel; },
//                    kit::pixelsOf(fg), kit::pixelsOf(bg), kit::alphaOf(matte));
//
// A layer is a whole pixel (pixelsOf: the body takes a Pixel) or one component of it (channelOf,
// alphaOf: the body takes a float); a null picture reads as transparent black. The body returns a
// Pixel, stored the way the output holds it (four floats, the first two, or the first one, as a
// kernel's write keeps them), or a float, stored in every channel of the output. Rows that lie
// inside a picture's data box, in the layout the body takes, are read in place; others are gathered
// into a band's scratch row first, so no pixel loop tests a data box. Rows are split into bands by
// fxx::Parallel; bands write disjoint rows.
//
// Pictures must be float host images and the output a float host image whose data box holds the
// box (the CPU engine's `ready` and `create` give such images); anything else is an error naming
// the operator, never a read outside the pixels.
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "framework/Filter.h"

namespace fxx::kit {

// Whether a picture's alpha state says its colour is not multiplied by its alpha: opaque or
// straight. Unknown counts as premultiplied.
inline bool isStraight(Image const& image) {
    return image.alphaType == Image::ALPHA_OPAQUE || image.alphaType == Image::ALPHA_STRAIGHT;
}

// ---- per-pixel rows ----

// A picture read as whole pixels (the body takes a Pixel); a null image reads as transparent black.
struct PixelsOf {
    Image const* image;
};
// One component (0 red ... 3 alpha) of a picture's pixels (the body takes a float).
struct ChannelOf {
    Image const* image;
    int component;
};

inline PixelsOf pixelsOf(Image const& image) { return {&image}; }
inline PixelsOf pixelsOf(ImagePtr const& image) { return {image.get()}; }
inline ChannelOf channelOf(Image const& image, int component) { return {&image, component}; }
inline ChannelOf channelOf(ImagePtr const& image, int component) { return {image.get(), component}; }
inline ChannelOf alphaOf(Image const& image) { return {&image, 3}; }
inline ChannelOf alphaOf(ImagePtr const& image) { return {image.get(), 3}; }

namespace detail {

// One picture's rows over a box, in the layout a body takes: 4 floats a pixel or 1.
class LayerRows {
public:
    LayerRows(char const* op, Image const* image, Box const& box, int stride, int component);
    LayerRows(char const* op, PixelsOf const& l, Box const& box) : LayerRows(op, l.image, box, 4, 0) {}
    LayerRows(char const* op, ChannelOf const& l, Box const& box) : LayerRows(op, l.image, box, 1, l.component) {}

    // Floats of scratch a band needs for this picture (0 when every row is read in place).
    std::size_t scratchSize() const { return needsScratch_ ? std::size_t(width_) * std::size_t(stride_) : 0; }
    // The row y over the box's columns: in place, the shared zeros, or gathered into scratch.
    float const* row(int y, float* scratch, float const* zeros) const;

private:
    Image const* image_;
    Box box_;
    int width_;
    int stride_;
    int component_;
    int channels_ = 0;
    bool inPlace_ = false;      // the layout the body takes: rows inside the data box are read directly
    bool needsScratch_ = false;
};

// The channel count (1, 2 or 4) of an output image that can take the box; throws "<op>: ...".
int outputChannels(char const* op, Image const& image, Box const& box);

template <class L>
inline auto load(float const* p, int i) {
    if constexpr (std::is_same_v<L, PixelsOf>) {
        p += std::ptrdiff_t(i) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    } else {
        return p[i];
    }
}

template <int D>
inline void store(float* o, Pixel const& v) {
    o[0] = v.r;
    if constexpr (D >= 2) o[1] = v.g;
    if constexpr (D == 4) {
        o[2] = v.b;
        o[3] = v.a;
    }
}
template <int D>
inline void store(float* o, float v) {
    for (int c = 0; c < D; ++c) o[c] = v;
}

template <int D, class Fn, class... L, std::size_t... I>
void mapBands(Image& dst, Box const& box, int workers, Fn const& fn, std::array<LayerRows, sizeof...(L)> const& rows,
              std::index_sequence<I...>) {
    int const width = box.width();
    std::size_t scratch = 0;
    for (LayerRows const& r : rows) scratch += r.scratchSize();
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int first, int end) {
            // One allocation a band: zeros for rows outside a picture, scratch for gathered rows.
            std::vector<float> zeros(std::size_t(width) * 4, 0.0f);
            std::vector<float> buffer(scratch);
            std::array<float*, sizeof...(L)> own{};
            float* next = buffer.data();
            for (std::size_t k = 0; k < rows.size(); ++k) {
                own[k] = next;
                next += rows[k].scratchSize();
            }
            for (int y = first; y < end; ++y) {
                std::array<float const*, sizeof...(L)> const in{rows[I].row(y, own[I], zeros.data())...};
                float* o = dst.row<float>(y) + std::ptrdiff_t(box.x0 - dst.dod.x0) * D;
                for (int i = 0; i < width; ++i, o += D) store<D>(o, fn(load<L>(in[I], i)...));
            }
        },
        workers);
}

}  // namespace detail

// dst = fn(layers...) for every pixel of the box (see the top of the file), over `workers` as
// fxx::Parallel takes them (negative: every hardware thread).
template <class Fn, class... L>
void mapLayersWith(char const* op, int workers, Image& dst, Box const& box, Fn const& fn, L const&... layers) {
    if (box.isEmpty()) return;
    int const channels = detail::outputChannels(op, dst, box);
    std::array<detail::LayerRows, sizeof...(L)> const rows{detail::LayerRows(op, layers, box)...};
    auto run = [&]<int D>(std::integral_constant<int, D>) {
        detail::mapBands<D, Fn, L...>(dst, box, workers, fn, rows, std::index_sequence_for<L...>{});
    };
    if (channels == 4)
        run(std::integral_constant<int, 4>{});
    else if (channels == 2)
        run(std::integral_constant<int, 2>{});
    else
        run(std::integral_constant<int, 1>{});
}

template <class Fn, class... L>
void mapLayers(char const* op, Image& dst, Box const& box, Fn const& fn, L const&... layers) {
    mapLayersWith(op, -1, dst, box, fn, layers...);
}

// Arithmetic on four-float pixels, channel by channel, for the bodies of mapLayers; an operator
// file brings it in with `using namespace kit::pixelmath;`.
namespace pixelmath {
inline Pixel operator+(Pixel const& p, Pixel const& q) { return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a}; }
inline Pixel operator-(Pixel const& p, Pixel const& q) { return {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}; }
inline Pixel operator*(Pixel const& p, Pixel const& q) { return {p.r * q.r, p.g * q.g, p.b * q.b, p.a * q.a}; }
inline Pixel operator*(Pixel const& p, float s) { return {p.r * s, p.g * s, p.b * s, p.a * s}; }
inline Pixel operator*(float s, Pixel const& p) { return p * s; }
// x + (y - x) t, as OpenCL's mix.
inline Pixel mix(Pixel const& x, Pixel const& y, float t) { return x + (y - x) * t; }
}  // namespace pixelmath

}  // namespace fxx::kit
