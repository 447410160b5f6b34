#pragma once
// "unpremultiply" (ops/matte/unpremultiply.cpp): its "input" with the colour divided by alpha. It
// has no parameters.

namespace fxx::ops {

struct Unpremultiply {
    static constexpr char kName[] = "unpremultiply";
    struct Params {};
};

}  // namespace fxx::ops
