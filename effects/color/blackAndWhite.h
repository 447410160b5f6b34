#pragma once
// "blackAndWhite" (effects/color/blackAndWhite.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct BlackAndWhite {
    static constexpr char kName[] = "blackAndWhite";
    // The positions of the "filter" menu; a value that is none of them mixes nothing.
    enum Filter : std::int32_t { kNormal, kRed, kGreen, kBlue, kYellow, kOrange };
    struct Params {
        std::int32_t filter = kNormal;
        float brightness = 0, contrast = 0, gamma = 0;
    };
};

}  // namespace fxx::ops
