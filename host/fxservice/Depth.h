#pragma once
// Pixel depth: the tile format the host hands the service, and the depth of the files written.
//
//   --depth   tile            PNG, TIFF   EXR
//   8         'BGRA' 8-bit    8-bit       half
//   16        'RGfA' float    16-bit      half
//   half      'RGhA' half     16-bit      half
//   float     'RGfA' float    16-bit      float
//
// Without --depth the frames are 8-bit when every input file is (or there is none: the test card),
// else float; PNG and TIFF files are then written with 16-bit samples. JPEG files are 8-bit always.
#include <optional>
#include <string>

#include "platform/iosurface/IOSurface.h"

namespace fxservice {

enum class Depth { k8, k16, kHalf, kFloat };

std::optional<Depth> parseDepth(std::string const& text);

// The tile format frames of this depth are held and rendered in (16-bit samples have no tile format
// of their own; floats carry them exactly).
OSType tileFormatOf(Depth depth);

// The depth without --depth: 8 unless some input holds more than 8 bits per sample.
inline Depth defaultDepth(bool deeperInput) { return deeperInput ? Depth::kFloat : Depth::k8; }

}  // namespace fxservice
