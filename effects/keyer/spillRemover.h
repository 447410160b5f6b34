#pragma once
// "spillRemover" (spillRemover.cpp) as its parents set it (the studio keyer's secondary spill).
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct SpillRemover {
    static constexpr char kName[] = "spillRemover";
    // "removalMethod", the positions of its menu; any value the menu does not hold is the channel
    // limit.
    enum class Method { ChannelLimit, Classic };
    // "screenType": the menu's three screens, and kAutomatic (set only by a parent), the screen
    // of "backgroundColor".
    enum Screen : std::int32_t { kGreen, kBlue, kRed, kAutomatic };
    struct Params {
        float amount = 100;
        Method removalMethod = Method::ChannelLimit;
        std::int32_t screenType = kGreen;  // a Screen; any other value is an error
        float bias = 50;
        bool biasFixedChannel = false;
        Pixel backgroundColor{0.0f, 1.0f, 0.0f, 1.0f};
        float ratio = 50;
        float toneMix = 50;
        float toneRange = 150;
    };
};

}  // namespace fxx::ops
