#pragma once
// "makeEdge" (ops/matte/makeEdge.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct MakeEdge {
    static constexpr char kName[] = "makeEdge";
    struct Params {
        float size = 5;
    };
};

}  // namespace fxx::ops
