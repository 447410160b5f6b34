#pragma once
// "develop" (effects/color/develop.cpp) as its tests set it.

namespace fxx::ops {

struct Develop {
    static constexpr char kName[] = "develop";
    struct Params {
        float whitePoint = 1, blackPoint = 0, gamma = 1;
        bool equalize = true;  // Auto-Equalize, shown while the gamma is not 1
        float temperature = 0, tint = 0, exposure = 0, recovery = 0, fill = 0, blacks = 0, brightness = 0, contrast = 0,
              vibrance = 0, saturation = 0;
    };
};

}  // namespace fxx::ops
