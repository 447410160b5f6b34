#pragma once
// "blend" (ops/composite/blend.cpp) as its parents set it.
#include <cstdint>

#include "core/Value.h"

namespace fxx::ops {

struct Blend {
    static constexpr char kName[] = "blend";
    // The positions of the "mode" menu; a value that names none of them blends as kAdd.
    enum Mode : std::int32_t { kAdd, kScreen, kLighten, kDarken, kLinearAdd, kLinearScreen };
    struct Params {
        Value mode{std::int32_t(kScreen)};  // a position or a mode's name
        float amount = 100;
        Value channelMask{std::int32_t(14)};  // an Image::ChannelMask
    };
};

}  // namespace fxx::ops
