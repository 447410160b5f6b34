#include "transitions/framework/TransitionEasing.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace fxx {

namespace {

// ---- the cubic ----

double poly(double const* a, double t) { return a[0] + t * (a[1] + t * (a[2] + t * a[3])); }

bool inRange(double r, double lo, double hi) { return lo <= r && r <= hi; }

// ---- handles and curves ----

// A curve from (0, 0) to (1, 1) by the handle rules, from two percentages.
struct Curve {
    float p[8];
};

Curve curveOf(float firstPercent, float secondPercent) {
    float const h1 = firstPercent * 0.01f, h2 = secondPercent * 0.01f;
    Curve c{{0, 0, 0, 0, 0, 0, 1, 1}};
    c.p[2] = h1 >= 0 ? h1 : 0;
    c.p[3] = h1 >= 0 ? 0 : -h1;
    c.p[4] = h2 >= 0 ? 1 - h2 : 1;
    c.p[5] = h2 >= 0 ? 1 : 1 + h2;
    return c;
}

// The curve's y at x (the first root's y within 0..1).
bool yAt(Curve const& c, float x, float& y) { return bezierYAtX(c.p, y, 0, 1, true, x); }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// F: rises from 0 to 1 over the first half, falls back to 0 over the second.
float fold(float v) { return v < 0.5f ? 2 * v : 1 - 2 * (v - 0.5f); }

// R(k, D): the dissolve ramp.
float ramp(float k, float dissolve) {
    float const lo = (1 - dissolve) * 0.5f, hi = lo + dissolve;
    float r = k > hi ? 1.0f : k < lo ? 0.0f : (k - lo) / dissolve;
    if (std::isnan(r)) r = 1;  // D = 0 and k exactly 0.5: the step has been taken
    return clamp01(r);
}

// ---- reading ----

ID const kMode("transition.mode", -1, true);
ID const kHostTransition("Transition", -1, true);
ID const kEaseIn("tuning.ease_in", -1, true);
ID const kEaseMid("tuning.ease_mid", -1, true);
ID const kEaseOut("tuning.ease_out", -1, true);
ID const kEaseInFlip("tuning.ease_in_flip_h", -1, true);
ID const kEaseOutFlip("tuning.ease_out_flip_h", -1, true);
ID const kLockEase("tuning.lock_ease", -1, true);
ID const kDissolveDuration("tuning.dissolve_duration", -1, true);

float number(Operator::InputContext const& in, ID const& id) { return in.getParam(id).toFloat(); }

// "transition.mode" as a number: numbers truncated, booleans 0 or 1, an item's text its index.
Transition::Mode modeOf(Value const& v) {
    std::int32_t mode = 0;
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: mode = v.toInt(); break;
    case Value::kType_String: mode = std::max(0, ParamHelper::getEnum(v, Transition::animationModeList())); break;
    default: break;
    }
    return mode == 0 ? Transition::Mode::Auto : Transition::Mode::Manual;
}

// The host's completion: a float as it is, anything else as a double (a fraction, not percent).
float hostCompletion(Value const& v) { return v.type() == Value::kType_Float ? v.toFloat() : float(v.toDouble()); }

// Declares one handle under "tuning".
// What each handle does to the eased completion (curveOf: a handle above 0 lies along the time
// axis, so the completion moves slowly there; below 0 along the completion axis, so it moves fast).
char const* handleHint(char const* id) {
    std::string_view const h(id);
    if (h == "ease_in") return "percent: above 0 the transition starts slowly, below 0 quickly";
    if (h == "ease_out") return "percent: above 0 the transition ends slowly, below 0 quickly";
    if (h == "ease_in_flip_h") return "percent: above 0 the incoming clip's motion starts slowly, below 0 quickly";
    if (h == "ease_out_flip_h") return "percent: above 0 the incoming clip's motion ends slowly, below 0 quickly";
    return "percent: above 0 the transition slows through its middle, below 0 hurries through it";
}

void declareHandle(Operator::InitContext& tuning, char const* id, char const* label, float value) {
    tuning.addParameter(ID(id), ParamDef(value, -100.0f, 100.0f).setLabel(String(label)).setHint(String(handleHint(id))));
}

}  // namespace

// ---- curves ----

bool bisectCubicRoot(double const* a, double& result, double lo, double hi) {
    double const pa = poly(a, lo), pb = poly(a, hi);
    if ((pa > 0 && pb > 0) || !(lo < hi) || (pa < 0 && pb < 0)) return false;
    double m = (lo + hi) / 2;
    for (;;) {
        double const pm = poly(a, m);
        if (pb > 0) {
            (pm > 0 ? hi : lo) = m;
        } else {
            (pm < 0 && pb < 0 ? hi : lo) = m;
        }
        double const next = (lo + hi) / 2;
        // A midpoint that no longer moves (or is no number) ends the search whatever the residue:
        // the values are not numbers, or too large for 1e-6 to be reached in double precision.
        if (!(next < m || next > m)) break;
        m = next;
        if (std::fabs(poly(a, m)) <= 1e-6) break;
    }
    if (std::isnan(m)) return false;
    double const r = std::nearbyint(m);
    result = std::fabs(r - m) < 1e-6 ? r : m;
    return true;
}

int cubicRoots(double const* a, double* roots, double lo, double hi) {
    int n = 0;
    double r = 0;
    if (a[3] != 0) {
        double const q = 4 * a[2] * a[2] - 12 * a[3] * a[1];
        if (!(q > 0)) {
            // Monotonic: one sign change at most.
            double const plo = poly(a, lo), phi = poly(a, hi);
            if ((plo > 0 && phi > 0) || (plo < 0 && phi < 0)) return 0;
            if (bisectCubicRoot(a, r, lo, hi)) roots[n++] = r;
            return n;
        }
        // Between the critical points the cubic is monotonic: one search per stretch, in order.
        // The outer stretches are cut to [lo, hi], so no root outside it is reported.
        double const c = -a[2] / (3 * a[3]), s = std::sqrt(q) / (6 * a[3]);
        double const t1 = std::min(c - s, c + s), t2 = std::max(c - s, c + s);
        if (bisectCubicRoot(a, r, lo, std::min(t1, hi))) roots[n++] = r;
        if (bisectCubicRoot(a, r, t1, t2) && inRange(r, lo, hi)) roots[n++] = r;
        if (bisectCubicRoot(a, r, std::max(t2, lo), hi)) roots[n++] = r;
        return n;
    }
    if (a[2] != 0) {
        double const d = a[1] * a[1] - 4 * a[2] * a[0];
        if (d > 0) {
            double const r1 = (std::sqrt(d) - a[1]) / (2 * a[2]), r2 = (-a[1] - std::sqrt(d)) / (2 * a[2]);
            if (inRange(r1, lo, hi)) roots[n++] = r1;
            if (inRange(r2, lo, hi)) roots[n++] = r2;
        } else if (d == 0) {
            double const r1 = -a[1] / (2 * a[2]);
            if (inRange(r1, lo, hi)) roots[n++] = r1;
        }
        return n;
    }
    if (a[1] != 0) {
        double const r1 = -a[0] / a[1];
        if (inRange(r1, lo, hi)) roots[n++] = r1;
        return n;
    }
    if (inRange(0, lo, hi)) roots[n++] = 0;
    return n;
}

bool bezierYAtX(float const* c, float& result, int lo, int hi, bool check, float x) {
    double const x0 = c[0], x1 = c[2], x2 = c[4], x3 = c[6];
    double const a[4] = {x0 - double(x), 3 * (x1 - x0), 3 * x0 - 6 * x1 + 3 * x2, x3 - 3 * x2 + 3 * x1 - x0};
    double roots[3];
    int const n = cubicRoots(a, roots, lo, hi);
    auto y = [&](double t) {
        double const u = 1 - t;
        return c[1] * u * u * u + 3 * c[3] * t * u * u + 3 * c[5] * t * t * u + c[7] * t * t * t;
    };
    for (int i = 0; i < n; ++i) {
        double const v = y(roots[i]);
        if (check && !(lo <= v && v <= hi)) continue;
        result = float(v);
        return true;
    }
    return false;
}

// ---- the plain easing ----

TransitionEasing::~TransitionEasing() = default;

bool TransitionEasing::init(Operator::InitContext&, ID const& completion) {
    completionParam = completion;
    return true;
}

Transition::CompletionFactors TransitionEasing::completionFactors(Operator::InputContext const&,
                                                                  Operator::OutputContext const&) const {
    return {};
}

float TransitionEasing::remap(Operator::InputContext const&, RemapCurve, float value) const { return value; }

float TransitionEasing::dissolveFraction(Operator::InputContext const& in) {
    return number(in, kDissolveDuration) * 0.01f;
}

void TransitionEasing::mapValues(float dissolve, float& rampValue, float& clamped, float completion) {
    rampValue = ramp(completion, dissolve);
    clamped = clamp01(completion);
}

void TransitionEasing::mapValues(float& a, float& b, float completion) { a = b = clamp01(completion); }

TransitionEasing::Progress TransitionEasing::progress(Operator::InputContext const& in,
                                                      Operator::OutputContext const& out) const {
    float const d = float(out.duration > 0 ? out.duration - 1 : 1.0);
    if (modeOf(in.getParam(kMode)) == Transition::Mode::Manual) {
        // The previous frame is the one a frame of the transition earlier, as in Auto, so that
        // what follows the last frame's change (a motion blur) shows at a percentage as it does on
        // the automatic frame of the same completion.
        float const k = number(in, completionParam) * 0.01f;
        return {k, d == 0 ? k : float(double(k) - 1.0 / double(d))};
    }
    if (in.hostTransitionEnabled())
        return {hostCompletion(in.getParam(kHostTransition)), hostCompletion(in.getParam(kHostTransition, out.time - 1))};
    // A transition one frame long has nothing to divide by: its one frame is the last.
    if (d == 0) return {1, 1};
    return {float(out.time / d), float((out.time - 1) / d)};
}

// ---- in, mid, out ----

bool TransitionEasingInMidOut::init(Operator::InitContext& ctx, ID const& completion) {
    TransitionEasing::init(ctx, completion);
    Operator::ScopedInitContextDelegate tuning(ID("tuning"), ctx);
    declareHandle(tuning, "ease_in", "Ease In", easeIn);
    declareHandle(tuning, "ease_mid", "Ease Mid", easeMid);
    declareHandle(tuning, "ease_out", "Ease Out", easeOut);
    return true;
}

Transition::CompletionFactors TransitionEasingInMidOut::completionFactors(Operator::InputContext const& in,
                                                                          Operator::OutputContext const& out) const {
    float const in_ = number(in, kEaseIn), mid = number(in, kEaseMid), out_ = number(in, kEaseOut);
    float const dissolve = dissolveFraction(in);
    Progress const pr = progress(in, out);
    float const k = pr.k;
    Transition::CompletionFactors f;
    Transition::CompletionValues& v = f.values[0];
    v.linear = k;
    v.mix = ramp(k, dissolve);
    v.eased = clamp01(k);
    if (k == 0 || k == 1) return f;
    Curve const c = k < 0.5f ? curveOf(in_, mid) : curveOf(out_, mid);
    float y;
    if (yAt(c, fold(k), y)) v.peak = y;
    if (yAt(c, fold(pr.previous), y)) v.previousPeak = y;
    v.eased = k < 0.5f ? v.peak / 2 : 1 - v.peak / 2;
    return f;
}

float TransitionEasingInMidOut::remap(Operator::InputContext const& in, RemapCurve curve, float value) const {
    float const mid = number(in, kEaseMid);
    Curve const c = curve == kCurve_First ? curveOf(number(in, kEaseIn), mid) : curveOf(number(in, kEaseOut), mid);
    float y = value;
    yAt(c, value, y);
    return y;
}

// ---- in, out ----

bool TransitionEasingInOut::init(Operator::InitContext& ctx, ID const& completion) {
    TransitionEasing::init(ctx, completion);
    Operator::ScopedInitContextDelegate tuning(ID("tuning"), ctx);
    declareHandle(tuning, "ease_in", "Ease In", easeIn);
    declareHandle(tuning, "ease_out", "Ease Out", easeOut);
    return true;
}

Transition::CompletionFactors TransitionEasingInOut::completionFactors(Operator::InputContext const& in,
                                                                       Operator::OutputContext const& out) const {
    Curve const c = curveOf(number(in, kEaseIn), number(in, kEaseOut));
    float const k = progress(in, out).k;
    Transition::CompletionFactors f;
    Transition::CompletionValues& v = f.values[0];
    v.linear = k;
    float const x = clamp01(k);
    v.eased = v.mix = x;
    if (x == 0 || x == 1) return f;
    float y;
    if (yAt(c, x, y)) {
        v.eased = v.mix = y;
        v.peak = fold(y);
    }
    return f;
}

float TransitionEasingInOut::remap(Operator::InputContext const& in, RemapCurve, float value) const {
    float y = value;
    yAt(curveOf(number(in, kEaseIn), number(in, kEaseOut)), value, y);
    return y;
}

// ---- cross ----

namespace {

// The outgoing and the incoming curve of a cross easing.
struct CrossCurves {
    Curve outgoing, incoming;
};

CrossCurves crossCurves(Operator::InputContext const& in, bool lockable) {
    float const easeIn = number(in, kEaseIn), easeOut = number(in, kEaseOut);
    bool const locked = lockable && in.getParam(kLockEase).toBool();
    return {curveOf(easeIn, easeOut),
            locked ? curveOf(easeIn, easeOut) : curveOf(number(in, kEaseInFlip), number(in, kEaseOutFlip))};
}

}  // namespace

bool TransitionEasingCross::init(Operator::InitContext& ctx, ID const& completion) {
    TransitionEasing::init(ctx, completion);
    Operator::ScopedInitContextDelegate tuning(ID("tuning"), ctx);
    if (lockable)
        tuning.addParameter(ID("lock_ease"),
                            ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel(String("Lock Ease to Outgoing")));
    declareHandle(tuning, "ease_in", "Outgoing Ease In", easeIn);
    declareHandle(tuning, "ease_out", "Outgoing Ease Out", easeOut);
    declareHandle(tuning, "ease_in_flip_h", "Incoming Ease In", easeIn);
    declareHandle(tuning, "ease_out_flip_h", "Incoming Ease Out", easeOut);
    return true;
}

Transition::CompletionFactors TransitionEasingCross::completionFactors(Operator::InputContext const& in,
                                                                       Operator::OutputContext const& out) const {
    CrossCurves const curves = crossCurves(in, lockable);
    float const dissolve = dissolveFraction(in);
    float const k = progress(in, out).k;
    Transition::CompletionFactors f;
    Transition::CompletionValues& main = f.values[0];
    main.linear = k;
    main.mix = ramp(k, dissolve);
    float const x = clamp01(k);
    main.eased = x;
    if (x == 0 || x == 1) return f;
    float y;
    if (yAt(curves.outgoing, x, y)) {
        Transition::CompletionValues& outgoing = f.values[1];
        outgoing.eased = outgoing.mix = y;
        outgoing.peak = fold(k);
        outgoing.linear = k;
        main.eased = y;
        main.peak = fold(k);
    }
    if (yAt(curves.incoming, x, y)) {
        Transition::CompletionValues& incoming = f.values[2];
        incoming.eased = incoming.mix = y;
        incoming.linear = k;
        // Folded from the main eased value, on the side of the plain completion.
        incoming.peak = k < 0.5f ? 2 * main.eased : 1 - 2 * (main.eased - 0.5f);
    }
    return f;
}

float TransitionEasingCross::remap(Operator::InputContext const& in, RemapCurve curve, float value) const {
    CrossCurves const curves = crossCurves(in, lockable);
    float y = value;
    yAt(curve == kCurve_First ? curves.outgoing : curves.incoming, value, y);
    return y;
}

}  // namespace fxx
