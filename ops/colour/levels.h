#pragma once
// "levels" (ops/colour/levels.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Levels {
    static constexpr char kName[] = "levels";
    struct Params {
        float inputBlack = 0.0f;
        float inputGamma = 1.0f;
        float inputWhite = 100.0f;
        float outputBlack = 0.0f;
        float outputWhite = 100.0f;
        bool clamp = false;
    };
};

}  // namespace fxx::ops
