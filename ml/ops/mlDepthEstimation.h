#pragma once
// "mlDepthEstimation" (ml/ops/mlDepthEstimation.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct MLDepthEstimation {
    static constexpr char kName[] = "mlDepthEstimation";
    enum class OutputMode { BwMatte, HeatMap, AlphaChannel, MultiplyAlpha, ScreenAlpha, StencilAlpha };
    struct Params {
        // A position in the learning library's model list; kept as a number, since the list is the
        // library's and a stored position must survive a build that offers fewer models.
        std::int32_t modelNum = 0;
        OutputMode outputMode = OutputMode::BwMatte;
        bool refine = true;      // "cc.enable": the Refine Depth group applies
        bool matteTools = true;  // "rm.enable": the Matte Tools group applies
    };
};

}  // namespace fxx::ops
