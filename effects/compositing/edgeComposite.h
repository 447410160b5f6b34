#pragma once
// "edgeComposite" (effects/compositing/edgeComposite.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct EdgeComposite {
    static constexpr char kName[] = "edgeComposite";
    struct Params {
        Value edgeSize;  // handed to the band's child as it comes
        Point2D blur;
        float edgeOpacity = 0;
    };
};

}  // namespace fxx::ops
