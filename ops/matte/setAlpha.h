#pragma once
// "setAlpha" (ops/matte/setAlpha.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct SetAlpha {
    static constexpr char kName[] = "setAlpha";
    struct Params {
        bool multiply = false;
    };
};

}  // namespace fxx::ops
