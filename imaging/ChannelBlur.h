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

}  // namespace fxx
