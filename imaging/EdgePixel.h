#pragma once
// The one-channel pixel fetch with edge handling that the lens effects use on the CPU, and that
// the geometry building blocks (resize) and the warps call from their row bands as well: the float
// of pixel (x, y) of a one-channel float image, resolved by an edge mode exactly as the
// four-channel fxx::fetchEdgePixelRgba resolves it (imaging/EdgeSampling.h): the pixel
// inside the sampler's box, else zero (Transparent), the clamped pixel (Repeat), the mirrored
// pixel (Reflect) or the tiled pixel (Wrap). An empty box, and a resolved position outside the
// image's data box, read zero. Header-only: it inlines into the callers' row loops.
#include "imaging/EdgeSampling.h"

namespace fxx {

inline float fetchEdgePixel(EdgeSampler const& s, int x, int y, EdgeMode mode) {
    float v;
    edgesampling::fetch<1>(s, x, y, mode, &v);
    return v;
}

}  // namespace fxx
