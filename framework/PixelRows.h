#pragma once
// Per-pixel rules on the CPU engine's host images: for operators whose output pixel depends only
// on the input pixels at the same place (colour corrections, thresholds, mattes of a measure).
//
// Every float host image reads as four floats whatever its channels, exactly as an OpenCL read of
// the same image gives them (image/kernels/prelude.cl): RGBA as stored, two channels as
// (r, g, 0, 1), one channel as its value in all four components. A result is stored the way the
// destination holds it: four floats, the first two, or the first one. So one rule written for
// four floats gives the same values on both engines for every layout, and a row of a narrow image
// is never stepped past.
//
//     kit::mapPixels(kName, *f.src, *f.out, f.box, [k](Pixel p) { p.r *= k; return p; });
//
// Rows are split into bands by fxx::Parallel; bands write disjoint rows. The images must be float
// host images whose data boxes hold the box (the CPU engine's `ready` gives such images); anything
// else is an error naming the operator, never a read outside the pixels.
//
// Pictures that need not cover the box (composites, mixes, mattes applied to pictures) go through
// mapLayers instead: every picture also reads as transparent black outside its data box, as a
// kernel's read with kBorder gives it, and a layer is read whole (pixelsOf: the rule takes a Pixel)
// or as one component of that (channelOf, alphaOf: the rule takes a float):
//
//     kit::mapLayers(kName, *out, box, [a](Pixel f, Pixel b, float m) { ... return pixel; },
//                    kit::pixelsOf(fg), kit::pixelsOf(bg), kit::alphaOf(matte));
//
// The rule returns a Pixel, stored as above, or a float, stored in every channel of the output.
// Rows that lie inside a picture's data box, in the layout the rule takes, are read in place;
// others are gathered into a band's scratch row first, so no pixel loop tests a data box.
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "image/Image.h"

namespace fxx::kit {

// Luminance with the Rec. 601 weights, summed in the order every host path sums it.
inline float luminance(Pixel const& p) { return (0.299f * p.r + 0.587f * p.g) + 0.114f * p.b; }

namespace pixels {

template <int C>
inline Pixel load(float const* p) {
    if constexpr (C == 4) return Pixel{p[0], p[1], p[2], p[3]};
    else if constexpr (C == 2) return Pixel{p[0], p[1], 0.0f, 1.0f};
    else return Pixel{p[0], p[0], p[0], p[0]};
}

template <int C>
inline void store(float* p, Pixel const& v) {
    p[0] = v.r;
    if constexpr (C >= 2) p[1] = v.g;
    if constexpr (C == 4) {
        p[2] = v.b;
        p[3] = v.a;
    }
}

// The channel count (0, 1, 2 or 4) of a float host image whose data box holds the box; throws
// "<op>: ..." for any other image. Nothing is checked for an empty box.
int channelsOf(char const* op, Image const& image, Box const& box);
// The same without the box: any float host image with packed pixels.
int layoutOf(char const* op, Image const& image);

// f(std::integral_constant<int, C>) for the channel count C (1, 2 or 4); nothing for 0.
template <class F>
inline void withChannels(int channels, F&& f) {
    switch (channels) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    default: break;
    }
}

// The first pixel of row y of the box.
inline float const* at(Image const& image, int channels, int x, int y) {
    return image.row<float const>(y) + std::ptrdiff_t(x - image.dod.x0) * channels;
}
inline float* at(Image& image, int channels, int x, int y) {
    return image.row<float>(y) + std::ptrdiff_t(x - image.dod.x0) * channels;
}

}  // namespace pixels

// dst = fn(src) for every pixel of the box; fn takes and returns a Pixel.
template <class Fn>
void mapPixels(char const* op, Image const& src, Image& dst, Box const& box, Fn const& fn) {
    if (box.isEmpty()) return;
    int const cs = pixels::channelsOf(op, src, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (cs == 0 || cd == 0) return;
    pixels::withChannels(cs, [&](auto s) {
        pixels::withChannels(cd, [&](auto d) {
            constexpr int S = decltype(s)::value, D = decltype(d)::value;
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                float const* in = pixels::at(src, S, box.x0, y);
                float* out = pixels::at(dst, D, box.x0, y);
                for (int x = box.x0; x < box.x1; ++x, in += S, out += D)
                    pixels::store<D>(out, fn(pixels::load<S>(in)));
            });
        });
    });
}

// dst = fn(a, b) for every pixel of the box, a and b read at the same place.
template <class Fn>
void mapPixels(char const* op, Image const& a, Image const& b, Image& dst, Box const& box, Fn const& fn) {
    if (box.isEmpty()) return;
    int const ca = pixels::channelsOf(op, a, box);
    int const cb = pixels::channelsOf(op, b, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (ca == 0 || cb == 0 || cd == 0) return;
    pixels::withChannels(ca, [&](auto ia) {
        pixels::withChannels(cb, [&](auto ib) {
            pixels::withChannels(cd, [&](auto id) {
                constexpr int A = decltype(ia)::value, B = decltype(ib)::value, D = decltype(id)::value;
                Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                    float const* pa = pixels::at(a, A, box.x0, y);
                    float const* pb = pixels::at(b, B, box.x0, y);
                    float* out = pixels::at(dst, D, box.x0, y);
                    for (int x = box.x0; x < box.x1; ++x, pa += A, pb += B, out += D)
                        pixels::store<D>(out, fn(pixels::load<A>(pa), pixels::load<B>(pb)));
                });
            });
        });
    });
}

// ---- pictures that need not cover the box ----

// A picture read as whole pixels (the rule takes a Pixel); a null image reads as transparent black.
struct PixelsOf {
    Image const* image;
};
// One component (0 red ... 3 alpha) of a picture's pixels (the rule takes a float).
struct ChannelOf {
    Image const* image;
    int component;
};

inline PixelsOf pixelsOf(Image const& image) { return {&image}; }
inline PixelsOf pixelsOf(boost::intrusive_ptr<Image> const& image) { return {image.get()}; }
inline ChannelOf channelOf(Image const& image, int component) { return {&image, component}; }
inline ChannelOf channelOf(boost::intrusive_ptr<Image> const& image, int component) { return {image.get(), component}; }
inline ChannelOf alphaOf(Image const& image) { return {&image, 3}; }
inline ChannelOf alphaOf(boost::intrusive_ptr<Image> const& image) { return {image.get(), 3}; }

namespace detail {

// One picture's rows over a box, in the layout a rule takes: 4 floats a pixel or 1.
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
    bool inPlace_ = false;      // the layout the rule takes: rows inside the data box are read directly
    bool needsScratch_ = false;
};

template <class L>
inline auto load(float const* p, int i) {
    if constexpr (std::is_same_v<L, PixelsOf>) return pixels::load<4>(p + std::ptrdiff_t(i) * 4);
    else return p[i];
}

template <int D>
inline void store(float* o, Pixel const& v) {
    pixels::store<D>(o, v);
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
    int const channels = pixels::channelsOf(op, dst, box);
    if (channels == 0) return;
    std::array<detail::LayerRows, sizeof...(L)> const rows{detail::LayerRows(op, layers, box)...};
    pixels::withChannels(channels, [&](auto d) {
        detail::mapBands<decltype(d)::value, Fn, L...>(dst, box, workers, fn, rows, std::index_sequence_for<L...>{});
    });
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
