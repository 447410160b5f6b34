#pragma once
// What the blur building blocks (and the effects that drive them) share: amounts in thousandths of
// the frame height turned into pixels, and the reach of each blur.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Geometry.h"
#include "framework/Operator.h"
#include "image/Engine.h"
#include "imaging/Blur.h"
#include "imaging/EdgeMode.h"
#include "imaging/SeparableBlur.h"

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

// A box or pyramid radius in pixels: thousandths of the frame height while autoScale is on (as
// toPixels), else pixels; held to the largest radius the CPU passes take.
inline Point2D boxRadius(Point2D const& amount, Operator::OutputContext const& out, bool autoScale) {
    Point2D const r = autoScale ? toPixels(amount, out, 1.0f) : Point2D{usable(amount.x), usable(amount.y)};
    return Point2D{std::min(r.x, imaging::kMaxBlurRadius), std::min(r.y, imaging::kMaxBlurRadius)};
}

// Whole pixels of a reach: the ceiling of a usable size.
inline int reachOf(float pixels) {
    return int(std::ceil(usable(pixels)));
}

// How far the Gaussian's lines run beyond the region it writes, in sizes: that far the recursion
// forgets where its lines began to below float precision, so a region cut from a larger input (a
// tile of a frame) gets the pixels of the whole input.
inline constexpr float kGaussianLines = Blur::kForgetSizes;

// The pixels of input the Gaussian of that size (a diameter in pixels) reads on each side of a
// region: the reach of its lines.
inline int gaussianReach(float sizePixels) {
    float const size = usable(sizePixels);
    return size > 0.0f ? reachOf(kGaussianLines * size) : 0;
}

// The region the Gaussian runs its lines over to write `box` of an input over `sourceDod` (sizes
// in pixels): the box itself when it is the whole input or reaches beyond it, else the box widened
// by the lines' reach within the input, so that a region cut from a larger input gets the pixels
// of the whole input.
inline Box gaussianLines(Box const& box, Box const& sourceDod, Point2D const& size) {
    if (sourceDod.isEmpty() || box == sourceDod) return box;
    return box.grown(gaussianReach(size.x), gaussianReach(size.y)).intersect(sourceDod.unite(box));
}

// The source over exactly what the box needs: itself when its data box holds the box, else a copy
// over the box with zeros where the source has no pixels.
inline boost::intrusive_ptr<Image> covering(Engine& engine, boost::intrusive_ptr<Image> const& src, Box const& box) {
    if (!src->dod.isEmpty() && src->dod.contains(box)) return src;
    return engine.copyPadded(src, box);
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

// Where the smoother's first pass writes (radii already scaled): the box grown by what the second
// pass reads within the source, so that the second pass reads real neighbours (wrapping reads the
// far side, so an axis whose reach leaves the source takes the source's whole extent); the box
// itself when it is the whole source (or reaches beyond it).
inline Box smootherRegion(Box const& box, Box const& sourceDod, Point2D const& radius, EdgeMode mode) {
    if (!sourceDod.contains(box) || box == sourceDod) return box;
    Box region = box.grown(pyramidReach(radius.x, false), pyramidReach(radius.y, false));
    if (mode == EdgeMode::Wrap) {
        if (region.x0 < sourceDod.x0 || region.x1 > sourceDod.x1) {
            region.x0 = sourceDod.x0;
            region.x1 = sourceDod.x1;
        }
        if (region.y0 < sourceDod.y0 || region.y1 > sourceDod.y1) {
            region.y0 = sourceDod.y0;
            region.y1 = sourceDod.y1;
        }
    }
    return region.intersect(sourceDod);
}

}  // namespace fxx::blursize
