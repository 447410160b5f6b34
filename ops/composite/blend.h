#pragma once
// "blend" (ops/composite/blend.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Blend {
    static constexpr char kName[] = "blend";
    struct Params {
        Value mode;
        float amount = 100;
        Value channelMask;
    };
};

}  // namespace fxx::ops
