#pragma once
// "bicubicNoise" (ops/generator/bicubicNoise.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct BicubicNoise {
    static constexpr char kName[] = "bicubicNoise";
    struct Params {
        Point2D scale{1, 1};
        std::int32_t seed = 0;
    };
};

}  // namespace fxx::ops
