/*
 * Gives parents an operator's name and plain settings, where the defaults stand for whatever a
 * parent leaves unset.
 */
#pragma once
// "perlinNoise" (ops/generator/perlinNoise.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Matrix.h"

namespace fxx::ops {

struct PerlinNoise {
    static constexpr char kName[] = "perlinNoise";
    // Smoke fills this with designated initializers, which must follow declaration order, so
    // reordering fields breaks that call.
    struct Params {
        Matrix transform{};
        float detail = 0;
        float zpos = 0;
        float amplitude = 100;
        float offset = 0;
        std::int32_t seed = 0;
        Point2D center{};
        float rotate = 0;
        Point2D scale{100, 100};
        bool autoScale = false;
    };
};

}  // namespace fxx::ops
