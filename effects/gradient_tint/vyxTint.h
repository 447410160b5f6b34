#pragma once
// "vyxTint" (effects/gradient_tint/vyxTint.cpp, the effect "Tint") as its parents set it. The
// colour is its "tint" child's, which it shows under "color." (ops/colour/tint.h).
namespace fxx::ops {

struct VyxTint {
    static constexpr char kName[] = "vyxTint";
    struct Params {
        bool bw = false;        // "bw.enable"
        bool gradient = false;  // "grad.enable"
        float nd = 0;           // "grad.nd"
    };
};

}  // namespace fxx::ops
