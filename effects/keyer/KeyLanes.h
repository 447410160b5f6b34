#pragma once
// What the keys' eight-pixel forms (kit::lanes) share: std::fabs, std::min, std::max and
// std::clamp as their one-value forms choose, so that a lane takes the bits a pixel takes one at a
// time. Vectors travel by reference (framework/PixelLanes.h).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/PixelLanes.h"

namespace fxx::keyer {

using kit::lanes::Floats;

// |v| for one float or a vector of lanes.
[[gnu::always_inline]] inline void absOf(float v, float& o) { o = std::fabs(v); }
template <kit::lanes::LaneFloats F>
[[gnu::always_inline]] inline void absOf(F const& v, F& o) {
    using Bits = decltype(v < v);
    o = (F)((Bits)v & 0x7fffffff);
}

// std::max(a, b), std::min(a, b), std::clamp(v, lo, hi).
template <kit::lanes::LaneFloats F>
[[gnu::always_inline]] inline void maxOf(F const& a, F const& b, F& o) { o = a < b ? b : a; }
template <kit::lanes::LaneFloats F>
[[gnu::always_inline]] inline void minOf(F const& a, F const& b, F& o) { o = b < a ? b : a; }
template <kit::lanes::LaneFloats F>
[[gnu::always_inline]] inline void clampOf(F const& v, float lo, float hi, F& o) {
    F const l = F{} + lo, h = F{} + hi;
    o = v < l ? l : (h < v ? h : v);
}

// Whether any lane of a comparison's mask is set (a mask lane is all ones or all zeros).
template <class Mask>
[[gnu::always_inline]] inline bool anyOf(Mask const& m) {
    std::uint64_t w[sizeof m / 8];
    std::memcpy(w, &m, sizeof m);
    std::uint64_t any = 0;
    for (std::uint64_t v : w) any |= v;
    return any != 0;
}

}  // namespace fxx::keyer
