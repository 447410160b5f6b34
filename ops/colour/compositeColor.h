#pragma once
// "compositeColor" (ops/colour/compositeColor.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct CompositeColor {
    static constexpr char kName[] = "compositeColor";
    struct Params {
        float opacity = 100.0f;
        Pixel color{1.0f, 1.0f, 1.0f, 1.0f};
        bool invert = false;
        std::int32_t channelMask = 15;
    };
};

}  // namespace fxx::ops
