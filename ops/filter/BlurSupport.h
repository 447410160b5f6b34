#pragma once
// What the blur building blocks (and the effects that drive them) share: a size parameter read
// as per-axis amounts, amounts in thousandths of the frame height turned into pixels, the reach of
// each blur, and host images spread over four float lanes for the CPU primitives that filter one
// or four channels only.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Geometry.h"
#include "framework/Operator.h"
#include "core/Parallel.h"
#include "core/Value.h"
#include "image/Image.h"

namespace fxx::blursize {

// Pixel sizes beyond this are taken as this: no picture is that large, and boxes grown by it
// stay far inside the integer range.
inline constexpr float kMaxPixels = 16777216.0f;

// A point as it is, a plain number for both axes, anything else (no value included) zero.
inline Point2D pointOf(Value const& value) {
    switch (value.type()) {
    case Value::kType_Point: return value.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: {
        float const v = value.toFloat();
        return Point2D{v, v};
    }
    default: return Point2D{};
    }
}

// A pixel size a filter can use: NaN, infinities, zero and negative sizes blur nothing; huge ones
// are capped.
inline float usable(float pixels) {
    if (!(pixels > 0.0f) || !std::isfinite(pixels)) return 0.0f;
    return std::min(pixels, kMaxPixels);
}

// Amounts in thousandths of the output frame's height as pixels at render resolution, in single
// precision and in exactly this order (H the frame height):
//   vertical   y / 1000 x H x factor
//   horizontal x / 1000 x H x factor / pixelAspect x renderScaleX / renderScaleY
// so that a size covers the same part of the picture at every resolution and proxy scale, and
// horizontal sizes follow non-square pixels. The results are made usable (above).
inline Point2D toPixels(Point2D const& amount, Operator::OutputContext const& out, float factor) {
    float const h = float(out.size.height);
    float y = amount.y / 1000.0f * h;
    y = y * factor;
    float x = amount.x / 1000.0f * h;
    x = x * factor;
    x = x / out.pixelAspect * out.downsample.x / out.downsample.y;
    return Point2D{usable(x), usable(y)};
}

// Whole pixels of a reach: the ceiling of a usable size.
inline int reachOf(float pixels) {
    return int(std::ceil(usable(pixels)));
}

// How far the Gaussian's lines run beyond the region it writes, in sizes: that far the recursion
// forgets where its lines began to below float precision, so a region cut from a larger input (a
// tile of a frame) gets the pixels of the whole input.
inline constexpr float kGaussianLines = 6.0f;

// The pixels of input the Gaussian of that size (a diameter in pixels) reads on each side of a
// region: the reach of its lines.
inline int gaussianReach(float sizePixels) {
    float const size = usable(sizePixels);
    return size > 0.0f ? reachOf(kGaussianLines * size) : 0;
}

// The smoother runs two pyramid passes at this fraction of the radius.
inline constexpr float kSmootherScale = 0.7037f;

// The pixels of input a box or pyramid pass of that radius reads on each side of a region: its
// taps and the two samples past them that its running sums load; the smoother's two passes read
// twice that of their radius.
inline int pyramidReach(float radiusPixels, bool smoother) {
    auto pass = [](float r) { return usable(r) > 0.0f ? reachOf(r) + 2 : 0; };
    return smoother ? 2 * pass(kSmootherScale * radiusPixels) : pass(radiusPixels);
}

// Float host images of one or two channels spread over four lanes, for the CPU primitives that
// filter four channels (or one, but not two): one channel goes to every lane, two channels to the
// first two lanes with zeros after them. Lanes never mix in those filters, so the channels come
// out as if filtered on their own; `narrow` takes the first lane (or two) back. Four-channel
// images need neither.
inline boost::intrusive_ptr<Image> widen(Image const& source) {
    Image::Descriptor d = source.descriptor();
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_UNKNOWN;
    boost::intrusive_ptr<Image> four(new Image(d));
    int const n = source.dodWidth();
    bool const dual = Image::channelCount(source.channelMask) == 2;
    Parallel::forEachRow(source.dod.y0, source.dod.y1, [&](int y) {
        float const* s = source.row<float const>(y);
        float* o = four->row<float>(y);
        for (int x = 0; x < n; ++x, o += 4) {
            if (dual) {
                o[0] = s[2 * x];
                o[1] = s[2 * x + 1];
                o[2] = o[3] = 0.0f;
            } else {
                o[0] = o[1] = o[2] = o[3] = s[x];
            }
        }
    });
    return four;
}

inline void narrow(Image const& four, Image& destination, Box const& box) {
    Box const b = box.intersect(four.dod).intersect(destination.dod);
    if (b.isEmpty()) return;
    int const channels = Image::channelCount(destination.channelMask);
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float const* s = reinterpret_cast<float const*>(four.pixel(b.x0, y));
        float* o = reinterpret_cast<float*>(destination.pixel(b.x0, y));
        for (int x = 0; x < b.width(); ++x, s += 4, o += channels)
            for (int c = 0; c < channels; ++c) o[c] = s[c];
    });
}

// A new float host image of four lanes over the box (pixels not set).
inline boost::intrusive_ptr<Image> fourLanes(Image const& like, Box const& box) {
    Image::Descriptor d = like.descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_UNKNOWN;
    d.dod = box;
    return boost::intrusive_ptr<Image>(new Image(d));
}

// Runs a CPU filter of four (or, with `oneChannel`, also one) channels on a host source of any
// channel count: other sources are spread over four lanes and the result narrowed back into the
// destination over the box.
template <class Filter>
void onFourLanes(Image const& source, Image& destination, Box const& box, bool oneChannel, Filter&& filter) {
    int const channels = Image::channelCount(source.channelMask);
    if (channels == 4 || (oneChannel && channels == 1)) {
        filter(source, destination);
        return;
    }
    boost::intrusive_ptr<Image> const four = widen(source);
    boost::intrusive_ptr<Image> const result = fourLanes(source, box);
    filter(*four, *result);
    narrow(*result, destination, box);
}

}  // namespace fxx::blursize
