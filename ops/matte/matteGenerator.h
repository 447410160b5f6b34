#pragma once
// "matteGenerator" (ops/matte/matteGenerator.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct MatteGenerator {
    static constexpr char kName[] = "matteGenerator";
    struct Params {
        bool premultiply = true;
    };
};

}  // namespace fxx::ops
