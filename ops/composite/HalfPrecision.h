#pragma once
// The choices between two layers that the composites make by comparing values (the brighter or
// darker of two lumas), and the hues they take from a layer (a hue, a ratio of differences, turns
// anywhere for a colour near grey), taken alike on both engines.
//
// The host hands OpenCL a render's layers at the device's default precision, half floats, where
// the CPU reads floats; a choice by a comparison would then fall on either side wherever the two
// values lie within that rounding of each other (the winners of near ties), and a hue of a colour
// near grey would turn by the rounding. So both engines compare the values, and take the hues,
// rounded to half precision (to nearest, ties to even: what a half image holds), and keep the
// chosen pixels, and the rest of a colour, at their full precision. The kernels round the same way (a value
// stored as half and read back: "halfPrecision" in their programs).
#include <Imath/half.h>

#include "framework/PixelRows.h"

namespace fxx::composite {

inline float halfPrecision(float v) { return float(Imath::half(v)); }

// A pixel's colour at half precision (alpha 0), and its luma (kit::luminance of it).
inline Pixel halfColour(Pixel const& p) { return Pixel{halfPrecision(p.r), halfPrecision(p.g), halfPrecision(p.b), 0.0f}; }
inline float halfLuma(Pixel const& p) { return kit::luminance(halfColour(p)); }

}  // namespace fxx::composite
