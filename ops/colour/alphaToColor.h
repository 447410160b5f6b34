#pragma once
// "alphaToColor" (ops/colour/alphaToColor.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct AlphaToColor {
    static constexpr char kName[] = "alphaToColor";
    struct Params {
        Pixel color{1.0f, 1.0f, 1.0f, 1.0f};
    };
};

}  // namespace fxx::ops
