#pragma once
// "alphaPost" (ops/matte/alphaPost.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct AlphaPost {
    static constexpr char kName[] = "alphaPost";
    struct Params {
        float affectAlpha = 0;  // percent; unused
        float underSource = 0;  // percent, not clamped
    };
};

}  // namespace fxx::ops
