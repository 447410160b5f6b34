#pragma once
// The whole colour corrector ("colorCorrect") written out in double precision from its
// definition: the master stage, the three tonal ranges weighted by the master result's luminance,
// the flash; for the corrector's tests and the effects' renders through the service program.
// Parameters by identifier in slider units; absent ones take their defaults.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/Geometry.h"

namespace fxx::test {

using Settings = std::map<std::string, double>;

// t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) clamped to [0, 1].
inline double smoothstepReference(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A range's weight at luminance L: 1 at the position, 0 at 0.6666 range to either side.
inline double rangeWeight(double position, double range, double L) {
    double const l = std::clamp(L, 0.0, 1.0);
    if (l < position) return smoothstepReference(position - range * 0.6666, position, l);
    return 1 - smoothstepReference(position, position + range * 0.6666, l);
}

// The tone curve of strength g on red, green and blue.
inline void curveReference(double (&c)[3], double g) {
    if (g == 0) return;
    double const lum = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (double& x : c) {
        double const e = 1 / (0.25 + (g + 1) * 1.75);
        // Beyond 1 the power's tangent there where it steepens (e > 1).
        if (lum > 1) x = std::max(x, 0.0) > 1 && e > 1 ? 1 + e * (x - 1) : std::pow(std::max(x, 0.0), e);
        else if (x >= 0) x = -((1 - g) + g * x - std::sqrt(std::max((1 - g) * (1 - g) + 4 * g * x, 0.0))) / g;
    }
}

// One stage's controls ("hue" ... "blue" after the prefix) applied to a colour: the gains, then
// hue and saturation and contrast in the stage's order (master: saturation first; ranges:
// contrast first).
inline void stageReference(double (&c)[3], Settings& v, std::string const& prefix, bool contrastFirst) {
    auto get = [&](char const* master, char const* range) { return v[prefix.empty() ? master : prefix + range]; };
    double const t = get("temperature", "Temperature") / 100, m = get("cyanMagenta", "CyanMagenta") / 100;
    double const kB = 1 + get("brightness", "Brightness") / 100;
    c[0] *= (1 + m) * (1 - t) * (1 + get("red", "Red") / 100) * kB;
    c[1] *= (1 - m) * (1 + get("green", "Green") / 100) * kB;
    c[2] *= (1 + std::fabs(m)) * (1 + t) * (1 + get("blue", "Blue") / 100) * kB;
    double const hue = get("hue", "Hue"), s = get("saturation", "Saturation") / 100, k = 1 + get("contrast", "Contrast") / 100;
    auto contrast = [&] {
        for (double& x : c) x = k * x + (1 - k) * 0.5;
    };
    // The rotation about the luma axis scaled by 1 + s, with the system's coefficients.
    auto hueSaturation = [&] {
        if (s == 0 && hue == 0) return;
        double const h = hue * 3.14159265358979323846 / 180, a = std::cos(h) * (1 + s), b = std::sin(h) * (1 + s);
        double const in[3] = {c[0], c[1], c[2]};
        c[0] = (0.299 + 0.701 * a + 0.168 * b) * in[0] + (0.587 - 0.587 * a + 0.330 * b) * in[1] + (0.114 - 0.114 * a - 0.497 * b) * in[2];
        c[1] = (0.299 - 0.299 * a - 0.328 * b) * in[0] + (0.587 + 0.413 * a + 0.035 * b) * in[1] + (0.114 - 0.114 * a + 0.292 * b) * in[2];
        c[2] = (0.299 - 0.300 * a + 1.250 * b) * in[0] + (0.587 - 0.588 * a - 1.050 * b) * in[1] + (0.114 + 0.886 * a - 0.203 * b) * in[2];
    };
    if (contrastFirst) {
        contrast();
        hueSaturation();
    } else {
        hueSaturation();
        contrast();
    }
}

// The position and width defaults of the ranges.
inline double rangeDefault(std::string const& id) {
    static std::map<std::string, double> const defaults{{"sPos", 0},  {"sRange", 80}, {"mPos", 50},
                                                         {"mRange", 40}, {"hPos", 100}, {"hRange", 80}};
    auto const it = defaults.find(id);
    return it == defaults.end() ? 0 : it->second;
}

inline Pixel correctorReference(Pixel const& p, Settings v, Pixel tintColor = Pixel{1, 1, 1, 1}) {
    double c[3] = {p.r, p.g, p.b};
    curveReference(c, v["gamma"] / 100);
    stageReference(c, v, "", false);
    double const L = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (char const prefix : {'s', 'm', 'h'}) {
        std::string const pre(1, prefix);
        auto value = [&](std::string const& id) {
            auto const it = v.find(pre + id);
            return it == v.end() ? rangeDefault(pre + id) : it->second;
        };
        bool any = false;
        for (char const* id : {"Hue", "Saturation", "Brightness", "Contrast", "Gamma", "Temperature", "CyanMagenta", "Red", "Green", "Blue"})
            any = any || value(id) != 0;
        if (!any) continue;
        double const w = rangeWeight(value("Pos") / 100, value("Range") / 50, L);
        double q[3] = {c[0], c[1], c[2]};
        curveReference(q, value("Gamma") / 100);
        stageReference(q, v, pre, true);
        for (int i = 0; i < 3; ++i) c[i] = q[i] * w + c[i] * (1 - w);
    }
    double const amount = v["tintAmount"] / 100, w = tintColor.a * amount;
    double const tint[3] = {tintColor.r * amount, tintColor.g * amount, tintColor.b * amount};
    for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - w) + tint[i];
    return Pixel{float(c[0]), float(c[1]), float(c[2]), p.a};
}

}  // namespace fxx::test
