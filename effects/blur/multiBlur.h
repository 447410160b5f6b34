#pragma once
// "multiBlur" (effects/blur/multiBlur.cpp), the Blur effect, as its parents set it.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct MultiBlur {
    static constexpr char kName[] = "multiBlur";
    // Box, Pyramid and Pyramid Smoother are the qualities of "pyramidBlur"; Gaussian selects "blur",
    // which has no edge handling.
    enum class Quality { Box, Pyramid, PyramidSmoother, Gaussian };
    struct Params {
        Quality quality = Quality::Pyramid;
        float blur = 50;             // thousandths of the frame height
        Point2D scale{100, 100};     // percent per axis ("blurScale")
        EdgeMode edgeMode = EdgeMode::Reflect;  // no "Wrap" offered
    };
};

}  // namespace fxx::ops
