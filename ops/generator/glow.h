#pragma once
// "glow" (ops/generator/glow.cpp) as its parents set it.
#include <cstdint>
#include <optional>

#include "core/Geometry.h"

namespace fxx::ops {

struct Glow {
    static constexpr char kName[] = "glow";
    // "blendMode", the positions of its menu ("Add", "Screen"); any value the menu does not hold
    // screens.
    enum class Blend : std::uint32_t { Add, Screen };
    struct Params {
        Blend blendMode = Blend::Screen;
        float brightness = 75;  // percent
        Point2D blur{20.0f, 20.0f};  // the "blur" child's units
        Pixel color{1, 1, 1, 1};
        float fromAlpha = 0;    // percent of the source taken from the input's alpha
        float underSource = 0;  // percent
        // The alpha rule's channel mask (Image::kChannelMask_*); none: RGBA, or RGB when the host
        // works in straight alpha.
        std::optional<std::uint32_t> channelMask{};
    };
};

}  // namespace fxx::ops
