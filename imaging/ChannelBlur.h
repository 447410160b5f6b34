#pragma once
// Box and pyramid blurs of a four-channel float host image in which every channel has its own
// horizontal and vertical radius. A channel gets exactly what fxx::boxBlur / fxx::pyramidBlur give
// with its radii (the same edge modes, passes and kernels); a direction whose four radii are all
// below 0.05 is not blurred, otherwise every channel blurs with its own radius, and a radius of 0
// leaves its channel unchanged. Writes exactly `box` of dst; src and dst may be the same image.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx {

class Image;

// Radii in pixels per channel, in the pixel's channel order: x horizontal, y vertical.
struct ChannelBlurRadii {
    Point2D red;
    Point2D green;
    Point2D blue;
    Point2D alpha;
};

void channelBoxBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode);
void channelPyramidBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode);

// The recursive Gaussian of fxx::Blur with a standard deviation per channel (here the pairs are
// sigmas in pixels, not radii): rows, then columns, of `box` of dst from src (four-channel float
// images holding the box; src and dst may be the same image), lines extended with their end
// samples. A sigma of 0 leaves its channel exactly as it is; an axis whose four sigmas are 0 is not
// filtered. A one-channel image blurs by the red sigmas, its values those of the red
// lane of a four-channel image to the bit. Other layouts are left alone.
void channelGaussianBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& sigmas);

}  // namespace fxx
