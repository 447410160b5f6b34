#pragma once
// "rotate" (ops/geometry/rotate.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct Rotate {
    static constexpr char kName[] = "rotate";
    struct Params {
        float angle = 0;
        EdgeMode edgeMode = EdgeMode::Repeat;  // Transparent, Repeat or Reflect
        bool clip = false;
        bool draft = false;
    };
};

}  // namespace fxx::ops
