#pragma once
// The hue of a colour as the hue-selecting colour effects ("enhancing", "polarizer") aim their
// "extract" child: degrees in [0, 360), or -1 for a grey (which then selects hues just below 0,
// reds, through the hue window's wrap-around).
#include <algorithm>

#include "core/Geometry.h"

namespace fxx::color {

inline float hueOf(Pixel const& c) {
    float const M = std::max({c.r, c.g, c.b}), m = std::min({c.r, c.g, c.b}), d = M - m;
    float const s = M != 0.0f ? d / M : 0.0f;
    if (s == 0.0f) return -1.0f;
    float const rc = (M - c.r) / d, gc = (M - c.g) / d, bc = (M - c.b) / d;
    float h;
    if (c.r == M)
        h = bc - gc;
    else if (c.g == M)
        h = 2.0f + rc - bc;
    else if (c.b == M)
        h = 4.0f + gc - rc;
    else
        return -1.0f;
    h *= 60.0f;
    return h < 0.0f ? h + 360.0f : h;
}

// The "extract" position (percent of the hue circle) of a colour's hue.
inline float huePosition(Pixel const& c) { return hueOf(c) / 360.0f * 100.0f; }

}  // namespace fxx::color
