#pragma once
// "premultiply" (ops/matte/premultiply.cpp): its "input" multiplied by its alpha, or by the "matte"
// input when one is given. It has no parameters.

namespace fxx::ops {

struct Premultiply {
    static constexpr char kName[] = "premultiply";
    struct Params {};
};

}  // namespace fxx::ops
