#pragma once
// Small helpers for operators that run children through OpAdapter (see ops/README.md, "Children").
#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::kit {

// What a configured child reads of its input for the region `roi` of the output `out`: asked of
// the child, never restated.
inline Box childReads(OpAdapter::ExecContext const& child, Box const& roi, Operator::OutputContext const& out) {
    Operator::OutputContext request = out;
    request.roi = roi;
    return child.computeROI(kInputId, request);
}

// A context for a child's result over `box`: the caller's context with no image and that region.
inline Operator::EvalContext childContext(Operator::EvalContext const& ctx, Box const& box) {
    Operator::EvalContext c = ctx;
    c.image = nullptr;
    c.output.roi = box;
    return c;
}

}  // namespace fxx::kit
