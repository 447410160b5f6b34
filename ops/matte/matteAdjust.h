#pragma once
// "matteAdjust" (ops/matte/matteAdjust.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct MatteAdjust {
    static constexpr char kName[] = "matteAdjust";
    struct Params {
        float opacity = 100;   // percent
        float clipBlack = 0;   // percent
        float clipWhite = 0;   // percent taken off the top
        float adjust = 0;      // pixels at full resolution
        Point2D blur{0.0f, 0.0f};  // the blur child's size
        float wrap = 0;        // the blur child's units
        bool invert = false;
    };
};

}  // namespace fxx::ops
