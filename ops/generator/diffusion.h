#pragma once
// "diffusion" (ops/generator/diffusion.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Diffusion {
    static constexpr char kName[] = "diffusion";
    // The "Blend" menu; a value it does not hold reads as Normal.
    enum class Blend { Add, Screen, Normal };
    struct Params {
        Blend blend = Blend::Normal;
        float amount = 0;  // percent
        Pixel color{1, 1, 1, 1};
        Point2D blur{30, 30};  // the blur's size
        float pos = 100;       // percent: the highlights' extract position and range
        float range = 80;
    };
};

}  // namespace fxx::ops
