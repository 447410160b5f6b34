#pragma once
// "overexpose" (effects/lights/overexpose.cpp) as its parents set it.

namespace fxx::ops {

struct Overexpose {
    static constexpr char kName[] = "overexpose";
    struct Params {
        float amount = 0;       // percent
        float intensity = 1000; // percent
        double blur = 50;       // the bloom's blur, both axes alike
    };
};

}  // namespace fxx::ops
