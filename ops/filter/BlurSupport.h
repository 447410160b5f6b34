#pragma once
// What the blur building blocks (and the effects that drive them) share: amounts in thousandths of
// the frame height turned into pixels, and the reach of each blur.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Geometry.h"
#include "framework/Operator.h"

namespace fxx::blursize {

// Pixel sizes beyond this are taken as this: no picture is that large, and boxes grown by it
// stay far inside the integer range.
inline constexpr float kMaxPixels = 16777216.0f;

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

}  // namespace fxx::blursize
