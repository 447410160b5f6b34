#pragma once
// "colorSuppress" (ops/matte/colorSuppress.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct ColorSuppress {
    static constexpr char kName[] = "colorSuppress";
    enum class Screen { Blue, Green };
    struct Params {
        Screen suppress = Screen::Blue;
        Pixel color{0.0f, 0.0f, 1.0f, 1.0f};
        float amount = 100;  // percent, up to 200
        float range = 0;     // percent, up to 30
        float edge = 0;      // percent
    };
};

}  // namespace fxx::ops
