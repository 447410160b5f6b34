#pragma once
// The colour corrector's master stage and defog's haze removal written out in double precision,
// for the operators' tests and the effects' renders through the service program.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/Geometry.h"

namespace fxx::test {

// The tone curve of strength g of a channel x of a pixel of luminance lum: the quadratic up to
// luminance 1 (negative values as they are), above it the power of the non-negative value, beyond
// 1 along the power's tangent there where it steepens (an exponent above 1).
inline double toneCurve(double x, double g, double lum) {
    if (g == 0) return x;
    if (lum > 1) {
        double const e = 1 / (0.25 + (g + 1) * 1.75), v = std::max(x, 0.0);
        return v > 1 && e > 1 ? 1 + e * (v - 1) : std::pow(v, e);
    }
    return x >= 0 ? (std::sqrt(std::max((1 - g) * (1 - g) + 4 * g * x, 0.0)) - (1 - g) - g * x) / g : x;
}

// The master stage in double: the curve, the gains, hue and saturation, contrast about 0.5; then
// the flash.
inline Pixel masterReference(Pixel const& p, std::map<std::string, double> v) {
    double const t = v["temperature"] / 100, m = v["cyanMagenta"] / 100, kB = 1 + v["brightness"] / 100;
    double const gain[3] = {(1 + m) * (1 - t) * (1 + v["red"] / 100) * kB, (1 - m) * (1 + v["green"] / 100) * kB,
                            (1 + std::fabs(m)) * (1 + t) * (1 + v["blue"] / 100) * kB};
    double const g = v["gamma"] / 100, s = v["saturation"] / 100, k = 1 + v["contrast"] / 100;
    double c[3] = {p.r, p.g, p.b};
    double const lum = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (double& x : c) x = toneCurve(x, g, lum);
    for (int i = 0; i < 3; ++i) c[i] *= gain[i];
    // Hue and saturation: the rotation about the luma axis scaled by 1 + s, the system's matrix of
    // hue and saturation (its third column's 0.300 and 0.588 as defined).
    double const h = v["hue"] * 3.14159265358979 / 180, cs = std::cos(h) * (1 + s), sn = std::sin(h) * (1 + s);
    double const hs[3][3] = {{0.299 + 0.701 * cs + 0.168 * sn, 0.587 - 0.587 * cs + 0.330 * sn, 0.114 - 0.114 * cs - 0.497 * sn},
                             {0.299 - 0.299 * cs - 0.328 * sn, 0.587 + 0.413 * cs + 0.035 * sn, 0.114 - 0.114 * cs + 0.292 * sn},
                             {0.299 - 0.300 * cs + 1.25 * sn, 0.587 - 0.588 * cs - 1.05 * sn, 0.114 + 0.886 * cs - 0.203 * sn}};
    if (s != 0 || h != 0) {
        double const in[3] = {c[0], c[1], c[2]};
        for (int i = 0; i < 3; ++i) c[i] = hs[i][0] * in[0] + hs[i][1] * in[1] + hs[i][2] * in[2];
    }
    for (double& x : c) x = k * x + (1 - k) * 0.5;
    double const w = v["tintAmount"] / 100;  // flash colour white, alpha 1
    for (double& x : c) x = x * (1 - w) + w;
    return Pixel{float(c[0]), float(c[1]), float(c[2]), p.a};
}

// Black and white in double: the curve, then the grey of the filter's weights (Normal, Red, Green,
// Blue, Yellow, Orange; any other filter no mix), the gain, contrast about 0.5.
inline Pixel blackAndWhiteReference(Pixel const& p, int filter, double brightness, double contrast, double gamma) {
    double const g = gamma / 100, k = 1 + contrast / 100, kB = 1 + brightness / 100;
    double c[3] = {p.r, p.g, p.b};
    double const lum = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (double& x : c) x = toneCurve(x, g, lum);
    double const weights[6][3] = {{0.299, 0.587, 0.114}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  {0.299 * 1.06, 0.587 * 1.06, 0}, {0.299 * 1.6, 0.587 * 0.8, 0}};
    if (filter >= 0 && filter < 6) {
        double const grey = weights[filter][0] * c[0] + weights[filter][1] * c[1] + weights[filter][2] * c[2];
        c[0] = c[1] = c[2] = grey;
    }
    for (double& x : c) x = k * (x * kB) + (1 - k) * 0.5;
    return Pixel{float(c[0]), float(c[1]), float(c[2]), p.a};
}

// Defog's settings.
struct Haze {
    Pixel color{0.9f, 0.9f, 0.9f, 1};
    Point2D point{0, 0};
    double density = 10, minDepth = 50, maxDepth = 100;
};

// One straight pixel at (x, y) of a W x H frame, in double.
inline Pixel hazeRemoved(Haze const& h, Pixel const& s, int x, int y, int W, int H) {
    double const px = (h.point.x + 0.5) * W, py = (h.point.y + 0.5) * H;
    double const cx = px < 0.5 * W ? W - 1 : 0, cy = py < 0.5 * H ? H - 1 : 0;
    double const R = std::hypot(px - cx, py - cy);
    double const lo = std::min(h.minDepth, h.maxDepth), hi = std::max(h.minDepth, h.maxDepth);
    double const d = 1 - std::hypot(x - px, y - py) / R;
    double const E = std::exp(h.density / 100 * (d * (hi - lo) + lo) / 20), a = 1 - 1 / E;
    return Pixel{float((s.r - h.color.r * a) * E), float((s.g - h.color.g * a) * E), float((s.b - h.color.b * a) * E), s.a};
}

}  // namespace fxx::test
