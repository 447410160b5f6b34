#include "imaging/BoxBlur.h"

#include "imaging/ChannelBlur.h"
#include "imaging/ImagePlane.h"
#include "imaging/SeparableBlur.h"

namespace fxx {
namespace {

using imaging::LaneRadii;

bool blurrable(Image const& image) {
    int channels = Image::channelCount(image.channelMask);
    return image.data != nullptr && image.format == Image::kFormat_Float && (channels == 1 || channels == 4);
}

void run(imaging::LineKernel kernel, Image const& src, Image& dst, Box const& box, LaneRadii const& rx,
         LaneRadii const& ry, EdgeMode mode, bool fourChannelsOnly) {
    if (!isEdgeMode(mode) || box.isEmpty()) return;
    if (!blurrable(src) || !blurrable(dst) || src.channelMask != dst.channelMask) return;
    if (fourChannelsOnly && Image::channelCount(src.channelMask) != 4) return;
    // Only the part of the box that the destination holds can be written.
    Box const b = box.intersect(dst.dod);
    if (b.isEmpty()) return;
    imaging::separableBlur(kernel, imaging::planeOf(src), imaging::planeOf(dst), imaging::rectOf(b), rx, ry, mode);
}

LaneRadii xOf(ChannelBlurRadii const& r) {
    return {{r.red.x, r.green.x, r.blue.x, r.alpha.x}};
}
LaneRadii yOf(ChannelBlurRadii const& r) {
    return {{r.red.y, r.green.y, r.blue.y, r.alpha.y}};
}

}  // namespace

void boxBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode) {
    run(imaging::LineKernel::Box, src, dst, box, LaneRadii::all(radius.x), LaneRadii::all(radius.y), mode, false);
}

void pyramidBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode) {
    run(imaging::LineKernel::Pyramid, src, dst, box, LaneRadii::all(radius.x), LaneRadii::all(radius.y), mode,
        false);
}

void channelBoxBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode) {
    run(imaging::LineKernel::Box, src, dst, box, xOf(radii), yOf(radii), mode, true);
}

void channelPyramidBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode) {
    run(imaging::LineKernel::Pyramid, src, dst, box, xOf(radii), yOf(radii), mode, true);
}

}  // namespace fxx
