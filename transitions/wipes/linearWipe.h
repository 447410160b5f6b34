#pragma once
// "linearWipe" (transitions/wipes/linearWipe.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct LinearWipe {
    static constexpr char kName[] = "linearWipe";
    struct Params {
        float rotation = 90;  // degrees
    };
};

}  // namespace fxx::ops
