#pragma once
// The disc element written from its definition in double precision, for the tests of the disc and
// of the lens flare that draws discs: the radial profile, and one pixel alone or over a background
// by screen or add with the CPU rows' alpha (D.a + B.a (1 - D.a)).
#include <algorithm>
#include <array>
#include <cmath>

#include "core/Geometry.h"

namespace fxx::test {

struct DiscSetting {
    double x = 0, y = 0;  // normalised position
    double brightness = 120, scale = 100, aspect = 1, offset = 0, inside = 0, middle = 0, outside = 50, gamma = 100;
    Pixel colour{1, 194.0f / 255, 128.0f / 255, 1};
};

// The profile's factor at distance d (units of the scale), or -1 inside the hole.
inline double discProfile(DiscSetting const& d, double distance) {
    double const r0 = d.offset / 200, r1 = (d.offset + d.inside) / 200, r2 = r1 + d.middle / 200,
                 r3 = r2 + d.outside / 200;
    auto s = [](double u) {
        double const v = std::min(1.0, std::max(0.0, u));
        return v * v * (3 - 2 * v);
    };
    if (distance < r0) return -1;
    if (distance < r1) return std::pow(s((distance - r0) / (r1 - r0)), d.gamma / 100);
    if (distance < r2) return 1;
    if (distance < r3) return std::pow(1 - s((distance - r2) / (r3 - r2)), d.gamma / 100);
    return 0;
}

// The disc's pixel at (x, y) of a frame (pixel aspect 1, full resolution), alone (b null) or over b.
inline Pixel discPixel(DiscSetting const& d, Size frame, int x, int y, Pixel const* b, bool screen = true) {
    double const W = frame.width, H = frame.height;
    double const ux = d.aspect * d.scale / 100 * H, uy = d.scale / 100 * H;
    double const qx = ((d.x + 0.5) * W - x) / ux, qy = ((d.y + 0.5) * H - y) / uy;
    double const f = discProfile(d, std::sqrt(qx * qx + qy * qy));
    double const k = d.brightness / 100 * std::max(f, 0.0);
    double const D[4] = {d.colour.r * k, d.colour.g * k, d.colour.b * k, std::min(1.0, std::max(0.0, d.colour.a * k))};
    if (!b) return Pixel{float(D[0]), float(D[1]), float(D[2]), float(D[3])};
    if (f < 0) return *b;
    double const B[4] = {b->r, b->g, b->b, b->a};
    double o[4];
    for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(D[c], B[c]), D[c] + B[c] - D[c] * B[c]) : D[c] + B[c];
    o[3] = D[3] + B[3] * (1 - D[3]);
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

// The running image as the next element takes it: straightened on the way in (a pixel whose alpha
// is below 0.0001 becomes transparent black) and premultiplied again.
inline Pixel handedOn(Pixel p) {
    if (!(p.a >= 0.0001f)) return Pixel{};
    return Pixel{p.r / p.a * p.a, p.g / p.a * p.a, p.b / p.a * p.a, p.a};
}

// Discs drawn in turn at one pixel, each screened over what the ones before left.
template <class Discs>
Pixel discChain(Discs const& discs, Size frame, int x, int y) {
    Pixel p = discPixel(discs[0], frame, x, y, nullptr);
    for (std::size_t i = 1; i < discs.size(); ++i) {
        Pixel const b = handedOn(p);
        p = discPixel(discs[i], frame, x, y, &b);
    }
    return p;
}

// The two discs of the built-in flare, mapped for a flare at `position` with the global defaults.
inline std::array<DiscSetting, 2> builtInDiscs(Point2D position) {
    Pixel const colour{1, 231.0f / 255, 175.0f / 255, 1};
    DiscSetting d1, d2;
    d1.x = d2.x = position.x;
    d1.y = d2.y = position.y;
    d1.colour = d2.colour = colour;
    d1.aspect = 0.5, d1.brightness = 181.8182f, d1.gamma = 500, d1.outside = 50, d1.scale = 104.0364f;
    d2.aspect = 1, d2.brightness = 27.2727f, d2.gamma = 268.3636f, d2.outside = 500, d2.scale = 100;
    return {d1, d2};
}

// sRGB decoding and encoding, as the "blend" child's linear modes apply them.
inline double srgbDecode(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double srgbEncode(double v) { return v < 0.003130805 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// The flare f laid over the source b (both premultiplied) by add or screen, in linear light unless
// `linear` says the pictures already are; alpha f.a + b.a (1 - f.a).
inline Pixel laidOver(Pixel const& f, Pixel const& b, bool screen, bool linear) {
    double const fc[3] = {f.r, f.g, f.b}, bc[3] = {b.r, b.g, b.b};
    double o[3];
    for (int c = 0; c < 3; ++c) {
        double const x = linear ? fc[c] : srgbDecode(fc[c]), y = linear ? bc[c] : srgbDecode(bc[c]);
        double const v = screen ? std::max(std::max(x, y), x + y - x * y) : x + y;
        o[c] = linear ? v : srgbEncode(v);
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(f.a + b.a * (1 - f.a))};
}

}  // namespace fxx::test
