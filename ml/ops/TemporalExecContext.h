#pragma once
// The execution context through which Witness Protection ML runs its face detection child: every
// request the child makes for one of its inputs is answered through the effect's own input
// context (the outer context) at the requested frame clamped into the effect (before the first
// frame: frame 0; after the last: frame n - 1), so the child sees the effect's source clip. Each
// picture fetched stays cached, keyed by input and clamped time, for the one prepare or eval in
// which the context lives. Parameters reach the child the ordinary way, through the parent
// context. Pictures set with setInput are not consulted.
#include <map>
#include <string>
#include <utility>

#include "core/Export.h"
#include "framework/OpAdapter.h"

namespace fxx {

class FXX_EXPORT TemporalExecContext : public OpAdapter::ExecContext {
public:
    TemporalExecContext(OpAdapter const& adapter, Operator::InputContext const& parent,
                        Operator::InputContext const& outer);
    ~TemporalExecContext() override;

    // The render time t clamped into an effect of n frames: 0 before it, n - 1 after it.
    static double clampedTime(double t, double n);

    void prepare(ID const& input, Operator::OutputContext& out) const override;
    void eval(ID const& input, Operator::EvalContext& ctx) const override;
    // The outer context's answer at the time asked, not clamped.
    Box getDOD(ID const& input, double time = kCurrentTime) const override;

private:
    Operator::InputContext const* outer_;
    Operator::InputContext const* parent_;
    mutable std::map<std::pair<std::string, double>, boost::intrusive_ptr<Image>> cache_;
};

}  // namespace fxx
