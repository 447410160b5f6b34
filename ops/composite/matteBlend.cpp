// "matteBlend": combines the one-channel mattes "foreground" (fg) and "background" (bg) by one of
// seven modes, with the foreground scaled by "amount" (a = amount / 100, not clamped):
//
//   0 Add         fg a + bg                 4 Difference   bg + fg a - 2 fg a bg
//   1 Subtract    bg - fg a                 5 Darken       min(fg a, bg)
//   2 Multiply    fg bg a + bg (1 - a)      6 Lighten      max(fg a, bg)
//   3 Screen      fg a + bg - fg a bg; on the CPU the largest of that, fg a and bg
//
// and every result clamped to [0, 1]. "mode" is a number (a mode outside 0 to 6 acts as Add) or a
// mode's name (a name of no mode is Add). A missing matte hands on the other one untouched.
//
// Regions: the output covers the union of both mattes' data boxes within the requested region; a
// matte reads as 0 outside its data box. A picture with more channels gives its alpha (as a kernel
// reads it); the output takes the foreground's size, format and channels and holds the result in
// every channel.
//
// Engines: "matte.blend" (ops/matte/kernels/matte.cl, the program of the matte blocks) and the CPU
// rows compute the same formulas (1e-6 apart), except Screen for values outside [0, 1], where the
// kernel keeps only the formula.
#include <algorithm>

#include "framework/Compose.h"
#include "image/OclKernel.h"
#include "ops/composite/matteBlend.h"

namespace fxx::op_matteBlend {
namespace {

using kit::ImagePtr;

char const* const kModeNames[] = {"Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten"};
constexpr int kModeCount = int(std::size(kModeNames));

enum class Mode { Add, Subtract, Multiply, Screen, Difference, Darken, Lighten };

struct Params {
    Value mode;
    float amount = 100;
};

ID const kForeground("foreground"), kBackground("background");

// A mode number as it is when it names a mode, a name's position, Add for anything else.
Mode modeOf(Value const& v) {
    int const n = ParamHelper::getEnum(v, kModeNames, kModeCount);
    return n >= 0 && n < kModeCount ? Mode(n) : Mode::Add;
}

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

class MatteBlendOperator : public kit::Op<MatteBlendOperator, Params> {
public:
    static constexpr char kName[] = "matteBlend";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", PortDef::alpha()),
        kit::input("background", PortDef::alpha()),
        kit::output("output", PortDef::alpha()),
        kit::param("mode", ParamDef(std::uint32_t(Mode::Screen), modeList()).setLabel("Blend"), &Params::mode),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kForeground, out);
        Box const foreground = out.dod;
        in.prepare(kBackground, out);
        out.dod = out.dod.isEmpty() ? foreground : foreground.unite(out.dod);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Mode const mode = modeOf(p.mode);
        float const a = p.amount / 100.0f;
        Engine& engine = kit::engineOf(kName, ctx);
        ImagePtr const fg = kit::evalInput(in, ctx, kForeground);
        ImagePtr const bg = kit::evalInput(in, ctx, kBackground);
        if (!fg || !bg) {
            ctx.image = fg ? fg : bg;
            return true;
        }
        Box const region = kit::unitedBoxes({fg.get(), bg.get()}).intersect(ctx.output.roi);
        ImagePtr const out = kit::createOutput(engine, ctx, *fg, fg->channelMask, fg->alphaType, region);
        if (region.isEmpty()) return true;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "matte.blend"))
                .args(fg, bg, out, int(mode), a)
                .execute(region);
            return true;
        }
        auto blend = [&](auto formula) {
            kit::mapLayers(kName, *out, region, [formula](float f, float b) { return clamp01(formula(f, b)); },
                           kit::alphaOf(fg), kit::alphaOf(bg));
        };
        float const keep = 1.0f - a;
        switch (mode) {
        case Mode::Add: blend([a](float f, float b) { return f * a + b; }); break;
        case Mode::Subtract: blend([a](float f, float b) { return b - f * a; }); break;
        case Mode::Multiply: blend([a, keep](float f, float b) { return f * b * a + b * keep; }); break;
        case Mode::Screen:
            blend([a](float f, float b) {
                float const fa = f * a;
                return std::max(std::max(b, fa), fa + b - fa * b);
            });
            break;
        case Mode::Difference: blend([a](float f, float b) { return b + f * a - 2.0f * f * a * b; }); break;
        case Mode::Darken: blend([a](float f, float b) { return std::min(f * a, b); }); break;
        case Mode::Lighten: blend([a](float f, float b) { return std::max(f * a, b); }); break;
        }
        return true;
    }
};

kit::Registration<MatteBlendOperator> const registration("Matte Blend", caps::kBlock);

}  // namespace

StringList modeList() {
    static StringList const names = [] {
        StringList list;
        for (char const* name : kModeNames) list.push_back(String(name, -1, true));
        return list;
    }();
    return names;
}

}  // namespace fxx::op_matteBlend
