#pragma once
// The easings of the transitions: each declares its ease handles in the "tuning" group and, once
// per frame, turns the transition's progress into completion values (Transition::CompletionFactors).
//
// The completion k: in Auto mode the current frame ÷ (duration − 1), so the first frame gives 0
// and the last 1 (a duration of 0 or less divides by 1; a transition one frame long is complete);
// in Manual mode the leaf's percentage parameter ÷ 100. The previous frame's completion is k less
// one frame's share, 1 ÷ (duration − 1), in both modes (k itself for a transition one frame long),
// so a percentage renders what the automatic frame of the same completion renders.
//
// The curves are cubic Bezier curves from (0, 0) to (1, 1) whose inner control points come from
// ease percentages h (−100 to 100, as fractions): a first handle P1 = (h, 0) for h ≥ 0, else
// (0, −h); a second handle P2 = (1 − h, 1), else (1, 1 + h). Handles of 0 give y = x; positive ones
// flatten the curve at their end, negative ones steepen it. A curve's y at x is found by solving
// x(t) = x on 0..1 (cubicRoots) and taking the first root whose y lies in 0..1.
//
// The folded completion F(v) = 2v below 0.5, else 1 − 2(v − 0.5). The dissolve ramp R(k, D) for a
// dissolve fraction D: 0 below lo = (1 − D) / 2, 1 above lo + D, linear between (a step at 0.5 for
// D = 0, k itself for D = 1).
//
//   TransitionEasingInMidOut (dissolves): curve A (ease in, ease mid) for the first half, B (ease
//       out, ease mid) for the second; peak = the curve at F(k), eased = peak / 2 or 1 − peak / 2,
//       mix = R(k, D), previousPeak the same for the previous frame.
//   TransitionEasingInOut (wipes, pans): one curve (ease in, ease out); eased = mix = the curve at
//       k clamped, peak = F(eased).
//   TransitionEasingCross: record 0 as above with the outgoing curve; record 1 the outgoing clip's
//       values, record 2 the incoming clip's (its own handles, or the outgoing ones when locked).
//
// Nothing is stored between calls; members are written by the constructor and init only.
#include "core/Export.h"
#include "core/Intrusive.h"
#include "transitions/framework/Transition.h"

namespace fxx {

// ---- curves ----

// The y of the cubic Bezier curve at x: the curve's four control points as x0, y0, ..., x3, y3.
// The roots of x(t) = x in [lo, hi] (cubicRoots); without the check the y of the first, with it
// the first y within [lo, hi]. False (and `result` untouched) when there is none.
FXX_EXPORT bool bezierYAtX(float const* curve, float& result, int lo, int hi, bool check, float x);

// The roots in [lo, hi] of a0 + a1 t + a2 t² + a3 t³ (coefficients a[0..3]), at most three, in the
// order the search finds them (see TransitionEasing.cpp); the count written into `roots`.
FXX_EXPORT int cubicRoots(double const* a, double* roots, double lo, double hi);

// A root of the cubic in [lo, hi] by bisection, when its values at the ends do not share a sign.
// Stops at a residue of at most 1e-6, or when the midpoint stops moving (values that are not
// numbers, or too large to reach that residue, end there too); a root within 1e-6 of an integer
// is that integer.
FXX_EXPORT bool bisectCubicRoot(double const* a, double& result, double lo, double hi);

// ---- easings ----

class FXX_EXPORT TransitionEasing : public intrusive_base {
public:
    // The curve `remap` maps through: the first, or any other value the second.
    enum RemapCurve : std::int32_t { kCurve_First = 0, kCurve_Second = 1 };

    TransitionEasing() = default;
    ~TransitionEasing() override;

    // Binds the manual completion to `completion` and declares the easing's handles under
    // "tuning" (the transition has opened the group).
    virtual bool init(Operator::InitContext& ctx, ID const& completion);
    // A fresh record set for this frame; the plain easing eases nothing (all zero).
    virtual Transition::CompletionFactors completionFactors(Operator::InputContext const& in,
                                                            Operator::OutputContext const& out) const;
    // The value mapped through one of the curves; the plain easing returns it unchanged.
    virtual float remap(Operator::InputContext const& in, RemapCurve curve, float value) const;

    // The dissolve fraction D of this frame: "tuning.dissolve_duration" / 100.
    static float dissolveFraction(Operator::InputContext const& in);
    // ramp = R(completion, dissolve), clamped = the completion clamped to 0..1.
    static void mapValues(float dissolve, float& ramp, float& clamped, float completion);
    // Both the completion clamped to 0..1.
    static void mapValues(float& a, float& b, float completion);

    ID completionParam;  // read as the completion in percent in Manual mode

protected:
    // The completion of this frame and of the previous one.
    struct Progress {
        float k = 0;
        float previous = 0;
    };
    Progress progress(Operator::InputContext const& in, Operator::OutputContext const& out) const;
};

// Dissolves: ease in, ease out, ease mid.
class FXX_EXPORT TransitionEasingInMidOut : public TransitionEasing {
public:
    TransitionEasingInMidOut(float easeIn, float easeOut, float easeMid)
        : easeIn(easeIn), easeOut(easeOut), easeMid(easeMid) {}
    bool init(Operator::InitContext& ctx, ID const& completion) override;
    Transition::CompletionFactors completionFactors(Operator::InputContext const& in,
                                                    Operator::OutputContext const& out) const override;
    float remap(Operator::InputContext const& in, RemapCurve curve, float value) const override;

    float easeIn, easeOut, easeMid;  // defaults of the handles, percent
};

// Wipes and pans: ease in, ease out.
class FXX_EXPORT TransitionEasingInOut : public TransitionEasing {
public:
    TransitionEasingInOut(float easeIn, float easeOut) : easeIn(easeIn), easeOut(easeOut) {}
    bool init(Operator::InitContext& ctx, ID const& completion) override;
    Transition::CompletionFactors completionFactors(Operator::InputContext const& in,
                                                    Operator::OutputContext const& out) const override;
    float remap(Operator::InputContext const& in, RemapCurve curve, float value) const override;

    float easeIn, easeOut;
};

// Separate curves for the outgoing and the incoming clip; `lockable` adds "tuning.lock_ease".
class FXX_EXPORT TransitionEasingCross : public TransitionEasing {
public:
    TransitionEasingCross(float easeIn, float easeOut, bool lockable)
        : easeIn(easeIn), easeOut(easeOut), lockable(lockable) {}
    bool init(Operator::InitContext& ctx, ID const& completion) override;
    Transition::CompletionFactors completionFactors(Operator::InputContext const& in,
                                                    Operator::OutputContext const& out) const override;
    float remap(Operator::InputContext const& in, RemapCurve curve, float value) const override;

    float easeIn, easeOut;
    bool lockable;
};

}  // namespace fxx
