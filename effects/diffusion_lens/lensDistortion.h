#pragma once
// "lensDistortion" (effects/diffusion_lens/lensDistortion.cpp) as its parents set it.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct LensDistortion {
    static constexpr char kName[] = "lensDistortion";
    struct Params {
        float amount = 0;  // ten times the lens coefficient; 0 hands the input through
        float squeeze = 1;
        float asymetricX = 0, asymetricY = 0;  // the cross terms' curvatures
        Point2D center{};                      // frame-relative, (0, 0) the middle
        EdgeMode edgeMode = EdgeMode::Transparent;
    };
};

}  // namespace fxx::ops
