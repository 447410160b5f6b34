#pragma once
// "lerp" (ops/composite/lerp.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Lerp {
    static constexpr char kName[] = "lerp";
    struct Params {
        float amount = 100;
    };
};

}  // namespace fxx::ops
