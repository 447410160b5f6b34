#pragma once
// "getAlpha" (ops/matte/getAlpha.cpp): the alpha of its "input" as a one-channel matte. It has no
// parameters.

namespace fxx::ops {

struct GetAlpha {
    static constexpr char kName[] = "getAlpha";
    struct Params {};
};

}  // namespace fxx::ops
