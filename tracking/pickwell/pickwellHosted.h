#pragma once
// "pickwellHosted" (tracking/pickwell/pickwellHosted.cpp) as the mask-and-track adaptor creates it:
// every row it declares is forwarded, so its parent sets none of them.

namespace fxx::ops {

struct PickwellHosted {
    static constexpr char kName[] = "pickwellHosted";
    struct Params {};
};

}  // namespace fxx::ops
