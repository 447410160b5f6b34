#pragma once
// "wideAngleLens" (effects/diffusion_lens/wideAngleLens.cpp) as its parents set it.
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct WideAngleLens {
    static constexpr char kName[] = "wideAngleLens";
    struct Params {
        float amount = 2;                      // "Distortion": 0 hands the input through
        float asymetricX = 2, asymetricY = 2;  // "X Correction", "Y Correction"
        EdgeMode edgeMode = EdgeMode::Reflect;
    };
};

}  // namespace fxx::ops
