#pragma once
// "composite" (ops/composite/composite.cpp): "foreground" over "background" at an amount, through
// an optional "matte", as its parents set it.

namespace fxx::ops {

struct Composite {
    static constexpr char kName[] = "composite";
    struct Params {
        float amount = 100;          // percent
        bool premultiplied = false;  // the foreground is premultiplied
        bool straight = false;       // the result is wanted in straight alpha
    };
};

}  // namespace fxx::ops
