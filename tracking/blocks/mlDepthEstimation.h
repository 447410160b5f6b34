#pragma once
// "mlDepthEstimation" (ml/ops/mlDepthEstimation.cpp, Depth Map ML) as its parents set it. Data
// only, so it sits on the floor of its lowest parent ("pickwell", tracking/pickwell), below the
// learning operators.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct MLDepthEstimation {
    static constexpr char kName[] = "mlDepthEstimation";
    enum class DeInterlace { Off, FieldDouble, Interpolate };
    // The menu's six items, then Unlisted: what a value outside the menu reads as (transparent
    // black).
    enum class OutputMode { BwMatte, HeatMap, AlphaChannel, MultiplyAlpha, ScreenAlpha, StencilAlpha, Unlisted };
    enum class MappingMode { Scaled, MinMax, Guided };
    struct Params {
        // A position in the learning library's model list; kept as a number, since the list is the
        // library's and a stored position must survive a build that offers fewer models.
        std::int32_t modelNum = 0;
        DeInterlace deInterlace = DeInterlace::Interpolate;
        OutputMode outputMode = OutputMode::BwMatte;
        MappingMode mappingMode = MappingMode::MinMax;
        float scaleAbsolute = 100;       // "scale.absolute": "Scaled" multiplies raw depth by it / 1000
        Point2D guideFar{0.0f, -0.48f};  // "guide.far", "guide.near": frame-centred, units of width
        Point2D guideNear{0.0f, 0.48f};  // and height, y down
        bool invert = false;
        bool refine = true;      // "cc.enable": the Refine Depth group applies
        bool matteTools = true;  // "rm.enable": the Matte Tools group applies
    };
};

}  // namespace fxx::ops
