/*
 * Requests are forwarded to the outer context with their time clamped, working on a copy of the
 * caller's context so that its own time stays as asked. Evaluated pictures go through a cache
 * shared by all eval calls on this object.
 */
#include "ml/ops/TemporalExecContext.h"

namespace fxx {

TemporalExecContext::TemporalExecContext(OpAdapter const& adapter, Operator::InputContext const& parent,
                                         Operator::InputContext const& outer)
    : ExecContext(adapter, parent), outer_(&outer), parent_(&parent) {}

TemporalExecContext::~TemporalExecContext() { cache_.clear(); }

double TemporalExecContext::clampedTime(double t, double n) {
    // With n = 10, t = 12 gives 9 and t = 9.5 also gives 9, while t = -3 gives 0.
    double const m = n - 1 < t ? n - 1 : t;
    // An effect of no known length (n below 1) would otherwise be asked for frame n - 1 < 0.
    return t < 0 || m < 0 ? 0 : m;
}

void TemporalExecContext::prepare(ID const& input, Operator::OutputContext& out) const {
    Operator::OutputContext copy = out;
    copy.time = clampedTime(out.time, out.duration);
    outer_->prepare(input, copy);
}

void TemporalExecContext::eval(ID const& input, Operator::EvalContext& ctx) const {
    Operator::EvalContext copy = ctx;
    double const t = clampedTime(copy.output.time, copy.output.duration);
    // Keyed by the clamped time, so requests for frames 10 and 12 of a 10-frame effect share the
    // entry for frame 9.
    auto const key = std::make_pair(std::string(input.str()), t);
    if (auto const it = cache_.find(key); it != cache_.end()) {
        ctx.image = it->second;
        return;
    }
    copy.output.time = t;
    // Drops any picture the caller's context came with, so that one found afterwards can only be
    // the outer context's answer.
    copy.image.reset();
    outer_->eval(input, copy);
    if (copy.image) {
        // Only a picture is stored: an input that gave none is asked again next time.
        cache_[key] = copy.image;
        ctx.image = copy.image;
    } else {
        ctx.image.reset();
    }
}

Box TemporalExecContext::getDOD(ID const& input, double time) const { return outer_->getDOD(input, time); }

}  // namespace fxx
