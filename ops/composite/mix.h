#pragma once
// "mix" (ops/composite/mix.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Mix {
    static constexpr char kName[] = "mix";
    struct Params {
        float amount = 100;
        Value channelMask;
    };
};

}  // namespace fxx::ops
