#pragma once
// "colorBlend" (ops/composite/colorBlend.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct ColorBlend {
    static constexpr char kName[] = "colorBlend";
    // The positions of the "mode" menu; a value that names neither blends as kAdd.
    enum Mode : std::int32_t { kAdd, kScreen };
    struct Params {
        Value mode{std::int32_t(kScreen)};  // a position or a mode's name
        float amount = 100;
        Pixel color{1, 1, 1, 1};
        Value channelMask{std::int32_t(14)};  // an Image::ChannelMask
        float underSource = 0;
    };
};

}  // namespace fxx::ops
