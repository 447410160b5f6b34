#pragma once
// "invert" (ops/colour/invert.cpp): the negative of its input, as its parents set it (nothing to
// set).

namespace fxx::ops {

struct Invert {
    static constexpr char kName[] = "invert";
    struct Params {};
};

}  // namespace fxx::ops
