#pragma once
// Convolution kernels drawn from vector shapes (the star of "variStar" and "multiStar", the
// aperture of "rackFocus"): one-channel 8-bit host images of (2 ceil(half.x) + 1) x
// (2 ceil(half.y) + 1) pixels holding a shape's coverage (0 to 255).
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "image/Image.h"

namespace fxx {

class ZPath;

// A kernel image for the half sizes, cleared.
FXX_EXPORT boost::intrusive_ptr<Image> blankKernel(Point2D half);

// `path`, a closed shape around the origin in units of the half sizes, turned by `degrees`, then
// scaled by the half sizes, then centred on the kernel's middle, drawn into it as coverage.
FXX_EXPORT void drawKernelShape(Image& kernel, ZPath const& path, Point2D half, float degrees);

// Whether a kernel covers any pixel.
FXX_EXPORT bool coversAny(Image const& kernel);

}  // namespace fxx
