#pragma once
// The statistics by which Color Link ("colorLink") reads one colour off its sample layer, on a
// straight float RGBA picture in host memory. A pixel counts when its alpha is not 0 (a NaN alpha
// counts); every statistic of a region without such a pixel is opaque black.
//
//   Average            the mean over the rows that hold a counted pixel of each row's mean, so every
//                      such row weighs the same whatever its number of pixels
//   Median             the median of the rows' medians, a row without a counted pixel giving 0
//   Brightest/Darkest  the pixel of the largest/smallest luma 0.114 B + (0.299 R + 0.587 G), the
//                      first one (leftmost, then topmost) on ties
//   Max RGB/Min RGB    the per-channel maximum/minimum
// Medians of an even count are the mean of the two middle values. The rows are split into bands
// over threads; each row writes only its own entry.
#include "core/Export.h"
#include "core/Geometry.h"
#include "effects/color/colorLink.h"

namespace fxx {
class Image;
}

namespace fxx::colorlink {

// The "Point Radius" region of a sample whose data box is `data`: a box of height R/100 of the
// sample's height and width that times the pixel aspect, centred at `center` (fractions of the
// width and height from the sample's centre), clipped to the data box; empty when it has no whole
// pixel or misses the data box.
FXX_EXPORT Box pointRegion(Box const& data, Point2D center, float radius, float pixelAspect);

// The downscale factor of a full-frame median: 2 trunc(sqrt(N / 129600)) for N = width x height
// pixels from 129600 on, else 1; the statistic then sees about 129600 pixels at most.
FXX_EXPORT int medianFactor(Size size);

// The colour of `method` over `region` of `buffer` (float RGBA in host memory covering the
// region): opaque; (0, 0, 0, 1) for an empty region, a region without counted pixels or the
// diffuse method, which has no statistic.
FXX_EXPORT Pixel statistic(Image const& buffer, Box const& region, ops::ColorLink::Method method);

}  // namespace fxx::colorlink
