#pragma once
// "sltBlur" (effects/blur/sltBlur.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct SltBlur {
    static constexpr char kName[] = "sltBlur";
    enum class Quality { Box, Pyramid, PyramidBox, Gaussian };
    enum class EdgeMode { Transparent, Repeat };
    struct Params {
        double radius = 15;   // thousandths of the frame height
        Point2D radiusXY{100, 100};  // percent per axis
        Quality quality = Quality::Box;
        EdgeMode edgeMode = EdgeMode::Repeat;
        bool blurAlpha = true;
    };
};

}  // namespace fxx::ops
