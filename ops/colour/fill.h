#pragma once
// "fill" (ops/colour/fill.cpp): the channels of "channelMask" (an Image::ChannelMask) of its input
// set to "color", as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Fill {
    static constexpr char kName[] = "fill";
    struct Params {
        Pixel color{0.0f, 0.0f, 0.0f, 1.0f};
        std::int32_t channelMask = 15;  // Image::kChannelMask_RGBA: the channels written
    };
};

}  // namespace fxx::ops
