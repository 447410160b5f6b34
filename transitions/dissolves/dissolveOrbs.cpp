// "dissolveOrbs", the Orbs Dissolve: floating light orbs ("orbs") over the mixed picture, lit from
// a source point that stays or travels (the animated point group, "Orbs Light Source"), with an
// optional prism ("prismBlur") smearing the orbed frame into coloured fringes.
//
//     D   = mix(F, B, ramp)
//     O   = orbs(D) with "scale" = scale x k, "lightSource" = the point of the frame
//     R   = straight(prismBlur(premultiplied(O))) with "transform.xformScale" = amount x k, with
//           "prism.enable" on; O with it off
//     out = cc(D (1 - peak) + R peak)   "Blend" (k = 1: the orbs at the user's values fade in and out)
//           cc(R)                       "Animate" (k = peak: the orbs grow and shrink, no second mix)
//
// The orbs' parameters are the user's under "orbs." (120 orbs of scale 100, illumination radius
// 110, scale randomness 100, flicker speed 100 by default); their light source is set every frame
// (declared hidden), their input blend and alpha switch stay inside. The prism shows its weight
// and colours under "prism.", greyed while "prism.enable" is off. The orbs' own rules (the input
// blend with its alpha switch) answer for "orbs." identifiers.
//
// Regions: the orbs read nothing around the region; the prism smears along its path, so with it on
// the clips are mixed and orbed over the frame. Engines: the mix, the orbs and the prism run on the
// evaluation's engine; CPU and OpenCL agree as the orbs do.
#include "framework/ChildUi.h"
#include "ops/generator/orbs.h"
#include "transitions/dissolves/DissolveMember.h"

#include "image/Engine.h"

namespace fxx::op_dissolveOrbs {
namespace {

ID const kOrbsScope("orbs", -1, true);
ID const kLightSource("lightSource", -1, true);
ID const kPointAnimation("pointAnimation", -1, true);

enum class Style { Blend, Animate };

struct Params {
    Style style = Style::Blend;
};

// The orbs as the dissolve first shows them: more and larger orbs, flickering faster.
ValueMap shownOrbs() {
    return kit::Typed<ops::Orbs>::defaults(
        {.numOrbs = 120, .lightRadius = 110, .scale = 100, .scaleRandomness = 100, .flickerSpeed = 100});
}

PointGroup const kLightSourceGroup{"lightSource", "Orbs Light Source", "Source Animation", true, "Source",
                                   Point2D{-0.4f, 0.0f}, "Source Start", Point2D{0.4f, 0.0f}, "Source End", "Source Ease"};

// The point group's rule, the prism group's rule, and the orbs' own rules for "orbs." identifiers
// (their definition is the class's, found once; none when the orbs are not registered).
class UiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kPointAnimation) {
            PointDissolveUiDef::shared().changed(id, ctx);
            return;
        }
        if (UiDefinition const* orbs = orbsDefinition(); orbs && id.hasBase("orbs")) orbs->scopedChanged(id, ctx);
        PrismGroupUiDef::shared().changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == kPointAnimation) {
            PointDissolveUiDef::shared().update(id, ctx);
            return;
        }
        if (id.hasBase("prism")) {
            PrismGroupUiDef::shared().update(id, ctx);
            return;
        }
        if (UiDefinition const* orbs = orbsDefinition(); orbs && id.hasBase("orbs")) orbs->scopedUpdate(id, ctx);
        DissolveUiDef::update(id, ctx);
    }

private:
    static UiDefinition const* orbsDefinition() {
        static UiDefinition const* const definition = kit::uiDefinitionOf(ops::Orbs::kName);
        return definition;
    }
};

class DissolveOrbs : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveOrbs";
    static inline kit::Decl<Params> const kDecl{
        kit::param("style", kit::menu(Style::Blend, {"Blend", "Animate"}, ParamDef::kFlag_ReportChanges).setLabel("Style"),
                   &Params::style),
    };

    DissolveOrbs() : DissolveMember(kName, {0, 0, 0}, 60) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        kDecl.declare(ctx);
        declarePointGroup(ctx, kLightSourceGroup);
        StringList inside;
        for (char const* id : {"preserveAlpha", "inputBlendMode"}) inside.push_back(String(id, -1, true));
        ScopedInitContextDelegate scoped(kOrbsScope, ctx, true);
        ctx.beginGroup(kOrbsScope, String("Orbs"), InitContext::kGroup_Open);
        orbs_.ignore(inside)
            .label(ID("blendMode"), String("Blend Mode"))
            .params()
            .defaults(shownOrbs())
            .param(kLightSource,
                   ParamDef::point(Point2D{0, 0}, ParamDef::kFlag_Hidden).setLabel(String("Light Source")))
            .init(ID(ops::Orbs::kName), scoped);
        ctx.endGroup();
        declarePrismGroup(ctx, prism_, false, 100.0);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        Frame const f = frameOf(in, out);
        return prepareMember(output, in, out, prismOn(prism) ? &prism_ : nullptr, &prism,
                             prismSettings(prism_, prism, f.k));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ScopedInputContextDelegate orbs(kOrbsScope, in), prism(kPrismScope, in);
        Frame f = frameOf(in, ctx.output);
        Box const box = clipBox(in, ctx.output);
        // In float: added light goes past 1 until the frame is written, on both engines.
        mixFloatOver(box, output, in, ctx, f.v);
        ImagePtr const dissolved = ctx.image;
        Settings const s = typedPass<ops::Orbs>(orbs_, orbs, [&](ops::Orbs::Params& q) {
            scaleBy(q.scale, f.k);
            q.lightSource = pointOfFrame(*this, in, ctx.output);
        });
        runPassOver(box, orbs_, orbs, s, ctx.image, ctx);
        if (prismOn(prism)) runPrismPass(prism_, prism, prismSettings(prism_, prism, f.k), ctx);
        if (!f.animate && dissolved) {
            // The plain dissolve fades into the styled frame and out again by the peak.
            Box const r = region(ctx.output);
            ImagePtr const styled = ctx.image ? ctx.image : dissolved;
            f.v.select = 2;
            mix(output, in, ctx, engineOf(ctx).copyPadded(dissolved, r), styled, f.v);
        }
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate prism(kPrismScope, in);
        if (!prismOn(prism)) return region(out);
        return boxFor(passReads(prism_, prism, prismSettings(prism_, prism, frameOf(in, out).k), out), out);
    }

private:
    struct Frame {
        CompletionValues v;
        bool animate;
        float k;  // the strength of the orbs' scale and the prism's spread
    };

    Frame frameOf(InputContext const& in, OutputContext const& out) const {
        Frame f;
        f.v = completionFactors(in, out).values[0];
        f.animate = kDecl.read(in, kName).style == Style::Animate;
        f.k = f.animate ? f.v.peak : 1.0f;
        return f;
    }

    OpAdapter orbs_;
    OpAdapter prism_;
};

kit::Registration<DissolveOrbs> const registration("DissolveOrbs", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveOrbs
