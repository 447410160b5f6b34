#pragma once
// "colorGrad" (effects/gradient_tint/gelTints.cpp), the Color Grad, as its parents create it: a gel
// tint whose gradient starts on. Its parameters are the gel's (ops/colour/gel.h, whose Params its
// parents set as its defaults) and the gradient's of the gels' base (ops/colour/GelsOperatorBase.h).
namespace fxx::ops {

struct ColorGrad {
    static constexpr char kName[] = "colorGrad";
};

}  // namespace fxx::ops
