#pragma once
// "colorBars" (ops/colour/colorBars.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct ColorBars {
    static constexpr char kName[] = "colorBars";
    enum class Channels { RGB, RGBA };
    struct Params {
        float intensity = 75;
        bool outputIRE = false;
        Channels channels = Channels::RGBA;
    };
};

}  // namespace fxx::ops
