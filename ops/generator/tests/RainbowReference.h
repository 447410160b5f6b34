#pragma once
// The ring of "rainbow" by its definition, a naive loop for the tests of both engines.
#include <algorithm>
#include <cmath>

#include "ops/generator/rainbow.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TypedValues.h"

namespace fxx::test {

// The ring's settings as the parameters give them.
struct Shape {
    float radius = 40, thickness = 5, aspect = 0;
    Point2D position{0, 0};
    float offset = 50, angle = 0, softness = 5;
    float displacement = 0;
};

// One pixel of the ring by the definition: (colour a, a) with a = ring x crop. The divisions by
// the scale, the band's width and 60 are multiplications by reciprocals, and the crop line's
// offsets are taken from a point of it, as both engines round them.
inline Pixel ringPixel(Shape const& s, Size frame, Image const* source, int x, int y, bool cropOnly = false) {
    float const w = float(frame.width), h = float(frame.height), m = std::min(w, h);
    float sx = m, sy = m;
    float const a = s.aspect / 100.0f;
    if (a > 0) sx = (a + 1) * sx;
    else sy = (1 - a) * m;
    float px = float(x), py = float(y);
    float const d = s.displacement / 1000.0f;
    if (d != 0 && source) {
        Pixel const v = pixelAt(*source, x, y);  // 0 beyond the source
        float const l = (0.299f * v.r + 0.587f * v.g) + 0.114f * v.b;
        px += (l - 0.5f) * 2.0f * (d * w);
        py += (l - 0.5f) * 2.0f * (d * h);
    }
    float const inner = s.radius / 100.0f, outer = cropOnly ? inner : inner + s.thickness / 100.0f;
    float const band = (outer - inner) / 15.0f;
    float r = 0, g = 0, b = 0, ring = 1;
    if (inner != outer) {
        // (x / sx - centre) with the centre ((position + 0.5) W / sx, ...) in units of the scale.
        float const qx = (px - (s.position.x + 0.5f) * w) * (1.0f / sx), qy = (py - (s.position.y + 0.5f) * h) * (1.0f / sy);
        float const dist = std::sqrt(qx * qx + qy * qy);
        float const t = std::clamp((dist - inner) * (1.0f / (outer - inner)), 0.0f, 1.0f);
        float const hue = (300.0f - 300.0f * t) * (1.0f / 60.0f);
        float const k = std::clamp(std::floor(hue), 0.0f, 5.0f), f = hue - k;
        float const table[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
        r = table[int(k)][0], g = table[int(k)][1], b = table[int(k)][2];
        ring = dist >= inner - band && dist <= outer + band ? 1.0f : 0.0f;
    }
    float const theta = s.angle * 3.1415927f / 180.0f, soft = s.softness / 1000.0f * h;
    float const ty = std::sin(theta) * (px - 0.5f * w) - std::cos(theta) * (py - s.offset / 100.0f * h);
    float crop;
    if (soft == 0) {
        crop = ty > -soft ? 1.0f : 0.0f;  // a hard edge, 0 on the line itself
    } else {
        float const u = std::clamp((ty + soft) * (1.0f / (2 * soft)), 0.0f, 1.0f);
        crop = u * u * (3 - 2 * u);
    }
    float const alpha = ring * crop;
    return Pixel{r * alpha, g * alpha, b * alpha, alpha};
}

// The rainbow over `source` with the ring of `s` and the rest of `p` (by default the ring
// unblurred).
inline Harness rainbowFor(Shape const& s, ImagePtr const& source, ops::Rainbow::Params p = {.lightBlur = 0}) {
    p.radius = s.radius, p.thickness = s.thickness, p.aspect = s.aspect, p.position = s.position;
    p.cropOffset = s.offset, p.cropAngle = s.angle, p.cropSoftness = s.softness, p.displacement = s.displacement;
    Harness h("rainbow");
    h.input("input", source);
    TypedValues<ops::Rainbow>::set(h, p);
    return h;
}

}  // namespace fxx::test
