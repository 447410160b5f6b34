#pragma once
// "blackAndWhite" (effects/color/blackAndWhite.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct BlackAndWhite {
    static constexpr char kName[] = "blackAndWhite";
    struct Params {
        std::int32_t filter = 0;
        float brightness = 0, contrast = 0, gamma = 0;
    };
};

}  // namespace fxx::ops
