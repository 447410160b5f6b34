#pragma once
// "matteRepair" (ops/matte/matteRepair.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct MatteRepair {
    static constexpr char kName[] = "matteRepair";
    struct Params {
        bool premultiply = true;
        Value source;  // decoded by mattesource::indexOf
    };
};

}  // namespace fxx::ops
