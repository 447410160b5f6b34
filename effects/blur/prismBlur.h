#pragma once
// "prismBlur" (effects/blur/prismBlur.cpp) as its parents set it: the smear's parameters, the
// prism weight at 100 % by default.
#include "effects/blur/smearBlur.h"

namespace fxx::ops {

struct PrismBlur : Smear {
    static constexpr char kName[] = "prismBlur";
    using Params = ParamsOf<100>;
};

}  // namespace fxx::ops
