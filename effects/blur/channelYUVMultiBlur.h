#pragma once
// "channelYUVMultiBlur" (effects/blur/channelYUVMultiBlur.cpp) as its parents set it: luma, the two
// chroma components and alpha blurred by separate amounts.
#include "core/Export.h"
#include "effects/blur/channelMultiBlur.h"

namespace fxx::ops {

struct ChannelYUVMultiBlur {
    static constexpr char kName[] = "channelYUVMultiBlur";
    using Quality = ChannelMultiBlur::Quality;
    struct Params {
        Quality quality = Quality::Pyramid;
        float blur = 20;                   // thousandths of the frame height
        float scaleX = 100, scaleY = 100;  // percent
        float scaleLuma = 0, scaleU = 100, scaleV = 100, scaleAlpha = 100;  // percent, up to 500
        EdgeMode edgeMode = EdgeMode::Reflect;
        bool premultiply = true;  // off by default where the host works in straight colour
    };
};

}  // namespace fxx::ops

namespace fxx::channelyuv {

// Whether a CPU render makes the blur's rows straight from the source and the output straight from
// the blurred rows (on, the default), or runs the chain of blocks they stand for (off): for tests
// that compare the two.
FXX_EXPORT void fuseRows(bool on);

}  // namespace fxx::channelyuv
