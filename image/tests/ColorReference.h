#pragma once
// The colour conversions written out from their definitions, in double precision, and telling
// inputs for each: the oracle of the conversion primitive and of the "convert" operator.
#include <array>
#include <cmath>
#include <vector>

#include "image/ColorConvert.h"

namespace fxx::test {

using D4 = std::array<double, 4>;

inline constexpr ColorConversion kConversions[] = {ColorConversion::RGB2YUV,   ColorConversion::YUV2RGB,
                                                   ColorConversion::RGB2YCbCr, ColorConversion::YCbCr2RGB,
                                                   ColorConversion::RGB2LAB,   ColorConversion::LAB2RGB};

inline double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

inline D4 colorReference(ColorConversion mode, D4 p) {
    double const x = p[0], y = p[1], z = p[2];
    switch (mode) {
    case ColorConversion::RGB2YUV:
        return {0.257 * x + 0.504 * y + 0.098 * z + 16.0 / 255, -0.148 * x - 0.291 * y + 0.439 * z + 0.5,
                0.439 * x - 0.368 * y - 0.071 * z + 0.5, p[3]};
    case ColorConversion::YUV2RGB: {
        double const Y = x - 16.0 / 255, U = y - 0.5, V = z - 0.5;
        return {1.164 * Y + 1.596 * V, 1.164 * Y - 0.813 * V - 0.391 * U, 1.164 * Y + 2.018 * U, p[3]};
    }
    case ColorConversion::RGB2YCbCr:
        return {0.299 * x + 0.587 * y + 0.114 * z, -0.169 * x - 0.331 * y + 0.5 * z, 0.5 * x - 0.419 * y - 0.081 * z, p[3]};
    case ColorConversion::YCbCr2RGB: return {x + 1.4 * z, x - 0.343 * y - 0.711 * z, x + 1.765 * y, p[3]};
    case ColorConversion::RGB2LAB: {
        double const X = (0.412453 * x + 0.357580 * y + 0.180423 * z) / 0.950456;
        double const Y = 0.212671 * x + 0.715160 * y + 0.072169 * z;
        double const Z = (0.019334 * x + 0.119193 * y + 0.950227 * z) / 1.088754;
        double const L = Y > 0.008856 ? 116 * std::cbrt(Y) - 16 : 903.3 * Y;
        return {L, 500 * (labF(X) - labF(Y)), 200 * (labF(Y) - labF(Z)), p[3]};
    }
    case ColorConversion::LAB2RGB: break;
    }
    double const y0 = std::pow((x + 16) / 116, 3);
    double const Y = y0 > 0.008856 ? y0 : x / 903;
    double const fy = Y > 0.008856 ? std::cbrt(Y) : 7.787 * Y + 16.0 / 116;
    double const fx = y / 500 + fy, fz = fy - z / 200;
    double const X = (fx > 0.206893 ? fx * fx * fx : (fx - 16.0 / 116) / 7.787) * 0.950456;
    double const Z = (fz > 0.206893 ? fz * fz * fz : (fz - 16.0 / 116) / 7.787) * 1.088754;
    return {3.240479 * X - 1.537150 * Y - 0.498535 * Z, -0.969256 * X + 1.875992 * Y + 0.041556 * Z,
            0.055648 * X - 0.204043 * Y + 1.057311 * Z, p[3]};
}

// Colours for the RGB sources (some outside 0..1), values of the other space for the inverses.
inline std::vector<D4> colorInputsFor(ColorConversion mode) {
    if (mode == ColorConversion::LAB2RGB)
        return {{100, 0, 0, 1}, {0, 0, 0, 0.5}, {53.2, 80.1, 67.2, 1}, {5, -3, 2, 0.25}, {75, -40, -20, 0}, {30, 20, -60, 1}};
    return {{1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 0.5}, {0.2, 0.7, 0.1, 0.25}, {0.004, 0.002, 0.009, 1},
            {0.9, 0.35, 0.6, 0}, {1.4, -0.2, 0.5, 2}};
}

// How far single precision may stray from the reference, relative to 1 + |value|.
inline double colorTolerance(ColorConversion mode) {
    return mode == ColorConversion::RGB2LAB ? 2e-4 : mode == ColorConversion::LAB2RGB ? 1e-5 : 2e-6;
}

inline char const* nameOf(ColorConversion mode) { return colorConversionNames()[std::size_t(mode)].c_str(); }

}  // namespace fxx::test
