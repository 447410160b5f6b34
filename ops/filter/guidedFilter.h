#pragma once
// "guidedFilter" (ops/filter/guidedFilter.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"
#include "imaging/EdgeMode.h"
#include "imaging/GuidedFilter.h"

namespace fxx::ops {

struct GuidedFilter {
    static constexpr char kName[] = "guidedFilter";
    struct Params {
        Point2D radius{20, 20};     // pixels of a 1080-line frame while autoScale is on, else pixels
        float guideStrength = 95;   // percent
        GuideQuality quality = GuideQuality::Normal;
        Value maxDownsampling;      // only an integer counts; empty: the declared 4
        EdgeMode edgeMode = EdgeMode::Repeat;
        bool autoScale = true;
    };
};

}  // namespace fxx::ops
