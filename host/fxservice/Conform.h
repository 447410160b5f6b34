#pragma once
// Clips conformed to the frame, as editing applications conform a clip whose size differs from the
// project's: the picture scaled uniformly to fit inside the frame (or to fill it, cropped), or
// stretched to it, centred, transparent outside; or left as it is.
//
// The picture is placed as the rectangle of width sx w and height sy h centred on the frame; each
// frame pixel samples it at its centre with a triangle filter of radius max(1, 1/s) source pixels
// (bilinear when enlarging, an area-like mean when reducing), the picture's edge pixels repeated
// outside it, and is weighted by the share of its area the rectangle covers. Colour is
// premultiplied, so the uncovered part is transparent.
#include <optional>
#include <string>

#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// Place (not a choice of the command line): the picture at its own size, centred, where the frame
// is set by something else than the picture a render's output takes its size from.
enum class Conform { Fit, Fill, Stretch, None, Place };

std::optional<Conform> parseConform(std::string const& text);

// The picture conformed to a width x height frame in a new surface of its format; the picture
// itself when its size is the frame's or for Conform::None; nothing when the new surface cannot be
// made.
IOSurfaceRef conformFrame(IOSurfaceRef const& picture, int width, int height, Conform mode);

}  // namespace fxservice
