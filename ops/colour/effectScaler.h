#pragma once
// "effectScaler" (ops/colour/effectScaler.cpp): its identifier for the parents that forward its
// parameters whole.

namespace fxx::ops {

struct EffectScaler {
    static constexpr char kName[] = "effectScaler";
};

}  // namespace fxx::ops
