// "dissolveSmokeAndFog", the Smoke and Fog Dissolve: drifting smoke and a fog layer ("smoke") laid
// over the mixed picture, rising from nothing at the ends to the user's values in the middle, and
// an optional prism ("prismBlur") that splits the smoked frame into coloured fringes whose spread
// follows the same rise and fall.
//
//     S   = smoke(mix(F, B, ramp)) with "brightness", "scale", "density", "fogOpacity",
//           "fogScale", "fogLevel" = the user's x peak; "blendMode" = the dissolve's ("Normal",
//           "Add", "Screen" onto the child's items of the same names), "seed" the user's
//     out = cc(straight(prismBlur(premultiplied(S)))) with "transform.xformScale" = amount x peak,
//           with "prism.enable" on; cc(S) with it off
//
// The smoke's other parameters are the user's under "smoke." (opacity 60, scale 60, contrast 0,
// fog opacity 25, fog colour 0.75 grey by default), its blend and seed the dissolve's own
// "smoke.blendMode" and "smoke.seed"; the prism shows its weight and colours under "prism.". A
// stored blend outside the three items counts as "Screen". At the ends the child receives zeros
// below the minimums it declares for three of them: no smoke and no fog there.
//
// Regions: the smoke reads nothing around the region; the prism smears along its path, so with it
// on the clips are mixed and smoked over the frame. Engines: the mix, the smoke and the prism run on
// the evaluation's engine; CPU and OpenCL agree as the smoke does.
#include "transitions/dissolves/DissolveMember.h"

#include "image/Engine.h"
#include "ops/generator/smoke.h"

namespace fxx::op_dissolveSmokeAndFog {
namespace {

ID const kSmokeScope("smoke", -1, true);

// The dissolve's own "blendMode"; a value outside the menu screens.
enum class Blend { Normal, Add, Screen };

// The dissolve's own values in the "smoke" group, passed to the smoke.
struct SmokeParams {
    Blend blend = Blend::Screen;
    Value seed{std::int32_t(0)};  // whole numbers only: another kind seeds 0
};

class DissolveSmokeAndFog : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveSmokeAndFog";
    // Declared through the "smoke" scope after the smoke's own.
    static inline kit::Decl<SmokeParams> const kDecl{
        kit::menuOr("blendMode", kit::menu(Blend::Screen, {"Normal", "Add", "Screen"}).setLabel("Blend Mode"), &SmokeParams::blend,
                    Blend::Screen),
        kit::param("seed",
                   ParamDef(std::int32_t(0), 0, 100)
                       .setLabel("Random Seed")
                       .setHint("picks the smoke's random pattern: each number another"),
                   &SmokeParams::seed),
    };

    DissolveSmokeAndFog() : DissolveMember(kName, {0, 0, 25}, 20) {}

    UiDefinition const* uiDef() const override { return &PrismGroupUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kSmokeScope, ctx, true);
        ctx.beginGroup(kSmokeScope, String("Smoke/Fog"), InitContext::kGroup_Open);
        StringList hidden;
        for (char const* id : {"useSourceAlpha", "blendMode", "seed"}) hidden.push_back(String(id, -1, true));
        smoke_.params()
            .defaults(kit::Typed<ops::Smoke>::defaults(
                {.brightness = 60, .contrast = 0, .scale = 60, .fogOpacity = 25, .fogColor = Pixel{0.75f, 0.75f, 0.75f, 1.0f}}))
            .ignore(hidden)
            .init(ID(ops::Smoke::kName), scoped);
        kDecl.declare(scoped);
        ctx.endGroup();
        declarePrismGroup(ctx, prism_, true, 50.0);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        CompletionValues const v = completionFactors(in, out).values[0];
        return prepareMember(output, in, out, prismOn(prism) ? &prism_ : nullptr, &prism,
                             prismSettings(prism_, prism, v.peak));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        ScopedInputContextDelegate smoke(kSmokeScope, in), prism(kPrismScope, in);
        Box const box = clipBox(in, ctx.output);
        // In float: added smoke goes past 1 until the frame is written, on both engines.
        mixFloatOver(box, output, in, ctx, v);
        runPassOver(box, smoke_, smoke, smokeSettings(smoke, v.peak), ctx.image, ctx);
        if (prismOn(prism)) runPrismPass(prism_, prism, prismSettings(prism_, prism, v.peak), ctx);
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        if (!prismOn(prism)) return region(out);
        return boxFor(
            passReads(prism_, prism, prismSettings(prism_, prism, completionFactors(in, out).values[0].peak), out),
            out);
    }

private:
    // The user's smoke with its amounts times the peak, the dissolve's blend and seed.
    Settings smokeSettings(InputContext const& smoke, float peak) const {
        using S = ops::Smoke;
        SmokeParams const own = kDecl.read(smoke, kName);
        S::Params const user = kit::Typed<S>::read(smoke_, smoke);
        S::Params q = user;
        for (float* f : {&q.brightness, &q.scale, &q.density, &q.fogOpacity, &q.fogScale, &q.fogLevel}) *f *= peak;
        q.blendMode = own.blend == Blend::Normal ? S::Blend::Normal : own.blend == Blend::Add ? S::Blend::Add : S::Blend::Screen;
        bool const whole = own.seed.type() == Value::kType_Int || own.seed.type() == Value::kType_UInt;
        q.seed = whole ? own.seed.toInt() : 0;
        return typedSettings<S>(smoke_, user, q);
    }

    OpAdapter smoke_;
    OpAdapter prism_;
};

kit::Registration<DissolveSmokeAndFog> const registration("DissolveSmokeAndFog", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveSmokeAndFog
