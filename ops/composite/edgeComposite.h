#pragma once
// "edgeComposite" (effects/compositing/edgeComposite.cpp) as its parents set it, at the floor of
// its lowest parent ("keyer").
#include "core/Geometry.h"

namespace fxx::ops {

struct EdgeComposite {
    static constexpr char kName[] = "edgeComposite";
    struct Params {
        float edgeSize = 5;  // the band's size ("makeEdge")
        Point2D blur;
        float edgeOpacity = 0;
    };
};

}  // namespace fxx::ops
