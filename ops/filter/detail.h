#pragma once
// "detail" (ops/filter/detail.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Detail {
    static constexpr char kName[] = "detail";
    struct Params {
        float coarse = 0;
        float medium = 0;
        float fine = 0;
    };
};

}  // namespace fxx::ops
