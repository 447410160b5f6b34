// "dissolveSmokeAndFog", the Smoke and Fog Dissolve: drifting smoke and a fog layer ("smoke") laid
// over the mixed picture, rising from nothing at the ends to the user's values in the middle, and
// an optional prism ("prismBlur") that splits the smoked frame into coloured fringes whose spread
// follows the same rise and fall.
//
//     S   = smoke(mix(F, B, ramp)) with "brightness", "scale", "density", "fogOpacity",
//           "fogScale", "fogLevel" = the user's x peak; "blendMode" = the dissolve's + 1
//           ("Normal", "Add", "Screen" onto the child's items of the same names), "seed" the user's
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

namespace fxx::op_dissolveSmokeAndFog {
namespace {

ID const kSmokeScope("smoke", -1, true);
ID const kBlendMode("blendMode", -1, true);
ID const kSeed("seed", -1, true);

struct SmokeParams {};

class DissolveSmokeAndFog : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveSmokeAndFog";
    // Declared through the "smoke" scope after the smoke's own; read by kind (a stored blend
    // outside the menu is not an error here: it counts as "Screen").
    static inline kit::Decl<SmokeParams> const kDecl{
        kit::param("blendMode", ParamDef(2u, StringList{String("Normal"), String("Add"), String("Screen")}).setLabel("Blend Mode")),
        kit::param("seed", ParamDef(std::int32_t(0), 0, 100).setLabel("Random Seed")),
    };

    DissolveSmokeAndFog() : DissolveMember(kName, {0, 0, 25}, 20) {}

    UiDefinition const* uiDef() const override { return &PrismGroupUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kSmokeScope, ctx, true);
        ctx.beginGroup(kSmokeScope, String("Smoke/Fog"), InitContext::kGroup_Open);
        StringList hidden;
        for (char const* id : {"useSourceAlpha", "blendMode", "seed"}) hidden.push_back(String(id, -1, true));
        smoke_.params()
            .defaults({{ID("brightness"), Value(60.0)},
                       {ID("scale"), Value(60.0f)},
                       {ID("contrast"), Value(0.0)},
                       {ID("fogOpacity"), Value(25.0f)},
                       {ID("fogColor"), Value(Pixel{0.75f, 0.75f, 0.75f, 1.0f})}})
            .ignore(hidden)
            .init(ID("smoke"), scoped);
        kDecl.declare(scoped);
        ctx.endGroup();
        declarePrismGroup(ctx, prism_, true, 50.0);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        CompletionValues const v = completionFactors(in, out).values[0];
        return prepareMember(output, in, out, prismOn(prism) ? &prism_ : nullptr, &prism, prismSettings(prism, v.peak));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        ScopedInputContextDelegate smoke(kSmokeScope, in), prism(kPrismScope, in);
        Box const box = clipBox(in, ctx.output);
        // In float: added smoke goes past 1 until the frame is written, on both engines.
        mixFloatOver(box, output, in, ctx, v);
        runPassOver(box, smoke_, smoke, smokeSettings(smoke, v.peak), ctx.image, ctx);
        if (prismOn(prism)) runPrismPass(prism_, prism, prismSettings(prism, v.peak), ctx);
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        if (!prismOn(prism)) return region(out);
        return boxFor(passReads(prism_, prism, prismSettings(prism, completionFactors(in, out).values[0].peak), out), out);
    }

private:
    static Settings smokeSettings(InputContext const& smoke, float peak) {
        Settings s;
        for (char const* name : {"brightness", "scale", "density", "fogOpacity", "fogScale", "fogLevel"}) {
            ID const id(name, -1, true);
            s.emplace_back(id, Value(floatOf(smoke.getParam(id)) * peak));
        }
        std::int32_t mode = indexOf(smoke.getParam(kBlendMode));
        if (mode < 0 || mode > 2) mode = 2;  // "Screen"
        Value const seed = smoke.getParam(kSeed);
        bool const whole = seed.type() == Value::kType_Int || seed.type() == Value::kType_UInt;
        s.emplace_back(kBlendMode, Value(std::uint32_t(mode + 1)));
        s.emplace_back(kSeed, Value(std::int32_t(whole ? seed.toInt() : 0)));
        return s;
    }

    OpAdapter smoke_;
    OpAdapter prism_;
};

kit::Registration<DissolveSmokeAndFog> const registration("DissolveSmokeAndFog", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveSmokeAndFog
