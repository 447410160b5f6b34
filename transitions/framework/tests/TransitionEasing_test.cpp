// The easings against independent references: the in/out curve against the W3C cubic-bezier
// timing functions solved by a separate Newton iteration in long double; the cubic root finder on
// polynomials with known roots (and on values that are not numbers, where it must still end); the
// completion rules of each easing (Auto and Manual, the dissolve ramp, the peak) against their
// direct formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "transitions/framework/TransitionEasing.h"

namespace fxx::TransitionEasing_test {
namespace {

using Values = Transition::CompletionValues;

// The parameters a transition's input context would answer, at every time.
class ParamValues : public Operator::InputContext {
public:
    ParamValues& set(char const* id, Value const& v) {
        values_[ID(id)] = v;
        return *this;
    }
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double) const override {
        auto const found = values_.find(id);
        return found == values_.end() ? Value() : found->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }

private:
    std::map<ID, Value> values_;
};

// Manual mode at `percent`.
ParamValues manual(char const* completion, float percent) {
    ParamValues v;
    v.set("transition.mode", Value(std::int32_t(1))).set(completion, Value(double(percent)));
    return v;
}

Operator::OutputContext frame(double time, double duration) {
    Operator::OutputContext out;
    out.time = time;
    out.duration = duration;
    return out;
}

float folded(float v) { return v < 0.5f ? 2 * v : 1 - 2 * (v - 0.5f); }

// The CSS timing function cubic-bezier(x1, y1, x2, y2) at x: t from x(t) = x by Newton's method
// from t = x (with bisection as the guard), in long double.
double cssCubicBezier(double x1, double y1, double x2, double y2, double x) {
    auto bez = [](long double a, long double b, long double t) {
        long double const u = 1 - t;
        return 3 * a * t * u * u + 3 * b * t * t * u + t * t * t;
    };
    auto slope = [](long double a, long double b, long double t) {
        return 3 * a * (1 - t) * (1 - t) + 6 * (b - a) * t * (1 - t) + 3 * (1 - b) * t * t;
    };
    long double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 200; ++i) {
        long double const f = bez(x1, x2, t) - x;
        if (std::fabs(double(f)) < 1e-15) break;
        (f < 0 ? lo : hi) = t;
        long double const d = slope(x1, x2, t);
        long double next = d != 0 ? t - f / d : (lo + hi) / 2;
        if (next <= lo || next >= hi) next = (lo + hi) / 2;
        t = next;
    }
    return double(bez(y1, y2, t));
}

TEST(TransitionEasing, InOutCurveIsTheCssCubicBezier) {
    struct Case {
        float easeIn, easeOut;
        double x1, y1, x2, y2;  // the W3C function it must equal
    };
    Case const cases[] = {
        {42, 42, 0.42, 0, 0.58, 1},  // "ease-in-out"
        {42, 0, 0.42, 0, 1, 1},      // "ease-in"
        {0, 42, 0, 0, 0.58, 1},      // "ease-out"
        {0, 0, 0, 0, 1, 1},
    };
    for (Case const& c : cases) {
        TransitionEasingInOut easing(c.easeIn, c.easeOut);
        easing.completionParam = ID("percentDone");
        for (int i = 1; i <= 9; ++i) {
            float const x = float(i) / 10;
            SCOPED_TRACE(testing::Message() << c.easeIn << "/" << c.easeOut << " at " << x);
            ParamValues in = manual("percentDone", x * 100);
            in.set("tuning.ease_in", Value(c.easeIn)).set("tuning.ease_out", Value(c.easeOut));
            double const want = cssCubicBezier(c.x1, c.y1, c.x2, c.y2, x);
            Values const v = easing.completionFactors(in, frame(0, 0)).values[0];
            EXPECT_NEAR(v.eased, want, 1e-5);
            EXPECT_NEAR(v.mix, want, 1e-5);
            EXPECT_NEAR(v.peak, folded(float(want)), 1e-5);
            EXPECT_NEAR(easing.remap(in, TransitionEasing::kCurve_First, x), want, 1e-5);
        }
    }
}

TEST(TransitionEasing, CubicRootsAreFoundInOrder) {
    struct Case {
        char const* name;
        double a[4];
        std::vector<double> roots;  // in [0, 1]
    };
    Case const cases[] = {
        // (t - 0.2)(t - 0.5)(t - 0.9)
        {"three", {-0.09, 0.73, -1.6, 1}, {0.2, 0.5, 0.9}},
        // -(t - 0.2)(t - 0.5)(t - 0.9)
        {"three, negated", {0.09, -0.73, 1.6, -1}, {0.2, 0.5, 0.9}},
        // (t - 0.3)(t² + 1): monotonic
        {"monotonic", {-0.3, 1, -0.3, 1}, {0.3}},
        // (t - 0.25)(t - 0.75), quadratic
        {"quadratic", {0.1875, -1, 1, 0}, {0.75, 0.25}},
        {"double root", {0.25, -1, 1, 0}, {0.5}},
        {"linear", {-0.4, 1, 0, 0}, {0.4}},
        {"constant", {3, 0, 0, 0}, {0}},
        {"outside", {-2, 1, 0, 0}, {}},
        // (t - 0.5)(t - 1.5)(t - 2.5): only the first lies in [0, 1]
        {"beyond", {-1.875, 5.75, -4.5, 1}, {0.5}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[3];
        int const n = cubicRoots(c.a, roots, 0, 1);
        ASSERT_EQ(n, int(c.roots.size()));
        // The search stops at a residue of 1e-6: the root itself is as close as the slope allows.
        for (int i = 0; i < n; ++i) {
            double const t = roots[i];
            if (c.a[1] != 0 || c.a[2] != 0 || c.a[3] != 0) {  // a constant reports 0 whatever it is
                EXPECT_LE(std::fabs(c.a[0] + t * (c.a[1] + t * (c.a[2] + t * c.a[3]))), 1e-6);
            }
            EXPECT_NEAR(t, c.roots[std::size_t(i)], 1e-5);
        }
    }
}

TEST(TransitionEasing, BisectionEndsOnAnyCoefficients) {
    double r = -1;
    double const line[4] = {-1, 1, 0, 0};
    ASSERT_TRUE(bisectCubicRoot(line, r, 0, 2));
    EXPECT_EQ(r, 1.0);  // exactly: a root within 1e-6 of an integer is the integer
    EXPECT_FALSE(bisectCubicRoot(line, r, 2, 0));
    EXPECT_FALSE(bisectCubicRoot(line, r, 1.5, 3));

    // Values a damaged project can hold: the residue is never reached, the search still ends.
    double const nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double const& bad : {nan, inf, 1e300}) {
        double const a[4] = {-bad, bad, bad, -bad};
        bisectCubicRoot(a, r, 0, 1);
        EXPECT_FALSE(bisectCubicRoot(a, r, -inf, inf) && std::isnan(r));
        double roots[3];
        int const n = cubicRoots(a, roots, 0, 1);
        EXPECT_LE(n, 3);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(roots[i] >= 0 && roots[i] <= 1) << roots[i];
    }
    // A handle that is not a number eases to no value rather than hanging the render.
    TransitionEasingInOut easing(0, 0);
    easing.completionParam = ID("percentDone");
    ParamValues in = manual("percentDone", 30);
    in.set("tuning.ease_in", Value(float(nan))).set("tuning.ease_out", Value(1e30f));
    Values const v = easing.completionFactors(in, frame(0, 0)).values[0];
    EXPECT_FLOAT_EQ(v.linear, 0.3f);
}

TEST(TransitionEasing, BezierYAtX) {
    float const line[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    float y = -1;
    ASSERT_TRUE(bezierYAtX(line, y, 0, 1, true, 0.3f));
    EXPECT_NEAR(y, 0.3f, 1e-6);
    y = -1;
    EXPECT_FALSE(bezierYAtX(line, y, 0, 1, true, 1.5f));
    EXPECT_EQ(y, -1.0f);  // untouched
    // A curve overshooting in y: with the check only a y within [0, 1] counts.
    float const overshoot[8] = {0, 0, 0.2f, 1.8f, 0.4f, 1.8f, 1, 1};
    ASSERT_TRUE(bezierYAtX(overshoot, y, 0, 1, false, 0.5f));
    EXPECT_GT(y, 1.0f);
    EXPECT_FALSE(bezierYAtX(overshoot, y, 0, 1, true, 0.5f));
}

TEST(TransitionEasing, CompletionFromFramesOrPercent) {
    TransitionEasingInOut easing(0, 0);
    easing.completionParam = ID("percentDone");
    ParamValues const autoMode;
    struct Case {
        double time, duration;
        float k;
    };
    for (Case c : {Case{0, 25, 0}, Case{24, 25, 1}, Case{6, 25, 0.25f}, Case{0.5, 0, 0.5f}, Case{2, -3, 2},
                   // One frame long: complete, not a division by 0.
                   Case{0, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.time << " of " << c.duration);
        EXPECT_FLOAT_EQ(easing.completionFactors(autoMode, frame(c.time, c.duration)).values[0].linear, c.k);
    }
    // Manual: the percentage, whatever the frame.
    EXPECT_FLOAT_EQ(easing.completionFactors(manual("percentDone", 25), frame(7, 25)).values[0].linear, 0.25f);
    // The mode as the host may store it: a menu index, a number, a boolean, the item's text.
    for (Value const& mode : {Value(std::uint32_t(1)), Value(1.7), Value(true), Value("Manual Pct Done")}) {
        ParamValues in = manual("percentDone", 40);
        in.set("transition.mode", mode);
        EXPECT_FLOAT_EQ(easing.completionFactors(in, frame(0, 25)).values[0].linear, 0.4f) << mode.toString().str();
    }
    ParamValues in = manual("percentDone", 40);
    in.set("transition.mode", Value(0.7));
    EXPECT_FLOAT_EQ(easing.completionFactors(in, frame(0, 25)).values[0].linear, 0.0f);  // truncated: Auto
}

TEST(TransitionEasing, InMidOutPeaksInTheMiddle) {
    TransitionEasingInMidOut easing(0, 0, 0);
    easing.completionParam = ID("amount");
    auto values = [&](float percent, float dissolve, float in = 0, float mid = 0, float out = 0) {
        ParamValues p = manual("amount", percent);
        p.set("tuning.dissolve_duration", Value(dissolve))
            .set("tuning.ease_in", Value(in))
            .set("tuning.ease_mid", Value(mid))
            .set("tuning.ease_out", Value(out));
        return easing.completionFactors(p, frame(0, 0)).values[0];
    };
    // Straight handles: eased = k, peak = F(k).
    for (float k : {0.1f, 0.3f, 0.5f, 0.7f, 0.95f}) {
        Values const v = values(k * 100, 100);
        EXPECT_NEAR(v.eased, k, 1e-6) << k;
        EXPECT_NEAR(v.peak, folded(k), 1e-6) << k;
        EXPECT_NEAR(v.mix, k, 1e-6) << k;  // a dissolve of 100 % is the completion itself
    }
    // The middle: curve B at x = 1.
    Values const middle = values(50, 100, 30, 60, -20);
    EXPECT_NEAR(middle.peak, 1, 1e-6);
    EXPECT_NEAR(middle.eased, 0.5, 1e-6);
    // The ends evaluate no curve.
    for (float k : {0.0f, 100.0f}) {
        Values const v = values(k, 100, 30, 60, -20);
        EXPECT_EQ(v.peak, 0.0f);
        EXPECT_EQ(v.eased, k / 100);
    }
    // Handles shape the peak: ease in 50 flattens the start.
    Values const early = values(10, 100, 50, 0, 0);
    float const curveA[8] = {0, 0, 0.5f, 0, 1, 1, 1, 1};
    float want = 0;
    ASSERT_TRUE(bezierYAtX(curveA, want, 0, 1, true, 0.2f));
    EXPECT_NEAR(early.peak, want, 1e-6);
    EXPECT_LT(early.peak, 0.2f);
    EXPECT_NEAR(early.eased, want / 2, 1e-6);
    // The dissolve ramp: 0 up to (1 - D) / 2, 1 from there on D later; a step at 0.5 for D = 0.
    struct Ramp {
        float k, dissolve, mix;
    };
    for (Ramp r : {Ramp{20, 60, 0}, Ramp{50, 60, 0.5f}, Ramp{80, 60, 1}, Ramp{35, 60, 0.25f}, Ramp{49, 0, 0},
                   Ramp{50, 0, 1}, Ramp{51, 0, 1}, Ramp{130, 100, 1}})
        EXPECT_NEAR(values(r.k, r.dissolve).mix, r.mix, 1e-6) << r.k << " " << r.dissolve;
    // The previous frame's peak (Auto: frame - 1).
    ParamValues autoMode;
    autoMode.set("tuning.dissolve_duration", Value(100.0f));
    Values const v = easing.completionFactors(autoMode, frame(3, 11)).values[0];
    EXPECT_NEAR(v.peak, folded(0.3f), 1e-6);
    EXPECT_NEAR(v.previousPeak, folded(0.2f), 1e-6);
}

TEST(TransitionEasing, CrossEasingLocksTheIncomingCurve) {
    TransitionEasingCross easing(40, 10, true);
    easing.completionParam = ID("amount");
    ParamValues in = manual("amount", 30);
    in.set("tuning.ease_in", Value(40.0f))
        .set("tuning.ease_out", Value(10.0f))
        .set("tuning.ease_in_flip_h", Value(-50.0f))
        .set("tuning.ease_out_flip_h", Value(70.0f))
        .set("tuning.dissolve_duration", Value(100.0f))
        .set("tuning.lock_ease", Value(true));
    Transition::CompletionFactors const locked = easing.completionFactors(in, frame(0, 0));
    EXPECT_EQ(locked.values[1].eased, locked.values[2].eased);
    EXPECT_EQ(locked.values[1].mix, locked.values[2].mix);
    EXPECT_EQ(locked.values[1].linear, locked.values[2].linear);
    EXPECT_NEAR(locked.values[0].mix, 0.3f, 1e-6);  // record 0 keeps the ramp
    EXPECT_EQ(locked.values[0].eased, locked.values[1].eased);
    in.set("tuning.lock_ease", Value(false));
    Transition::CompletionFactors const free = easing.completionFactors(in, frame(0, 0));
    EXPECT_EQ(free.values[1].eased, locked.values[1].eased);
    EXPECT_GT(std::fabs(free.values[2].eased - free.values[1].eased), 0.01f);
    // At the ends records 1 and 2 stay empty.
    Transition::CompletionFactors const end = easing.completionFactors(manual("amount", 100), frame(0, 0));
    EXPECT_EQ(end.values[1].eased, 0.0f);
    EXPECT_EQ(end.values[2].select, 3);
}

TEST(TransitionEasing, MapValuesAndSelection) {
    float ramp = -1, clamped = -1;
    TransitionEasing::mapValues(0.6f, ramp, clamped, 0.35f);
    EXPECT_NEAR(ramp, 0.25f, 1e-6);
    EXPECT_EQ(clamped, 0.35f);
    TransitionEasing::mapValues(ramp, clamped, 1.4f);
    EXPECT_EQ(ramp, 1.0f);
    EXPECT_EQ(clamped, 1.0f);
    Values v;
    v.eased = 1, v.peak = 2, v.mix = 3, v.linear = 4, v.previousPeak = 5;
    for (std::int32_t s = 0; s <= 6; ++s) {
        v.select = s;
        EXPECT_EQ(v.selected(), s >= 1 && s <= 5 ? float(s) : 0.0f);
    }
    // The plain easing eases nothing.
    TransitionEasing plain;
    EXPECT_EQ(plain.completionFactors(manual("amount", 50), frame(0, 0)).values[0].mix, 0.0f);
    EXPECT_EQ(plain.remap(ParamValues(), TransitionEasing::kCurve_Second, 0.7f), 0.7f);
}

}  // namespace
}  // namespace fxx::TransitionEasing_test
