#pragma once
// "choke" (ops/filter/choke.cpp) as its parents set it.

namespace fxx::ops {

struct Choke {
    static constexpr char kName[] = "choke";
    struct Params {
        float choke = 0;  // -20 (spread) to 20 (choke)
    };
};

}  // namespace fxx::ops
