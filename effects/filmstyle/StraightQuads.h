#pragma once
// Eight premultiplied pixels straightened as the engines straighten (Engine::straighten, and
// effects/color/StraightPixels.h for one pixel): colour over alpha, a pixel whose alpha is below
// 0.0001 (or NaN) all 0. For the film style effects that straighten in their own pixel pass.
#include "framework/PixelLanes.h"

namespace fxx::filmstyle {

[[gnu::always_inline]] inline void straighten(kit::lanes::Quad& q) {
    kit::lanes::Floats const zero{};
    auto const divisible = q.a >= 0.0001f;
    q.r = divisible ? q.r / q.a : zero;
    q.g = divisible ? q.g / q.a : zero;
    q.b = divisible ? q.b / q.a : zero;
    q.a = divisible ? q.a : zero;
}

}  // namespace fxx::filmstyle
