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
//
// Each helper builds a rule into one row loop only, from four-float pixels to four-float pixels:
// RGBA rows are read and written in place, rows of narrower images go through a band's scratch
// row (widened before the rule, stored in the image's layout after it) by code that does not
// depend on the rule. Four-channel pictures, the common case, take no extra pass; an operator's
// compile time does not grow with the layouts it may meet.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "image/Image.h"

namespace fxx::kit {

// How a rule's first source is read: as stored, or each pixel premultiplied (colour times alpha)
// or straightened (colour over alpha; a pixel whose alpha is below 0.0001 or NaN all 0), or
// straightened and then premultiplied, as it is read: the arithmetic of the engines' premultiply
// and straighten (Engine::premultiply, Engine::straighten) without a pass over the picture.
// kit::Filter uses it for the leaves that take their input through their rule alone
// (framework/Filter.h, kAlphaAsItReads).
enum class AlphaRead : std::uint8_t { AsStored, Premultiply, Straighten, StraightenPremultiply };

// A premultiplied float RGBA host picture seen as straight (kit::StraightSource,
// framework/Filter.h): its pixels, borrowed, for a child that straightens each as it reads it;
// the picture is kept alive by the view. The kit's pixel rows read it so (mapPixels through a
// filter's Frame, mapLayers and LayerRows); for anything else it is no picture.
class StraightView final : public Image {
public:
    explicit StraightView(boost::intrusive_ptr<Image> stored)
        : Image(as(*stored, Image::ALPHA_STRAIGHT), stored->data, stored->rowBytes), stored_(std::move(stored)) {}
    boost::intrusive_ptr<Image> const& stored() const { return stored_; }

    static Image::Descriptor as(Image const& image, Image::AlphaType alpha) {
        Image::Descriptor d = image.descriptor();
        d.alphaType = alpha;
        return d;
    }

private:
    boost::intrusive_ptr<Image> stored_;
};

// Luminance with the Rec. 601 weights, summed in the order every host path sums it.
inline float luminance(Pixel const& p) { return (0.299f * p.r + 0.587f * p.g) + 0.114f * p.b; }

// A tone curve's power x^e of a value x >= 0, given as `power`, beyond white: a curve meant for 0
// to 1 that steepens there (e > 1) goes on along its tangent at 1, 1 + e (x - 1), so a bright
// sample grows no faster than e times itself rather than as its power (a highlight of 65504 at
// e = 4 was 1.8e19, one of 1e10 an infinity). Up to 1, and for e <= 1, the power itself. The
// kernels' prelude has the same rule (beyondWhite).
inline float beyondWhite(float x, float e, float power) { return x > 1.0f && e > 1.0f ? 1.0f + e * (x - 1.0f) : power; }

// The term of the screen of x and y beside their larger one: x + y - x y where neither is below 0.
// With one below 0 that term rises above the other as |x| (y - 1) (the rounding of a blur or an
// FFT below a huge sample, screened over a picture that is bright there, made an infinity), so
// the screen is then the larger of the two: the term is x, which the maximum with both leaves out.
// Within [0, 1], and for any values of at least 0, the screen is as it was. Lanes:
// kit::lanes::screenTerm; kernels: screenTerm in the prelude.
inline float screenTerm(float x, float y) { return x < 0.0f || y < 0.0f ? x : x + y - x * y; }

// One pixel read as AlphaRead says, for a leaf's rows of its own (kAlphaAsItReads, Frame::read,
// Scene::read): the arithmetic of the kit's rows and the engines' passes. straightened is
// AlphaRead::Straighten: the colour divided by an alpha of at least 0.0001, else (and for NaN)
// the pixel all zero.
inline Pixel straightened(Pixel const& p) {
    if (!(p.a >= 0.0001f)) return Pixel{0.0f, 0.0f, 0.0f, 0.0f};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}
inline Pixel premultiplied(Pixel const& p) { return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }
inline Pixel readAs(Pixel const& p, AlphaRead read) {
    switch (read) {
    case AlphaRead::AsStored: break;
    case AlphaRead::Premultiply: return premultiplied(p);
    case AlphaRead::Straighten: return straightened(p);
    case AlphaRead::StraightenPremultiply: return premultiplied(straightened(p));
    }
    return p;
}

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

namespace detail {

// One rule's row: n four-float pixels from each source (in[k]) into n four-float pixels (out).
using RowFn = void (*)(void const* rule, float const* const* in, float* out, int n);

// Runs `row` over the box for images that hold it: the sources' and the destination's layouts are
// checked (errors naming op), RGBA rows are passed in place, others through a band's scratch rows;
// a first source read otherwise than as stored (an RGBA one) goes through scratch converted.
void mapImageRows(char const* op, std::initializer_list<Image const*> sources, Image& dst, Box const& box, RowFn row,
                  void const* rule, AlphaRead read = AlphaRead::AsStored);

}  // namespace detail

// dst = fn(src) for every pixel of the box; fn takes and returns a Pixel. `read` converts each
// source pixel as it is read (an RGBA source; others are read as stored).
template <class Fn>
void mapPixels(char const* op, Image const& src, Image& dst, Box const& box, Fn const& fn,
               AlphaRead read = AlphaRead::AsStored) {
    if (box.isEmpty()) return;
    detail::mapImageRows(
        op, {&src}, dst, box,
        [](void const* rule, float const* const* in, float* out, int n) {
            Fn const& f = *static_cast<Fn const*>(rule);
            float const* s = in[0];
            for (int i = 0; i < n; ++i, s += 4, out += 4) pixels::store<4>(out, f(pixels::load<4>(s)));
        },
        &fn, read);
}

// dst = fn(a, b) for every pixel of the box, a and b read at the same place.
template <class Fn>
void mapPixels(char const* op, Image const& a, Image const& b, Image& dst, Box const& box, Fn const& fn) {
    if (box.isEmpty()) return;
    detail::mapImageRows(
        op, {&a, &b}, dst, box,
        [](void const* rule, float const* const* in, float* out, int n) {
            Fn const& f = *static_cast<Fn const*>(rule);
            float const* pa = in[0];
            float const* pb = in[1];
            for (int i = 0; i < n; ++i, pa += 4, pb += 4, out += 4)
                pixels::store<4>(out, f(pixels::load<4>(pa), pixels::load<4>(pb)));
        },
        &fn);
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
    // Floats a pixel of the rows (4 or 1).
    int stride() const { return stride_; }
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
    bool straighten_ = false;   // a straightened view: its stored pixels divided as they are gathered
};

template <class L>
inline auto load(float const* p, int i) {
    if constexpr (std::is_same_v<L, PixelsOf>) return pixels::load<4>(p + std::ptrdiff_t(i) * 4);
    else return p[i];
}

// A rule's result as four floats: a Pixel as it is, a float in every channel.
inline Pixel fourOf(Pixel const& v) { return v; }
inline Pixel fourOf(float v) { return {v, v, v, v}; }

template <class Fn, class... L, std::size_t... I>
void layerRow(void const* rule, [[maybe_unused]] float const* const* in, float* out, int n, std::index_sequence<I...>) {
    Fn const& f = *static_cast<Fn const*>(rule);
    std::array<float const*, sizeof...(L)> const rows{in[I]...};
    for (int i = 0; i < n; ++i, out += 4) pixels::store<4>(out, fourOf(f(load<L>(rows[I], i)...)));
}

// Runs `row` over the box with the pictures' rows (in place, zeros or gathered) and the
// destination's rows (in place when RGBA, else a band's scratch row stored in its layout after the
// rule), over `workers` bands as fxx::Parallel takes them.
void mapLayerRows(Image& dst, int channels, Box const& box, int workers, LayerRows const* rows, std::size_t count,
                  RowFn row, void const* rule);

}  // namespace detail

// dst = fn(layers...) for every pixel of the box (see the top of the file), over `workers` as
// fxx::Parallel takes them (negative: every hardware thread).
template <class Fn, class... L>
void mapLayersWith(char const* op, int workers, Image& dst, Box const& box, Fn const& fn, L const&... layers) {
    if (box.isEmpty()) return;
    int const channels = pixels::channelsOf(op, dst, box);
    if (channels == 0) return;
    std::array<detail::LayerRows, sizeof...(L)> const rows{detail::LayerRows(op, layers, box)...};
    detail::mapLayerRows(
        dst, channels, box, workers, rows.data(), rows.size(),
        [](void const* rule, float const* const* in, float* out, int n) {
            detail::layerRow<Fn, L...>(rule, in, out, n, std::index_sequence_for<L...>{});
        },
        &fn);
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
