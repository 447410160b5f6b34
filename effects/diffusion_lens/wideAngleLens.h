#pragma once
// "wideAngleLens" (effects/diffusion_lens/wideAngleLens.cpp) as its parents set it.
#include "effects/diffusion_lens/lensDistortion.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct WideAngleLens {
    static constexpr char kName[] = "wideAngleLens";
    struct Params {
        float amount = 2;                      // "Distortion": 0 hands the input through
        float asymetricX = 2, asymetricY = 2;  // "X Correction", "Y Correction"
        EdgeMode edgeMode = EdgeMode::Reflect;
    };
    // The lens terms it hands "lensDistortion": minus half of each, its edge mode as it is, the
    // lens centred with no squeeze.
    static LensDistortion::Params lensTerms(Params const& p) {
        return {.amount = -0.5f * p.amount,
                .asymetricX = -0.5f * p.asymetricX,
                .asymetricY = -0.5f * p.asymetricY,
                .edgeMode = p.edgeMode};
    }
};

}  // namespace fxx::ops
