#pragma once
// "channelBoxBlur" (ops/filter/channelBoxBlur.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct ChannelBoxBlur {
    static constexpr char kName[] = "channelBoxBlur";
    struct Params {
        Value quality;  // read by qualityOf
        Point2D red, green, blue, alpha;
        Value edgeMode;  // read by edgeModeOf
        bool autoScale = true;
    };
};

}  // namespace fxx::ops
