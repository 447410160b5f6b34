#pragma once
// "deartifact" (ops/filter/deartifact.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Deartifact {
    static constexpr char kName[] = "deartifact";
    struct Params {
        Point2D blur{4, 0};  // pixels
    };
};

}  // namespace fxx::ops
