#pragma once
// The two variants of Engine::convertFloatToUInt8 (internal to image/ and its tests). Both take a
// float four-channel source and an 8-bit four-channel destination, work over the destination's
// data box in row bands and give the same bytes.
#include "image/Image.h"

namespace fxx::detail {

void convertFloatToUInt8Scalar(Image const& source, Image& destination);
// Falls back to the scalar variant where SSE4.1 code was not compiled.
void convertFloatToUInt8Vector(Image const& source, Image& destination);

}  // namespace fxx::detail
