#pragma once
// Internal to image/ and its tests: the two variants of Engine::convertFloatToUInt8, and which
// pairs the conversion writes. Both variants take a float four-channel source and an 8-bit
// four-channel destination, work over the destination's data box in row bands and give the same
// bytes.
#include "image/Image.h"

namespace fxx::detail {

// Whether Engine::convert writes the destination's pixels for this pair of formats and channel
// masks: some pairs are left untouched (image/README.md).
bool converts(Image::Format sourceFormat, Image::ChannelMask sourceMask, Image::Format destinationFormat,
              Image::ChannelMask destinationMask);

void convertFloatToUInt8Scalar(Image const& source, Image& destination);
// Falls back to the scalar variant where SSE4.1 code was not compiled.
void convertFloatToUInt8Vector(Image const& source, Image& destination);

}  // namespace fxx::detail
