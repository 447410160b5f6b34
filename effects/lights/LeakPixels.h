#pragma once
// The Light Leaks' pixel functions (effects/lights/lightLeaks.cpp): the shapes, as the kernels of
// program "lightLeaks" compute them, and the colour conversions of its hue and saturation shift.
#include <algorithm>
#include <cmath>

#include "core/Geometry.h"

namespace fxx::lightLeaks {

// Alpha below which a pixel counts as transparent (no colour to straighten).
inline constexpr float kAlphaFloor = 0.00001f;

// The shape functions (the kernels' twins).
inline float scurve(float t) { return t * t * (3.0f - 2.0f * t); }
inline float bias(float t, float a) {
    if (a < 0.00001f) return t >= 1.0f ? 1.0f : 0.0f;
    return t * a / (1.0f - t - a + 2.0f * t * a);
}
inline float soften(float t, float s) {
    float const w = 1.0f / (0.9f * s + 0.1f);
    return scurve(std::clamp(t * w + 0.5f * (1.0f - w), 0.0f, 1.0f));
}
// Deep inside the parabola (far from its vertex, as the smallest scales put every pixel) the curve
// has long reached its limit: d is held at kParabolaDeep, where its cube and the bias stay finite,
// rather than overflowing to infinity over infinity.
constexpr float kParabolaDeep = -1e6f;
inline float parabola(Point2D pos, float fade) {
    float const d = std::fmax(1.0f - ((pos.y + 1.0f) - std::hypot(pos.x, pos.y)) + pos.y * 0.1f * fade, kParabolaDeep);
    return d > 1.0f ? 0.0f : 1.0f - bias(scurve(d), fade);
}
inline float ellipse(Point2D pos, float fade) {
    float const r = std::hypot(pos.x, pos.y);
    return r <= 1.0f ? 1.0f - bias(scurve(r), fade) : 0.0f;
}
inline float shapeValue(int shape, Point2D pos, float fade) { return shape == 1 ? parabola(pos, fade) : ellipse(pos, fade); }

// The parabola is drawn at 1.5 times the shape point.
inline float shapeFactor(int shape) { return shape == 1 ? 1.5f : 1.0f; }

inline Pixel straightened(Pixel p) {
    if (p.a < kAlphaFloor) return Pixel{0, 0, 0, 0};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}
inline float modOne(float v) { return v - std::floor(v); }
inline Pixel rgb2hsv(Pixel c) {
    float const v = std::max(std::max(c.r, c.g), c.b);
    float const d = v - std::min(std::min(c.r, c.g), c.b);
    float h = 0, s = 0;
    if (d >= 0.00001f) {
        s = d / v;
        if (c.r == v) h = (c.g - c.b) / d;
        else if (c.g == v) h = 2.0f + (c.b - c.r) / d;
        else h = 4.0f + (c.r - c.g) / d;
        h = modOne(h * 0.166666667f);
    }
    return Pixel{h, s, v, c.a};
}
inline Pixel hsv2rgb(Pixel c) {
    float const h = modOne(c.r) * 6.0f;
    float const i = std::floor(h), f = h - i, s = c.g, v = c.b;
    float const p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (int(i)) {
    case 0: return Pixel{v, t, p, c.a};
    case 1: return Pixel{q, v, p, c.a};
    case 2: return Pixel{p, v, t, c.a};
    case 3: return Pixel{p, q, v, c.a};
    case 4: return Pixel{t, p, v, c.a};
    default: return Pixel{v, p, q, c.a};
    }
}
inline Pixel shapeOver(Pixel d, float s) {
    if (s < 0.00001f) return d;
    float const o = s + d.a * (1.0f - s);
    auto over = [s, o](float c, float a) {
        float const m = c * a;
        return (m + s - s * m) / o;
    };
    return Pixel{over(d.r, d.a), over(d.g, d.a), over(d.b, d.a), o};
}

}  // namespace fxx::lightLeaks
