#pragma once
// Timing spans of operator evaluations: with spans on, every evaluation the kit runs (the effect's
// own operator and each child it evaluates) writes one line to the process log when it ends,
//
//     span: blur cpu 0,0 160x90 1.234 ms
//
// (the operator's identifier, the engine, the region's corner and size in pixels, wall
// milliseconds). A child's span ends before its parent's, so a parent's time includes its
// children's. Off (the default) a span costs one relaxed load of a flag; the service turns spans
// on with `--log-level debug`.
#include <atomic>
#include <chrono>

#include "core/Export.h"
#include "core/ID.h"
#include "framework/Operator.h"

namespace fxx::kit {

namespace detail {
FXX_EXPORT extern std::atomic<bool> g_spansOn;
FXX_EXPORT void writeSpan(ID const& op, Operator::OutputContext const& out,
                          std::chrono::steady_clock::time_point start);
}  // namespace detail

inline bool spansOn() noexcept {
    return detail::g_spansOn.load(std::memory_order_relaxed);
}
FXX_EXPORT void setSpansOn(bool on) noexcept;

// One span: from its making to its end of scope. `op` and `out` must outlive it.
class EvalSpan {
public:
    EvalSpan(ID const& op, Operator::OutputContext const& out) noexcept : op_(op), out_(out), on_(spansOn()) {
        if (on_) start_ = std::chrono::steady_clock::now();
    }
    ~EvalSpan() {
        if (on_) detail::writeSpan(op_, out_, start_);
    }
    EvalSpan(EvalSpan const&) = delete;
    EvalSpan& operator=(EvalSpan const&) = delete;

private:
    ID const& op_;
    Operator::OutputContext const& out_;
    bool on_;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace fxx::kit
