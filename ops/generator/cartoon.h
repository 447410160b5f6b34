#pragma once
// "cartoon" (ops/generator/cartoon.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Cartoon {
    static constexpr char kName[] = "cartoon";
    struct Params {
        float amount = 100;
        float detail = 100;
        float line = 50;
    };
};

}  // namespace fxx::ops
