#pragma once
// "cameraShake" (effects/diffusion_lens/cameraShake.cpp) as its parents set it. Its motion blur's
// shutter is forwarded under "motionBlur." (ops/filter/motionBlur.h).
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct CameraShake {
    static constexpr char kName[] = "cameraShake";
    struct Params {
        float paramScale = 100;  // percent, "Amplitude": 0 stops the shake
        float amplitude = 1;     // percent, "Translation"
        Point2D translationXY{100, 100};
        double speed = 100;  // percent
        float scale = 0;     // percent
        float rotate = 0;    // degrees at full amplitude
        double randomize = 0;
        float postScale = 100;  // percent
        EdgeMode edgeMode = EdgeMode::Reflect;
    };
};

}  // namespace fxx::ops
