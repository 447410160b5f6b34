#pragma once
// "dissolve" (transitions/framework/dissolve.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Dissolve {
    static constexpr char kName[] = "dissolve";
    struct Params {
        float amount = 50;  // percent of the background
    };
};

}  // namespace fxx::ops
