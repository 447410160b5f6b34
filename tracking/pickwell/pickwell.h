#pragma once
// "pickwell" (tracking/pickwell/pickwell.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct Pickwell {
    static constexpr char kName[] = "pickwell";
    // Positions of "pcMode" (the list of MattePostProcess::Mode), kept a number: parents switch it
    // on with a boolean (true reads as 1, "On"), which a menu read would refuse.
    static constexpr std::int32_t kOff = 0, kOn = 1, kMaskUnchosen = 2, kViewMatteSource = 3;
    // Positions of "applyPC".
    static constexpr std::int32_t kPostEffect = 0, kPreEffect = 1, kBoth = 2;
    // Positions of "mask.shape" that take their mask from an input.
    static constexpr std::int32_t kShapeOff = 0, kQuireSpline = 5, kHostMask = 6;
    struct Params {
        std::int32_t mode = kOff;
        std::int32_t apply = kPostEffect;
        bool view = false;       // "viewMaskMatte"
        float intensity = 100;   // percent
        std::int32_t shape = kShapeOff;
        float maskOpacity = 100;  // "mask.opacity", percent
        bool maskInvert = false;  // "mask.invert"
        bool depth = false;       // "depth.enable"
    };
};

}  // namespace fxx::ops
