#pragma once
// "defog" (ops/colour/defog.cpp) as its parents set it: its public header lives with the colour
// blocks, which create it as a child ("sky").
#include "core/Geometry.h"

namespace fxx::ops {

struct Defog {
    static constexpr char kName[] = "defog";
    struct Params {
        Pixel color{0.9f, 0.9f, 0.9f, 1.0f};
        Point2D vanishingPoint{0.0f, 0.0f};
        float density = 10;
        float minDepth = 50;
        float maxDepth = 100;
        // Its colour correction's, which it shows as its own.
        float temperature = 0, cyanMagenta = 0;
    };
};

}  // namespace fxx::ops
