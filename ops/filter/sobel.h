#pragma once
// "sobel" (ops/filter/sobel.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Sobel {
    static constexpr char kName[] = "sobel";
    struct Params {
        float scale = 1;
        float clip = 0;
    };
};

}  // namespace fxx::ops
