// "defringe", the DeFringe: coloured fringes pulled towards their own luminance. Six hue windows
// ("scopes": red, green, blue, cyan, magenta, yellow) each have a strength "s.amount", a hue
// "s.position" (percent of the hue circle, 0 and 100 both red) and a width "s.range". For a pixel
// with luminance L = 0.299 r + 0.587 g + 0.114 b and HLS hue h and saturation (grey and
// unsaturated pixels pass unchanged), each scope with a = amount / 100 != 0 in turn gives the weight
//
//     v = clamp(a (T(k) + T(k + 1)), 0, 1),   k = p (minus 1 when p > 0.5),  w = range / 50
//
// T(q) the window of half-width 0.6666 w about q at h (smhCurve), so the red window wraps; r, g,
// b become L v + (1 - v) c. L and h are taken once, from the pixel as read. A range of 0 selects
// nothing. Colour is taken as it comes (no premultiplication either way); alpha is kept.
//
// Outputs: "output" the picture; each scope's identifier its hue window as a matte, drawn by
// "extract" (Hue, position p 100, range 2 range, whose half-width is the same window), even at an
// amount of 0. With every amount 0 the input itself is the result.
//
// Regions: the request within the input's data box. Engines: the kernel "lensTones.defringe" and
// the CPU rows take the same steps (within 1e-6).
#include <array>
#include <cmath>
#include <optional>

#include "framework/ScopedRows.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"
#include "ops/matte/extract.h"

namespace fxx::op_defringe {
namespace {

using kit::ImagePtr;

struct Scope {
    float amount = 0, position = 0, range = 15;
};

struct Params {
    std::array<Scope, 6> scopes{{{0, 100, 15}, {0, 33, 15}, {0, 66, 15}, {0, 50, 15}, {0, 83, 15}, {0, 16, 15}}};
};

struct ScopeRecord {
    char const* id;
    char const* label;
    float position;
};

ScopeRecord const kScopes[6] = {{"red", "Red", 100},   {"green", "Green", 33},       {"blue", "Blue", 66},
                                {"cyan", "Cyan", 50}, {"magenta", "Magnenta", 83}, {"yellow", "Yellow", 16}};

kit::Bundle<Params> scopeGroup(int i) {
    ScopeRecord const& s = kScopes[i];
    auto row = [&](char const* id, ParamDef def, float Scope::*field) {
        return kit::scoped(s.id, id, std::move(def), &Params::scopes, std::size_t(i), field);
    };
    return {
        kit::Row<Params>(kit::group(s.id, s.label)),
        row("amount",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel(s.label)
                .setHint("percent by which the hue window's colours are pulled toward their luminance"),
            &Scope::amount),
        row("position",
            ParamDef(double(s.position), 0.0, 100.0)
                .setLabel("Position")
                .setHint("the hue window's centre, percent of the hue circle (0 and 100 red)"),
            &Scope::position),
        row("range",
            ParamDef(15.0, 0.0, 100.0)
                .setLabel("Range")
                .setHint("the hue window's width: it falls from 1 at the position to 0 at 1.33 x value percent of the "
                         "circle either side"),
            &Scope::range),
        kit::Row<Params>(kit::endGroup()),
    };
}

// One scope as the pixel rule takes it: (a, p, w, 0).
struct Window {
    float a = 0, p = 1, w = 1;
};

// The clamps of colorengine::smhCurve and smoothRamp, inline: a NaN gives 0 as fmax(NaN, 0) does,
// and either zero gives what the other gives wherever these values go.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
// fmax and fmin as the C library defines them (the other operand where one is a NaN).
inline float maxOf(float x, float y) { return x >= y || y != y ? x : y; }
inline float minOf(float x, float y) { return x <= y || y != y ? x : y; }

// colorengine::smoothRamp(e0, e1, x) with what does not depend on x taken once.
struct Ramp {
    float e0, inverse;
    bool rises;  // e1 != e0
    Ramp(float e0_, float e1) : e0(e0_) {
        float const d = e1 - e0;
        rises = d != 0.0f;
        inverse = rises ? 1.0f / d : 0.0f;
    }
    float operator()(float x) const {
        float const t = rises ? clamp01((x - e0) * inverse) : (x > e0 ? 1.0f : 0.0f);
        return t * t * (3.0f - 2.0f * t);
    }
};

// colorengine::smhCurve(q, w, l) for l already within [0, 1]: the ramps about q taken once.
struct Curve {
    float q;
    Ramp below, above;
    Curve(float q_, float w) : q(q_), below(q_ - w * 0.6666f, q_), above(q_, q_ + w * 0.6666f) {}
    float operator()(float l) const { return l < q ? below(l) : 1.0f - above(l); }
};

// One scope's windows about k and k + 1, the same steps as colorengine::smhCurve's.
struct Scope2 {
    float a;
    bool on;
    Curve lo, hi;
    explicit Scope2(Window const& s)
        : a(s.a), on(s.a != 0.0f && s.w > 0.0f), lo(s.p > 0.5f ? s.p - 1.0f : s.p, s.w), hi(lo.q + 1.0f, s.w) {}
    // The weight at hue h (l: h clamped to [0, 1]).
    float weight(float l) const { return on ? clamp01(a * (lo(l) + hi(l))) : 0.0f; }
};

// The scopes that weigh anything, in order.
struct Scopes {
    std::array<Scope2, 6> all;
    int count;
};

Scopes scopesOf(std::array<Window, 6> const& w) {
    auto const make = [&](int i) { return Scope2(w[std::size_t(i)]); };
    Scopes s{{make(0), make(1), make(2), make(3), make(4), make(5)}, 0};
    for (Scope2 const& one : std::array<Scope2, 6>(s.all))
        if (one.on) s.all[std::size_t(s.count++)] = one;
    return s;
}

inline Pixel defringe(Pixel p, Scopes const& scopes) {
    float const mx = maxOf(p.r, maxOf(p.g, p.b)), mn = minOf(p.r, minOf(p.g, p.b));
    if (mx == mn) return p;
    float const d = mx - mn;
    float const l = (mx + mn) * 0.5f;
    float const den = l < 0.5f ? mx + mn : 2.0f - mx - mn;
    float const sat = den != 0.0f ? d / den : 0.0f;
    if (sat == 0.0f) return p;
    float h = p.r == mx ? (p.g - p.b) / d : (p.g == mx ? 2.0f + (p.b - p.r) / d : 4.0f + (p.r - p.g) / d);
    h = h / 6.0f;
    if (h < 0.0f) h += 1.0f;
    float const hl = clamp01(h);
    float const L = kit::luminance(p);
    for (int i = 0; i < scopes.count; ++i) {
        float const v = scopes.all[std::size_t(i)].weight(hl);
        if (v == 0.0f) continue;
        p.r = L * v + (1.0f - v) * p.r;
        p.g = L * v + (1.0f - v) * p.g;
        p.b = L * v + (1.0f - v) * p.b;
    }
    return p;
}

namespace lanes = kit::lanes;
using lanes::Floats;

// maxOf and minOf in lanes.
[[gnu::always_inline]] inline void maxOf(Floats const& x, Floats const& y, Floats& out) { out = (x >= y) | (y != y) ? x : y; }
[[gnu::always_inline]] inline void minOf(Floats const& x, Floats const& y, Floats& out) { out = (x <= y) | (y != y) ? x : y; }

// The scopes that weigh anything, in lanes: each one's two windows (lanes::Window is smhCurve's
// steps, which Curve takes; the hue is already within [0, 1], so its clamp changes nothing).
struct LaneScope {
    float a;
    lanes::Window lo, hi;
};

// The same scopes as scopesOf, in the same order. Held in place (their vectors are aligned to
// 32 bytes, which the heap need not give).
struct LaneScopes {
    std::array<std::optional<LaneScope>, 6> all;
    int count = 0;
    explicit LaneScopes(std::array<Window, 6> const& windows) {
        for (Window const& w : windows) {
            if (!(w.a != 0.0f && w.w > 0.0f)) continue;
            float const q = w.p > 0.5f ? w.p - 1.0f : w.p;
            all[std::size_t(count++)].emplace(LaneScope{w.a, lanes::Window(q, w.w), lanes::Window(q + 1.0f, w.w)});
        }
    }
};

// defringe() on eight pixels: the same operations in the same order, each branch a selection
// (a pixel that passes unchanged keeps its own values).
[[gnu::always_inline]] inline void defringe8(lanes::Quad const& q, lanes::Quad& o, LaneScopes const& scopes) {
    Floats const zero{}, one = zero + 1.0f;
    Floats gb, mx, mn;
    maxOf(q.g, q.b, gb);
    maxOf(q.r, gb, mx);
    minOf(q.g, q.b, gb);
    minOf(q.r, gb, mn);
    Floats const d = mx - mn;
    Floats const l = (mx + mn) * 0.5f;
    Floats const den = l < zero + 0.5f ? mx + mn : 2.0f - mx - mn;
    Floats const sat = den != zero ? d / den : zero;
    auto const keep = (mx == mn) | (sat == zero);
    Floats h = q.r == mx ? (q.g - q.b) / d : (q.g == mx ? 2.0f + (q.b - q.r) / d : 4.0f + (q.r - q.g) / d);
    h = h / 6.0f;
    h = h < zero ? h + 1.0f : h;
    lanes::clamp01(h);
    Floats L;
    lanes::luminance(q, L);
    Floats r = q.r, g = q.g, b = q.b;
    for (int i = 0; i < scopes.count; ++i) {
        LaneScope const& s = *scopes.all[std::size_t(i)];
        Floats lo, hi;
        s.lo(h, lo);
        s.hi(h, hi);
        Floats v = s.a * (lo + hi);
        lanes::clamp01(v);
        auto const on = v != zero;
        Floats const rest = one - v;
        r = on ? L * v + rest * r : r;
        g = on ? L * v + rest * g : g;
        b = on ? L * v + rest * b : b;
    }
    o.r = keep ? q.r : r;
    o.g = keep ? q.g : g;
    o.b = keep ? q.b : b;
    o.a = q.a;
}

class DefringeOperator : public kit::Op<DefringeOperator, Params> {
public:
    static constexpr char kName[] = "defringe";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("red", PortDef::alpha(String("Red"))),
        kit::output("green", PortDef::alpha(String("Green"))),
        kit::output("blue", PortDef::alpha(String("Blue"))),
        kit::output("cyan", PortDef::alpha(String("Cyan"))),
        kit::output("magenta", PortDef::alpha(String("Magnenta"))),
        kit::output("yellow", PortDef::alpha(String("Yellow"))),
        scopeGroup(0), scopeGroup(1), scopeGroup(2), scopeGroup(3), scopeGroup(4), scopeGroup(5),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output != kit::kOutputId) extract_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        Params const p = params(in);
        std::array<Window, 6> windows;
        bool any = false;
        for (int i = 0; i < 6; ++i) {
            Scope const& s = p.scopes[std::size_t(i)];
            Window& w = windows[std::size_t(i)];
            w.a = s.amount / 100.0f;
            bool const asked = output == ID(kScopes[i].id);
            if (w.a == 0.0f && !asked) continue;
            w.p = s.position / 100.0f;
            w.w = s.range / 50.0f;
            any = true;
            if (asked) {
                if (!source) return false;
                return extract_(in, {.selection = ops::Extract::Measure::Hue, .position = w.p * 100.0f, .range = w.w * 100.0f})
                    .input(source)
                    .run(ctx);
            }
        }
        if (!any) return true;
        if (!source) return false;
        Engine* engine = &engineOf(ctx);
        ImagePtr const ready = engine->ready(source);
        Image::Descriptor d = ready->descriptor();
        d.alphaType = d.channelMask == Image::kChannelMask_RGBA ? ready->alphaType : Image::ALPHA_OPAQUE;
        d.dod = ctx.output.roi.intersect(ready->dod);
        ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        auto arg = [&](int i) {
            Window const& w = windows[std::size_t(i)];
            return Point4D{w.a, w.p, w.w, 0.0f};
        };
        auto const pixel = [scopes = scopesOf(windows)](Pixel px) { return defringe(px, scopes); };
        if (engine->type() == Engine::kType_OpenCL) {
            kit::mapPixels(kName, *engine, *ready, *out, d.dod, "lensTones.defringe", pixel, arg(0), arg(1), arg(2), arg(3), arg(4),
                           arg(5));
            return true;
        }
        LaneScopes const scopes(windows);
        lanes::mapQuads(
            kName, *ready, *out, d.dod, [&](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE { defringe8(q, o, scopes); }, pixel);
        return true;
    }

private:
    kit::Child<ops::Extract> extract_;
};

kit::Registration<DefringeOperator> const registration("Defringe", caps::kBlock);

}  // namespace
}  // namespace fxx::op_defringe
