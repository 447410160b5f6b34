#pragma once
// "brightness" (ops/colour/brightness.cpp) as its parents set it.

namespace fxx::ops {

struct Brightness {
    static constexpr char kName[] = "brightness";
    struct Params {
        float brightness = 1;  // the gain, 0 to 10
    };
};

}  // namespace fxx::ops
