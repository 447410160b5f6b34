#pragma once
// "pencil" (ops/generator/pencil.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Pencil {
    static constexpr char kName[] = "pencil";
    struct Params {
        float amount = 4;
        Pixel color{0, 0, 0, 0};
        float background = 0;
    };
};

}  // namespace fxx::ops
