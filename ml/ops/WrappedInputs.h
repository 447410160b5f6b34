#pragma once
// An input context that answers as the one it wraps: the base of the contexts through which a
// learning call reads its frames changed (rounded to half precision, cut to what it reads), which
// override eval alone.
#include "framework/Operator.h"

namespace fxx::ml {

class WrappedInputs : public Operator::InputContext {
public:
    explicit WrappedInputs(Operator::InputContext const& wrapped) : wrapped_(&wrapped) {}

    void prepare(ID const& input, Operator::OutputContext& out) const override { wrapped_->prepare(input, out); }
    void eval(ID const& input, Operator::EvalContext& ctx) const override { wrapped_->eval(input, ctx); }
    Value getParam(ID const& id, double time = kCurrentTime) const override { return wrapped_->getParam(id, time); }
    bool paramVaries(ID const& id) const override { return wrapped_->paramVaries(id); }
    bool hostTransitionEnabled() const override { return wrapped_->hostTransitionEnabled(); }
    Box getDOD(ID const& input, double time = kCurrentTime) const override { return wrapped_->getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return wrapped_->outputDodResizingEnabled(); }

private:
    Operator::InputContext const* wrapped_;
};

}  // namespace fxx::ml
