#pragma once
// "blackAndWhite" (effects/color/blackAndWhite.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct BlackAndWhite {
    static constexpr char kName[] = "blackAndWhite";
    // The positions of the "filter" menu; a value that is none of them reads as None, which mixes
    // nothing.
    enum class Filter { None = -1, Normal, Red, Green, Blue, Yellow, Orange };
    struct Params {
        Filter filter = Filter::Normal;
        float brightness = 0, contrast = 0, gamma = 0;
    };
};

}  // namespace fxx::ops
