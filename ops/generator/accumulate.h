#pragma once
// "accumulate" (ops/generator/accumulate.cpp): the foreground weighted by "amount" / 100 added onto
// the background, as its parents set it.

namespace fxx::ops {

struct Accumulate {
    static constexpr char kName[] = "accumulate";
    struct Params {
        float amount = 100;  // percent
    };
};

}  // namespace fxx::ops
