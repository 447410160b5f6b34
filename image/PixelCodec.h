#pragma once
// Components of every host format as floats and back, for resamplers that work in float: integers
// through 0..1 with the image rounding rule (PixelMath.h), halves through Imath.
#include <Imath/half.h>

#include <cstdint>

#include "image/PixelMath.h"

namespace fxx::pixel {

template <class T>
struct Codec;
template <>
struct Codec<std::uint8_t> {
    static float in(std::uint8_t v) { return float(v) / 255.0f; }
    static std::uint8_t out(float v) { return q8(v); }
};
template <>
struct Codec<std::uint16_t> {
    static float in(std::uint16_t v) { return float(v) / 65535.0f; }
    static std::uint16_t out(float v) { return q16(v); }
};
template <>
struct Codec<float> {
    static float in(float v) { return v; }
    static float out(float v) { return v; }
};
template <>
struct Codec<Imath::half> {
    static float in(Imath::half v) { return float(v); }
    static Imath::half out(float v) { return Imath::half(v); }
};

}  // namespace fxx::pixel
