#pragma once
// "grain" (effects/filmlook/grain.cpp), synthetic film grain, as its parents set it; parents that
// show its parameters do so under a scope ("grain.mono", "grain.amount.red", ...).
#include <cstdint>

namespace fxx::ops {

struct Grain {
    static constexpr char kName[] = "grain";
    struct Params {
        bool mono = false;
        float size = 1;       // a grain cell's edge in full-resolution pixels
        float amount = 100;   // percent
        float red = 25;       // "amount.red", percent (mono: every channel)
        float green = 25;     // "amount.green"
        float blue = 25;      // "amount.blue"
        float softness = 0;   // the "blur" child's size
        float pos = 50;       // "response.pos", percent of luminance
        float range = 80;     // "response.rng"
        float min = 20;       // "response.min"
        bool animate = true;  // the pattern moves on by 2 lattice seeds a frame
        std::int32_t seed = 0;
    };
};

}  // namespace fxx::ops
