#pragma once
// "guidedFilter" (ops/filter/guidedFilter.cpp) as its parents set it.
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Value.h"
#include "framework/Operator.h"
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
    // The CPU filter of `src`, a ready host float picture of one or four channels that guides itself,
    // for the request of `out` as the operator renders it (regions, grid and radius alike), each
    // output row handed to `finish` as it is made (imaging/GuidedFilter.h). Null where the radius
    // leaves the picture as it is (the operator hands its input on).
    FXX_EXPORT static boost::intrusive_ptr<Image> cpu(Params const& p, Operator::OutputContext const& out, Engine& engine,
                                                      boost::intrusive_ptr<Image> const& src, GuidedRows const& finish);
};

}  // namespace fxx::ops
