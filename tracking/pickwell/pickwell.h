#pragma once
// "pickwell" (tracking/pickwell/pickwell.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Pickwell {
    static constexpr char kName[] = "pickwell";
    // Positions of "pcMode" (the list of MattePostProcess::Mode), kept a number: parents switch it
    // on with a boolean (true reads as 1, "On"), which a menu read would refuse.
    static constexpr std::int32_t kOff = 0, kOn = 1, kMaskUnchosen = 2, kViewMatteSource = 3;
    // Positions of "applyPC".
    static constexpr std::int32_t kPostEffect = 0, kPreEffect = 1, kBoth = 2;
    // Positions of "mask.shape": the generated shapes, then the two that take their mask from an
    // input.
    static constexpr std::int32_t kShapeOff = 0, kCircle = 1, kEllipse = 2, kRectangle = 3, kRoundedRectangle = 4,
                                  kQuireSpline = 5, kHostMask = 6;
    // Positions of "gradient.type" and "gradient.direction".
    static constexpr std::int32_t kGradientOff = 0, kCircular = 1, kLinear = 2, kStrip = 3;
    static constexpr std::int32_t kTopToBottom = 0, kBottomToTop = 1, kLeftToRight = 2, kRightToLeft = 3;

    // The "mask." group's shape settings (percent unless said otherwise).
    struct Mask {
        float feather = 0;  // thousandths of the frame height
        float bias = 0;     // -100 ... 100, the feathered edge's gamma
        float roundness = 100;
        float roughness = 0, roughnessScale = 50;
        std::int32_t roughnessSeed = 0;
        std::int32_t dilateQuality = 0;  // "Fast", "High"
        float dilation = 0;              // pixels, tracker and host masks only
        Point2D center{0, 0};
        float rotation = 0;  // degrees
        float scale = 90, scaleX = 100, scaleY = 100;
    };
    // The "gradient." group's.
    struct Gradient {
        std::int32_t type = kGradientOff;
        std::int32_t direction = kTopToBottom;
        float opacity = 100;
        Point2D center{0, 0};
        float aspect = 100, radius = 35, falloffRadius = 100, falloff = 50;
        float size = 100;
        float angle = 0;  // degrees
        bool invert = false;
    };

    struct Params {
        std::int32_t mode = kOff;
        std::int32_t apply = kPostEffect;
        bool view = false;       // "viewMaskMatte"
        float intensity = 100;   // percent
        std::int32_t shape = kShapeOff;
        float maskOpacity = 100;  // "mask.opacity", percent
        bool maskInvert = false;  // "mask.invert"
        bool depth = false;       // "depth.enable"
        Mask mask;
        Gradient gradient;
    };
};

}  // namespace fxx::ops
