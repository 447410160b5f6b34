#pragma once
// "keyer" (ops/matte/keyer.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Keyer {
    static constexpr char kName[] = "keyer";
    enum class Channel : std::int32_t { Red, Green, Blue, Alpha, Luminance };
    struct Params {
        bool premultiply = true;
        bool deartifact = false;
        bool secondary = false;
        Channel holdout = Channel::Alpha;
        Channel garbage = Channel::Alpha;
    };
};

}  // namespace fxx::ops
