#pragma once
// "mix" (ops/composite/mix.cpp) as its parents set it.
#include <cstdint>

#include "core/Value.h"

namespace fxx::ops {

struct Mix {
    static constexpr char kName[] = "mix";
    struct Params {
        float amount = 100;
        Value channelMask{std::int32_t(15)};  // Image::kChannelMask_RGBA: the four-channel mix
    };
};

}  // namespace fxx::ops
