#pragma once
// "sharpen" (ops/filter/sharpen.cpp) as its parents set it.

namespace fxx::ops {

struct Sharpen {
    static constexpr char kName[] = "sharpen";
    struct Params {
        float amount = 50;    // percent of the detail added
        float radius = 1;     // the blur's, in pixels
        float threshold = 1;  // percent: smaller details are left alone
    };
};

}  // namespace fxx::ops
