#pragma once
// "mlFrameInterpolation" (ml/ops/mlFrameInterpolation.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct MLFrameInterpolation {
    static constexpr char kName[] = "mlFrameInterpolation";
    struct Params {
        // A position in the learning library's model list (see ops::MLDepthEstimation).
        std::int32_t modelNum = 0;
        bool interpolateAlpha = false;  // "Alpha Aware": the alpha interpolated too, in a second run
        float percentage = 50;          // where between "start" (0) and "end" (100) the frame lies
    };
};

}  // namespace fxx::ops
