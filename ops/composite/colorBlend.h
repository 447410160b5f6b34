#pragma once
// "colorBlend" (ops/composite/colorBlend.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct ColorBlend {
    static constexpr char kName[] = "colorBlend";
    struct Params {
        Value mode;
        float amount = 100;
        Pixel color{1, 1, 1, 1};
        Value channelMask;
        float underSource = 0;
    };
};

}  // namespace fxx::ops
