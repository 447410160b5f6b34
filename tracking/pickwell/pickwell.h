#pragma once
// "pickwell" (tracking/pickwell/pickwell.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Pickwell {
    static constexpr char kName[] = "pickwell";
    struct Params {
        std::int32_t mode = 0;  // a position in the mode list; 0 "Off"
    };
};

}  // namespace fxx::ops
