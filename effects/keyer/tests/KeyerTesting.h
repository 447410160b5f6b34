#pragma once
// Pictures and references the keyer effects' tests share.
#include <vector>

#include "core/Geometry.h"
#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::keyer_testing {

using test::ImagePtr;

// A straight float RGBA picture, `width` pixels a row, the rows one after another from the list;
// the frame is the picture.
ImagePtr straightPixels(std::vector<Pixel> const& pixels, int width);
// The harness's pattern picture with its colour divided by its alpha, marked straight.
ImagePtr straightPattern(Size frame, std::uint32_t seed);
// Pixel (x, y) of a float host picture as four floats (one channel in all four).
Pixel at(Image const& image, int x, int y);

}  // namespace fxx::keyer_testing
