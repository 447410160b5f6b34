#pragma once
// "grunge" (effects/filmlook/grunge.cpp), the worn film print, as its parents set it. Parents show
// its parameters under a scope; the vignette shape's and the grain's own parameters are forwarded
// under "vignette." and "grain." and are not in these Params.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct Grunge {
    static constexpr char kName[] = "grunge";
    // The blemish layers' "<layer>.type": light or dark marks.
    enum class Blemish { Negative, Positive };
    struct Params {
        float randomize = 0;
        float dirtOpacity = 100, dirtAmount = 50, dirtSize = 20;
        Blemish dirtType = Blemish::Positive;
        float hairOpacity = 80, hairAmount = 50, hairSize = 50;
        Blemish hairType = Blemish::Positive;
        float scratchOpacity = 50, scratchAmount = 10, scratchWidth = 2, scratchLength = 80, scratchVariance = 20,
              scratchRoughness = 50;
        Blemish scratchType = Blemish::Positive;
        float stainOpacity = 50, stainAmount = 50, stainSize = 50;
        Blemish stainType = Blemish::Positive;
        float splotchOpacity = 20, splotchAmount = 50, splotchSize = 20;
        Blemish splotchType = Blemish::Positive;
        Point2D weave{0, 0};  // "weave.amount", percent per axis
        float weaveSpeed = 100;
        bool autoZoom = true;  // "weave.auto_zoom"
        EdgeMode weaveEdge = EdgeMode::Transparent;
        float flickerAmount = 0, flickerSpeed = 100;
        float vignetteOpacity = 0;
        Pixel vignetteColor{0, 0, 0, 1};
        bool grain = false;  // "grain.enable"
    };
};

}  // namespace fxx::ops
