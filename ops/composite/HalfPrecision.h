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
// chosen pixels, and the rest of a colour, at their full precision. The kernels round the same way
// (a value stored as half and read back: "halfPrecision" in their programs).
#include <Imath/half.h>

#include <bit>
#include <cstdint>

#include "framework/PixelRows.h"

namespace fxx::composite {

// Within half's normal range (2^-14 up to its largest value) the float's mantissa rounded to ten
// bits, to nearest, ties to even, on its bits (what the conversion to half and back gives, without
// it); elsewhere (half's subnormals, beyond its range, infinities, NaNs) through the conversion.
inline float halfPrecision(float v) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint32_t const magnitude = bits & 0x7FFFFFFFu;
    // 2^-14 <= |v| < 65504 + 16 (the first value that rounds past half's largest, 65504).
    if (magnitude >= 0x38800000u && magnitude < 0x477FF000u) {
        bits += 0x0FFFu + ((bits >> 13) & 1u);
        return std::bit_cast<float>(bits & ~0x1FFFu);
    }
    return float(Imath::half(v));
}

// A pixel's colour at half precision (alpha 0), and its luma (kit::luminance of it).
inline Pixel halfColour(Pixel const& p) { return Pixel{halfPrecision(p.r), halfPrecision(p.g), halfPrecision(p.b), 0.0f}; }
inline float halfLuma(Pixel const& p) { return kit::luminance(halfColour(p)); }

}  // namespace fxx::composite
