#pragma once
// "channelBlur" (ops/filter/channelBlur.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct ChannelBlur {
    static constexpr char kName[] = "channelBlur";
    struct Params {
        Point2D red, green, blue, alpha;  // thousandths of the frame height
    };
};

}  // namespace fxx::ops
