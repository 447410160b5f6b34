#pragma once
// "fractalNoise" (ops/generator/fractalNoise.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct FractalNoise {
    static constexpr char kName[] = "fractalNoise";
    struct Params {
        float scale = 20;
        float biasX = 0;
        float biasY = 0;
        float lacunarity = 2.02f;
        float increment = 1;
        float octaves = 3.3f;
        float amplitude = 1;
        float lift = 0;
    };
};

}  // namespace fxx::ops
