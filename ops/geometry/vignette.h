#pragma once
// "vignette" (ops/geometry/vignette.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Vignette {
    static constexpr char kName[] = "vignette";
    struct Params {
        Point2D pos{};
        float roundness = 100;  // percent
        float size = 90;        // percent
        float aspect = 0;       // percent
        float rotation = 0;     // degrees
        float distortion = 0;   // percent
        float distSize = 50;    // percent
        float distOffset = 0;   // percent
        Point2D blur{100, 100};  // thousandths of the frame height
        bool useFrameAspect = true;

        bool operator==(Params const&) const = default;
    };
};

}  // namespace fxx::ops
