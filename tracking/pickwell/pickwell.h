#pragma once
// "pickwell" (tracking/pickwell/pickwell.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct Pickwell {
    static constexpr char kName[] = "pickwell";
    // Positions of "pcMode" (the list of MattePostProcess::Mode), kept a number: parents switch it
    // on with a boolean (true reads as 1, "On"), which a menu read would refuse.
    static constexpr std::int32_t kOff = 0, kOn = 1;
    struct Params {
        std::int32_t mode = kOff;
    };
};

}  // namespace fxx::ops
