#pragma once
// Internal to imaging/: a host image seen as a kernel view.
#include "image/Image.h"
#include "imaging/Raster.h"

namespace fxx::imaging {

inline Rect rectOf(Box const& b) {
    return {b.x0, b.y0, b.x1, b.y1};
}

// The image's pixels as a view: four channels for RGB and RGBA, two for the dual layout, none
// for mask 0, one otherwise; 8-bit and float samples are filterable, other formats are not.
inline Plane planeOf(Image const& image) {
    Plane p;
    p.data = image.data;
    p.rowBytes = image.rowBytes;
    p.pixelBytes = image.pixelBytes;
    p.channels = Image::channelCount(image.channelMask);
    p.sample = image.format == Image::kFormat_Float   ? Sample::F32
               : image.format == Image::kFormat_UInt8 ? Sample::U8
                                                       : Sample::Other;
    p.box = rectOf(image.dod);
    return p;
}

// Whether an image has host pixels covering `box`.
inline bool holds(Image const& image, Box const& box) {
    return image.data != nullptr && !box.isEmpty() && box.x0 >= image.dod.x0 && box.y0 >= image.dod.y0 &&
           box.x1 <= image.dod.x1 && box.y1 <= image.dod.y1;
}

}  // namespace fxx::imaging
