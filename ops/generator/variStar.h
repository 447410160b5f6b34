#pragma once
// The star that "variStar" convolves its highlights with, for tests that check it.
#include "core/Export.h"
#include "core/Intrusive.h"
#include "image/Image.h"

namespace fxx::op_variStar {

// A one-channel 8-bit host image of (2 ceil(sx) + 1) x (2 ceil(sy) + 1) pixels holding the
// coverage (0 to 255) of a star of `spokes` needles: tips on the unit circle, the first pointing
// to negative y, notches at radius max(0.01, spokes / 1000) between them, turned by `degrees`,
// scaled by (sx, sy) and centred on the image's middle pixel. No spokes draw nothing.
FXX_EXPORT boost::intrusive_ptr<Image> starKernel(float sx, float sy, int spokes, float degrees);

}  // namespace fxx::op_variStar
