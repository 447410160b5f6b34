#pragma once
// "tint" (ops/colour/tint.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Tint {
    static constexpr char kName[] = "tint";
    struct Params {
        Pixel color{1.0f, 0.6f, 0.39f, 1.0f};
        float opacity = 100.0f;
        // A position of the menu (imaging/ColorTint.h, Normal first) or its name, read as
        // ParamHelper::getEnum gives it: a value outside the menu leaves the colours as they are.
        Value mode{std::int32_t(0)};
    };
};

}  // namespace fxx::ops
