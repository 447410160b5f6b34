#pragma once
// "channelBoxBlur" (ops/filter/channelBoxBlur.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct ChannelBoxBlur {
    static constexpr char kName[] = "channelBoxBlur";
    struct Params {
        Value quality = Value(std::int32_t(1));  // Pyramid; read by qualityOf
        Point2D red{20, 20}, green{20, 20}, blue{20, 20}, alpha{20, 20};
        Value edgeMode = Value(std::int32_t(2));  // Reflect; read by edgeModeOf
        bool autoScale = true;
    };
};

}  // namespace fxx::ops
