#pragma once
// "mattePostProcess" (tracking/pickwell/mattePostProcess.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct MattePostProcess {
    static constexpr char kName[] = "mattePostProcess";
    struct Params {
        std::int32_t mode = 0;
        std::int32_t channel = 0;
        float opacity = 100;
        std::int32_t type = 0;
        float preSmoothing = 0, preserveContrast = 90;
        float blackLevel = 0, whiteLevel = 100, threshold = 50;
        float rangeFrom = 0, rangeTo = 100, sliceCenter = 50, sliceWidth = 50, softness = 8;
        Pixel colorA{0.6667f, 0.549f, 0.5098f, 1}, colorB{0.8235f, 0.5882f, 0.549f, 1};
        float hueSoftness = 25, satSoftness = 25, lumaSoftness = 30, clipBlack = 0, clipWhite = 100, gamma = 1;
        float choke = 0;
        std::int32_t dilateQuality = 0;
        float dilation = 0, blur = 0;
        bool invert = false;
    };
};

}  // namespace fxx::ops
