#pragma once
// "pyramidBlur" (ops/filter/pyramidBlur.cpp), the fast finite blurs, as its parents set it.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct PyramidBlur {
    static constexpr char kName[] = "pyramidBlur";
    // The "Blur Quality" menu: a box, a pyramid (tent), or two pyramid passes at 0.7037 times the
    // radius.
    enum class Quality { Box, Pyramid, PyramidSmoother };
    // The "Edge Mode" menu is the blurs' own edge mode (imaging/EdgeMode.h), item index = value.
    using EdgeMode = ::fxx::EdgeMode;
    struct Params {
        Quality quality = Quality::Pyramid;
        Point2D radius{20.0f, 20.0f};  // thousandths of the frame height while autoScale is on, else pixels
        bool blurAlpha = true;
        EdgeMode edgeMode = EdgeMode::Reflect;
        bool autoScale = true;
    };
};

}  // namespace fxx::ops
