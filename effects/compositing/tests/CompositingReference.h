#pragma once
// References of the layer effects' tests: an input context that gives its inputs data boxes, and
// the Math Composite formulas in double precision, written from their definition one pixel at a
// time (every channel blended, hue as a fraction of a turn and the hue kept taken at half
// precision, a colour without hue giving the grey of the background's value). Inputs are the straight pixels as the effect reads them.
#include <cstdint>
#include <map>
#include <string>

#include "core/Geometry.h"
#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx::test {

// An input context whose inputs have data boxes and nothing else: prepare gives an input listed
// in `boxes` its box and an input not listed the empty box; no pictures, no parameter values.
struct BoxedInputs : Operator::InputContext {
    std::map<std::string, Box> boxes;
    void prepare(ID const& input, Operator::OutputContext& out) const override {
        auto const it = boxes.find(input.str());
        out.dod = it == boxes.end() ? Box() : it->second;
    }
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const&, double) const override { return Value(); }
    Box getDOD(ID const& input, double) const override {
        auto const it = boxes.find(input.str());
        return it == boxes.end() ? Box() : it->second;
    }
    bool outputDodResizingEnabled() const override { return false; }
};

// The box the operator's prepare gives the output for those input boxes.
Box preparedBox(Operator const& op, char const* output, BoxedInputs const& inputs, Size frame);

}  // namespace fxx::test

namespace fxx::test::mathcomposite {

// out for the foreground f and background b, mode index `mode` (outside 0..20: no blend), channel
// mask `mask` (red 1, green 2, blue 4, alpha 8), level L and clip K as fractions.
Pixel expected(Pixel const& f, Pixel const& b, int mode, unsigned mask, double L, double K);

}  // namespace fxx::test::mathcomposite
