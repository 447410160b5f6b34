#pragma once
// "spillRemover" (spillRemover.cpp) as its parents set it (the studio keyer's secondary spill).
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct SpillRemover {
    static constexpr char kName[] = "spillRemover";
    // "screenType": the menu's three screens, and kAutomatic (set only by a parent), the screen
    // of "backgroundColor".
    static constexpr std::int32_t kGreen = 0, kBlue = 1, kRed = 2, kAutomatic = 3;
    struct Params {
        float amount = 100;
        std::int32_t removalMethod = 0;  // 1: classic; any other value the channel limit
        std::int32_t screenType = kGreen;
        float bias = 50;
        bool biasFixedChannel = false;
        Pixel backgroundColor{0.0f, 1.0f, 0.0f, 1.0f};
        float ratio = 50;
        float toneMix = 50;
        float toneRange = 150;
    };
};

}  // namespace fxx::ops
