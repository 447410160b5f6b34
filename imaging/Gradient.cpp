/*
 * Picks the pair of stops for t according to how many there are, then blends all four channels
 * alike, alpha included.
 */
#include "imaging/Gradient.h"

namespace fxx {

namespace {

Pixel lerp(Pixel const& a, Pixel const& b, float f) {
    return Pixel{a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b), a.a + f * (b.a - a.a)};
}

// Along the interval from stop a to stop b, unclamped; the later stop when both share a position.
Pixel along(Gradient::Stop const& a, Gradient::Stop const& b, float t) {
    float const span = b.position - a.position;
    if (span == 0.0f) return b.color;
    return lerp(a.color, b.color, (t - a.position) / span);
}

}  // namespace

Gradient::Gradient(Stop const* stops, int count) {
    // A null array or a count below 1 leaves the ramp empty.
    if (stops && count > 0) stops_.assign(stops, stops + count);
}

Pixel Gradient::operator()(float t) const {
    std::size_t const n = stops_.size();
    Stop const* s = stops_.data();
    switch (n) {
    case 0: return Pixel{0, 0, 0, 0};
    case 1: return s[0].color;
    case 2: return along(s[0], s[1], t);
    // With stops at 0, 0.5 and 1, t = 1.5 gives a factor of (1.5 - 0.5) / 0.5 = 2, past the last
    // colour.
    case 3: return t < s[1].position ? along(s[0], s[1], t) : along(s[1], s[2], t);
    default: break;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (!(s[i].position <= t && t <= s[i + 1].position)) continue;
        // A zero-width interval can hold only its own position, so it returns here and the
        // division below never gets a zero span.
        if (t == s[i].position) return s[i].color;
        // Returned directly because a + 1 * (b - a) can round away from b.
        if (t == s[i + 1].position) return s[i + 1].color;
        return lerp(s[i].color, s[i + 1].color, (t - s[i].position) / (s[i + 1].position - s[i].position));
    }
    return s[0].color;
}

}  // namespace fxx
