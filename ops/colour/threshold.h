#pragma once
// "threshold" (ops/colour/threshold.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Threshold {
    static constexpr char kName[] = "threshold";
    struct Params {
        float level = 50;  // percent
        float softness = 0;
        bool clip = false;
    };
};

}  // namespace fxx::ops
