/*
 * Computes one pixel's expected "develop" result as straight-line arithmetic, each step working in
 * place on the same three channels. Gains, blacks, contrast and saturation run on the unscaled
 * values, then come the division by white, the gamma curve, fill and recovery. The steps do not
 * commute, so their order is part of the definition.
 */
#pragma once
// "develop" written out in double precision from its definition (the HLS forms too), for its tests
// and its renders through the service program. Settings by identifier; absent ones take their
// defaults.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/Geometry.h"

namespace fxx::test {

using Settings = std::map<std::string, double>;

// The map is taken by value because v[...] inserts 0 for an absent setting; whitePoint and gamma,
// which default to 1, are tested with count first.
inline Pixel developReference(Pixel const& p, Settings v, bool equalize = true) {
    double const T = v["temperature"] / 100 * 0.5, t = v["tint"] / 100 * 0.5, b = v["brightness"] / 100 * 0.5 + 1;
    double const gain[3] = {(1 - T) * (1 + t) * b, (1 - t) * b, (1 + T) * std::fabs(1 + t) * b};
    double const blacks = v["blacks"] / 33 * 0.5, contrast = v["contrast"] / 100 * 0.5 + 1;
    double const vibrance = v["vibrance"] / 100, saturation = v["saturation"] / 100;
    double white = (equalize ? (v.count("whitePoint") ? v["whitePoint"] : 1.0) : 1.0) / std::exp2(v["exposure"]);
    if (white == 0) white = 1;
    double const gamma = 1 / (v.count("gamma") ? v["gamma"] : 1.0), fill = v["fill"] / 500, recovery = 1 - v["recovery"] / 200;
    auto L = [](double const* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    double c[3] = {p.r * gain[0], p.g * gain[1], p.b * gain[2]};
    // With blacks 33, white 1 and luminance 0.2, k is 0.5 * 0.8 = 0.4, so the pixel keeps 0.6 of
    // itself.
    if (blacks != 0 && L(c) < white) {
        double const k = blacks * (1 - L(c) / white);
        for (double& x : c) x -= x * k;
    }
    for (double& x : c) x = std::max((x - white / 2) * contrast + white / 2, 0.0);
    if (vibrance != 0 || saturation != 0) {
        double const mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), l = (mx + mn) / 2;
        double h = 0, s = 0;
        if (mx != mn) {
            // Channels may exceed 1, so 1.5 and 0.5 give a zero denominator although they differ;
            // s is then 0.
            double const d = mx - mn, den = l < 0.5 ? mx + mn : 2 - mx - mn;
            s = den != 0 ? d / den : 0;
            h = c[0] == mx ? (c[1] - c[2]) / d : c[1] == mx ? 2 + (c[2] - c[0]) / d : 4 + (c[0] - c[1]) / d;
            h /= 6;
            if (h < 0) h += 1;
        }
        if (vibrance != 0) s *= vibrance * (1 - std::clamp(L(c), 0.0, 1.0)) + 1;
        s *= saturation + 1;
        if (s == 0) {
            c[0] = c[1] = c[2] = l;
        } else {
            double const m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
            auto f = [&](double x) {
                if (x < 0) x += 1;
                else if (x > 1) x -= 1;
                if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
                if (2 * x < 1) return m2;
                if (3 * x < 2) return m1 + (m2 - m1) * (2.0 / 3 - x) * 6;
                return m1;
            };
            c[0] = f(h + 1.0 / 3), c[1] = f(h), c[2] = f(h - 1.0 / 3);
        }
    }
    // Exposure 1 halves white, so this doubles the picture.
    for (double& x : c) x /= white;
    // Saturation can leave negative channels, and pow would turn those into NaN.
    if (gamma != 1)
        for (double& x : c) x = std::pow(std::max(x, 0.0), gamma) * 1.099 - 0.099;
    for (double& x : c) x += fill;
    if (recovery != 1) {
        // Smoothstep weight: 0 up to luminance 0.5, 0.5 at 0.75, 1 from 1. It is taken before the
        // loop changes c.
        double const w = [&] {
            double const u = std::clamp((std::clamp(L(c), 0.0, 1.0) - 0.5) / 0.5, 0.0, 1.0);
            return u * u * (3 - 2 * u);
        }();
        for (double& x : c) x = x * recovery * w + x * (1 - w);
    }
    return Pixel{float(c[0]), float(c[1]), float(c[2]), p.a};
}

}  // namespace fxx::test
