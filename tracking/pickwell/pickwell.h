#pragma once
// "pickwell" (tracking/pickwell/pickwell.cpp) as its parents set it.
#include "tracking/pickwell/mattePostProcess.h"

namespace fxx::ops {

struct Pickwell {
    static constexpr char kName[] = "pickwell";
    using Mode = MattePostProcess::Mode;  // the same list, handed to the matte child
    struct Params {
        Mode mode = Mode::Off;
    };
};

}  // namespace fxx::ops
