#pragma once
// "rotate" (ops/geometry/rotate.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Rotate {
    static constexpr char kName[] = "rotate";
    struct Params {
        float angle = 0;
        std::int32_t edgeMode = 1;
        bool clip = false;
        bool draft = false;
    };
};

}  // namespace fxx::ops
