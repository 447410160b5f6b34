#pragma once
// "lightWrap" (ops/matte/lightWrap.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct LightWrap {
    static constexpr char kName[] = "lightWrap";
    struct Params {
        float range = 50;  // percent: the brightness and strength of the wrap
        Value wrap;        // handed to the blur child as it comes
    };
};

}  // namespace fxx::ops
