#pragma once
// "fft" (ops/filter/fft.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Fft {
    static constexpr char kName[] = "fft";
    struct Params {
        float scale = 1;
        Value channelMask = Value(std::int32_t(14));  // Image::kChannelMask_RGB
    };
};

}  // namespace fxx::ops
