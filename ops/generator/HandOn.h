#pragma once
// For composed operators that hand their input on untouched for some outputs only ("diffusion" at
// an amount of 0, "variStar" at a size of 0, both for "output" alone): kit::Composite's handOn
// does not know which output is asked for, so their eval decides first and answers this.
#include "framework/Kit.h"

namespace fxx::generator {

// The input as it came, no engine asked for; false without one.
inline bool inputAsItCame(Operator::InputContext const& in, Operator::EvalContext& ctx) {
    in.eval(kit::kInputId, ctx);
    return ctx.image != nullptr;
}

}  // namespace fxx::generator
