#pragma once
// "mosaic" (effects/stylize/mosaic/mosaic.cpp) as its parents set it: its public header lives with
// the filter blocks, below the learning operators and transitions that create it as a child.
#include <cstdint>

#include "core/Geometry.h"
#include "framework/BlendMode.h"

namespace fxx::ops {

struct Mosaic {
    static constexpr char kName[] = "mosaic";
    struct Params {
        float colorSmoothness = 0, size = 50, scramble = 0, applyMix = 100;
        Point2D sizeXY{100, 100}, shiftXY{0, 0};
        std::int32_t scrambleSeed = 0;
        kit::BlendMode applyMode = kit::BlendMode::None;  // how the tiles are laid over the picture
    };
};

}  // namespace fxx::ops
