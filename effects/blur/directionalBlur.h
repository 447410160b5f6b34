#pragma once
// "directionalBlur" (effects/blur/directionalBlur.cpp) as its parents set it: the channel blur's
// parameters under its own defaults (horizontal only, every colour channel alike) and the direction.
#include "core/Export.h"
#include "effects/blur/channelMultiBlur.h"

namespace fxx::ops {

struct DirectionalBlur {
    static constexpr char kName[] = "directionalBlur";
    using Quality = ChannelMultiBlur::Quality;
    struct Params {
        float angle = 45;  // degrees, "Direction": 90 blurs along x
        Quality quality = Quality::Pyramid;
        float blur = 50;                 // thousandths of the frame height
        float scaleX = 100, scaleY = 0;  // percent
        float scaleR = 100, scaleG = 100, scaleB = 100, scaleA = 100;  // percent, per channel
        EdgeMode edgeMode = EdgeMode::Reflect;  // no "Wrap" offered
        bool premultiply = true;                // off by default where the host works in straight colour
        bool draft = false;
    };
};

}  // namespace fxx::ops

namespace fxx::directionalblur {

// Test seam: whether a turn whose turned frame is many times the target is made in pieces (the
// default) or whole; the previous choice.
FXX_EXPORT bool setTurnsInPieces(bool pieces);

}  // namespace fxx::directionalblur
