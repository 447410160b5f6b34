#pragma once
// Component rules shared by every host pixel path of image/ (conversion, fill, swizzle,
// scaling). One float-to-integer rounding for the whole system: 0 below 0 (and for NaN), the
// maximum above 1, otherwise the truncation of v x maximum + 0.5, product and sum in single
// precision.
#include <cstdint>

namespace fxx::pixel {

inline std::uint8_t q8(float v) noexcept {
    if (!(v >= 0.0f)) return 0;  // also NaN
    if (v > 1.0f) return 255;
    return std::uint8_t(v * 255.0f + 0.5f);
}

inline std::uint16_t q16(float v) noexcept {
    if (!(v >= 0.0f)) return 0;
    if (v > 1.0f) return 65535;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// Luma of three components; the weights of each form sum to the format's maximum, so white stays
// white. The fourth component never enters a luma.
inline std::uint8_t luma8(unsigned r, unsigned g, unsigned b) noexcept {
    return std::uint8_t((76u * r + 150u * g + 29u * b) / 255u);
}
inline std::uint16_t luma16(unsigned r, unsigned g, unsigned b) noexcept {
    return std::uint16_t((19532u * r + 38550u * g + 7453u * b) / 65535u);
}
inline float lumaf(float r, float g, float b) noexcept { return (r * 0.299f + g * 0.587f) + b * 0.114f; }

}  // namespace fxx::pixel
