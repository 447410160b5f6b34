#pragma once
// "smearBlurTransition" (effects/blur/smearBlurTransition.cpp) as its parents set it: the smear's
// parameters, the transform ungrouped.
#include "effects/blur/smearBlur.h"

namespace fxx::ops {

struct SmearBlurTransition : Smear {
    static constexpr char kName[] = "smearBlurTransition";
    using Params = ParamsOf<0>;
};

}  // namespace fxx::ops
