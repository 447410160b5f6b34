/*
 * Blurs images with a Gaussian whose horizontal and vertical sizes are set apart, over a given
 * box. The methods check that the images hold the box, turn each size into a sigma with the box's
 * extent along that axis, and pass planes and rectangles to the recursive filters. When a check
 * fails they return silently and the destination keeps its pixels. Two free functions stand beside
 * the class: one reduces a matte to a single float channel, the other blurs each channel by its
 * own sigmas.
 */
#include "imaging/Blur.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/ChannelBlur.h"
#include "imaging/FilterSizes.h"
#include "imaging/ImagePlane.h"
#include "imaging/RecursiveGaussian.h"

namespace fxx {

Blur::Blur(float x_, float y_) : x(x_), y(y_) {}

Blur::Blur(Point2D const& size) : x(size.x), y(size.y) {}

void Blur::setSize(Point2D const& size) {
    x = size.x;
    y = size.y;
}

ID Blur::id() const {
    static ID const name("blur", -1, true);
    return name;
}

Box Blur::computeROI(Box const& box) const {
    return imaging::growByReach(box, x, y);
}

// Joins what the frame and the box each need, then cuts that to the box grown by kForgetSizes
// times the sizes, so a huge frame does not make a small box costly. With an empty or infinite box
// or frame, only the box's own region is used.
Box Blur::drawnFor(Box const& box, Box const& frame) const {
    if (frame.isEmpty() || frame.isInfinite() || box.isEmpty() || box.isInfinite()) return computeROI(box);
    return computeROI(frame).unite(computeROI(box)).intersect(imaging::growByReach(box, kForgetSizes * x, kForgetSizes * y));
}

// One non-zero axis is enough, the exact opposite of the test by which blur falls back to a plain
// copy.
bool Blur::hasEffect() const {
    return x != 0.0f || y != 0.0f;
}

void Blur::set(ID const& key, Value const& value) {
    imaging::setSizeByKey(x, y, key, value);
}

void Blur::process(Image const& src, Image& dst, Box const& box) {
    blur(src, dst, box);
}

void Blur::blur(Image const& src, Image& dst) {
    // The whole data box of the source is blurred, so the destination has to hold that box as
    // well.
    blur(src, dst, src.dod);
}

void Blur::blur(Image const& src, Image& dst, Box const& box) {
    // Comes before the checks below, so with both sizes zero they are not applied and copy alone
    // deals with the images.
    if (x == 0.0f && y == 0.0f) {
        copy(src, dst, box, Image::ChannelMask(0));
        return;
    }
    if (!imaging::holds(src, box) || !imaging::holds(dst, box)) return;
    if (src.format != dst.format || src.channelMask != dst.channelMask) return;
    imaging::Rect const r = imaging::rectOf(box);
    imaging::recursiveGaussian(imaging::planeOf(src), imaging::planeOf(dst), r, imaging::blurSigma(x, r.width()),
                               imaging::blurSigma(y, r.height()));
}

// The source and the work image must hold all of box, the destination only keep. The sigmas come
// from box and not from keep, so choosing a smaller part to keep does not change them.
void Blur::blur(Image const& src, Image& work, Image& dst, Box const& box, Box const& keep) {
    if (!imaging::holds(src, box) || !imaging::holds(work, box) || !imaging::holds(dst, keep)) return;
    imaging::Rect const r = imaging::rectOf(box);
    imaging::recursiveGaussianKept(imaging::planeOf(src), imaging::planeOf(work), imaging::planeOf(dst), r,
                                   imaging::rectOf(keep), imaging::blurSigma(x, r.width()),
                                   imaging::blurSigma(y, r.height()));
}

// The matte must hold the box too, except when both sizes are zero: then the source is copied and
// the matte is not read.
void Blur::blur(Image const& src, Image const& matte, Image& dst, Box const& box) {
    if (x == 0.0f && y == 0.0f) {
        copy(src, dst, box, Image::ChannelMask(0));
        return;
    }
    if (!imaging::holds(src, box) || !imaging::holds(dst, box) || !imaging::holds(matte, box)) return;
    imaging::Rect const r = imaging::rectOf(box);
    imaging::matteGaussian(imaging::planeOf(src), imaging::planeOf(matte), imaging::planeOf(dst), r,
                           imaging::blurSigma(x, r.width()), imaging::blurSigma(y, r.height()));
}

// The result covers exactly box, which may reach past the matte: pixels there become 0. Expects
// float samples in the matte, as they are read in place without conversion.
boost::intrusive_ptr<Image> matteValues(Image const& matte, Box const& box) {
    Image::Descriptor d{matte.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    boost::intrusive_ptr<Image> values(new Image(d));
    int const channels = Image::channelCount(matte.channelMask);
    // Each row writes only its own output row, so the rows can run in parallel without locking.
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* o = values->row<float>(y);
        for (int x = box.x0; x < box.x1; ++x, ++o) {
            float const* p = matte.dod.contains(x, y) ? reinterpret_cast<float const*>(matte.pixel(x, y)) : nullptr;
            *o = !p || channels == 0 ? 0.0f : channels == 1 ? p[0] : channels == 4 ? p[3] : 1.0f;
        }
    });
    return values;
}

// Takes sigmas as they are, without the conversion from size that the class makes. Images that are
// not float leave the destination untouched.
void channelGaussianBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& sigmas) {
    if (box.isEmpty() || !imaging::holds(src, box) || !imaging::holds(dst, box)) return;
    if (src.format != Image::kFormat_Float || dst.format != Image::kFormat_Float) return;
    if (Image::channelCount(src.channelMask) == 1 && Image::channelCount(dst.channelMask) == 1) {
        // One channel by the red sigmas: each sample takes the steps the red lane of a four-channel
        // pixel takes, so the values are those of that lane to the bit.
        imaging::recursiveGaussian(imaging::planeOf(src), imaging::planeOf(dst), imaging::rectOf(box), sigmas.red.x,
                                   sigmas.red.y);
        return;
    }
    // The order red, green, blue, alpha has to match the order of the channels within a pixel, as
    // the filter gets plain arrays.
    float const sx[4] = {sigmas.red.x, sigmas.green.x, sigmas.blue.x, sigmas.alpha.x};
    float const sy[4] = {sigmas.red.y, sigmas.green.y, sigmas.blue.y, sigmas.alpha.y};
    imaging::channelGaussian(imaging::planeOf(src), imaging::planeOf(dst), imaging::rectOf(box), sx, sy);
}

}  // namespace fxx
