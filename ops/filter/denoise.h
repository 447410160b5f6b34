#pragma once
// "denoise" (ops/filter/denoise.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Denoise {
    static constexpr char kName[] = "denoise";
    struct Params {
        float threshold = 10;
    };
};

}  // namespace fxx::ops
