#pragma once
// "prismBlurTransition" (effects/blur/prismBlurTransition.cpp) as its parents set it: the prism's
// parameters, the transform ungrouped.
#include "effects/blur/smearBlur.h"

namespace fxx::ops {

struct PrismBlurTransition : Smear {
    static constexpr char kName[] = "prismBlurTransition";
    using Params = ParamsOf<100>;
};

}  // namespace fxx::ops
