#pragma once
// "spotGrad" (ops/geometry/spotGrad.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct SpotGrad {
    static constexpr char kName[] = "spotGrad";
    struct Params {
        Point2D position;
        float aspect = 100;         // percent
        float radius = 35;          // percent of the spot unit
        float falloffRadius = 100;  // percent of the spot unit
        float falloff = 0;          // percent
        bool invert = false;
    };
};

}  // namespace fxx::ops
