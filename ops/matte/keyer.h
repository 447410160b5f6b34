#pragma once
// "keyer" (ops/matte/keyer.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Keyer {
    static constexpr char kName[] = "keyer";
    enum class Channel : std::int32_t { Red, Green, Blue, Alpha, Luminance };
    // A selection's "Extract On" menu ("primary.selection", "secondary.selection"): the two screen
    // keys, then extract's measures from Luminance on (item kMeasures + m is measure m).
    enum class Screen : std::int32_t { Blue, Green };
    static constexpr std::int32_t kMeasures = 2;
    struct Params {
        bool premultiply = true;
        bool deartifact = false;
        bool secondary = false;
        Channel holdout = Channel::Alpha;
        Channel garbage = Channel::Alpha;
        // The primary selection's, which the keyer shows under "primary." (a screen key set by a
        // parent through them): its "Extract On" item, thresholds in percent and the matte
        // adjustment's blur.
        Screen selection = Screen::Blue;
        float background = 50, foreground = 0;
        Point2D blur{0, 0};
    };
};

}  // namespace fxx::ops
