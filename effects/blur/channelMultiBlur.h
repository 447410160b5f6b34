#pragma once
// "channelMultiBlur" (effects/blur/channelMultiBlur.cpp) as its parents set it: one amount times
// a horizontal and a vertical scale times a scale per channel gives each channel its radius.
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct ChannelMultiBlur {
    static constexpr char kName[] = "channelMultiBlur";
    // Box, Pyramid and Pyramid Smoother are the qualities of "channelBoxBlur"; Gaussian selects
    // "channelBlur", which has no edge handling.
    enum class Quality { Box, Pyramid, PyramidSmoother, Gaussian };
    struct Params {
        Quality quality = Quality::Pyramid;
        float blur = 20;                                        // thousandths of the frame height
        float scaleX = 100, scaleY = 100;                       // percent
        float scaleR = 50, scaleG = 100, scaleB = 150, scaleA = 100;  // percent, per channel
        EdgeMode edgeMode = EdgeMode::Reflect;
        bool premultiply = true;  // off by default where the host works in straight colour
    };
};

}  // namespace fxx::ops
