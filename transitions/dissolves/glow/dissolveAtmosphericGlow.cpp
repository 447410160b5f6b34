// "dissolveAtmosphericGlow", the Atmospheric Glow Dissolve: the atmospheric glow ("atmosphericGlow":
// glow, volumetric rays, smoke and fog, prism, grain, orbs, vignette) over the mixed picture, its
// rays cast from a source point that stays or travels (the animated point group, "Rays Source").
//
//     D   = mix(F, B, ramp)
//     E   = atmosphericGlow(D) with its eighteen magnitudes = the user's x k and "rays.position" =
//           the point of the frame
//     out = cc(D (1 - peak) + E peak)   "Blend" (k = 1: the glow at the user's values fades in and out)
//           cc(E)                       "Animate" (k = peak: the glow's features grow and shrink)
//
// The eighteen magnitudes: the glow's intensity and radius; the smoke's opacity, scale and density,
// the fog's opacity, scale and level; the rays' length and brightness; the prism's amount; the orbs'
// scale and intensity; the grain's red, blue and green amounts; the vignette's opacity and blur.
// At the ends under "Animate" they are all 0, below the minimums some of the children declare
// (smoke and fog scale, smoke density): each then adds nothing of its feature.
//
// The glow's parameters are the user's under "atmosphericGlow." (a gentler glow, longer and brighter
// rays, no fog, and the prism, grain, orbs and vignette switched on by default); its flicker and post
// colour correction stay inside, off, and its rays' position is the dissolve's. An abort during the
// glow ends the frame there: false, no second mix and no colour correction.
//
// Regions: the glow's rays reach back to their source and its blurs read around every pixel, so
// the clips are mixed and glowed over the whole frame, the same in a tile as in the whole frame.
// Engines: the mix and the glow run on the evaluation's engine; CPU and OpenCL agree as the glow
// does.
#include "effects/filmlook/filmGlow.h"
#include "effects/filmlook/grain.h"
#include "effects/filmstyle/atmosphericGlow.h"
#include "effects/lights/rays.h"
#include "framework/ChildUi.h"
#include "ops/generator/flicker.h"
#include "ops/generator/orbs.h"
#include "ops/generator/smoke.h"
#include "transitions/dissolves/DissolveMember.h"

#include "image/Engine.h"

namespace fxx::op_dissolveAtmosphericGlow {
namespace {

ID const kGlowScope("atmosphericGlow", -1, true);
ID const kPointAnimation("pointAnimation", -1, true);

enum class Style { Blend, Animate };

struct Params {
    Style style = Style::Animate;
};

PointGroup const kRaysSourceGroup{"raysSource", "Rays Source", "Source Animation", true, "Source",
                                  Point2D{-0.4f, 0.0f}, "Source Start", Point2D{0.4f, 0.0f}, "Source End", "Source Ease"};

// The glow as the dissolve first shows it: a gentler glow, longer and brighter rays added, no
// flicker and no fog, the prism, grain, orbs and vignette on.
ValueMap shownGlow() {
    ValueMap shown = kit::Typed<ops::AtmosphericGlow>::defaults({.prismOn = true,
                                                                 .grainOn = true,
                                                                 .grainSize = 6,
                                                                 .orbsOn = true,
                                                                 .vignetteOn = true,
                                                                 .vignetteOpacity = 50,
                                                                 .vignetteBlur = 50});
    shown.merge(kit::under("glow", kit::Typed<ops::FilmGlowSub>::defaults({.intensity = 15, .threshold = 55})));
    shown.merge(
        kit::under("rays", kit::Typed<ops::Rays>::defaults(
                               {.blendMode = ops::Rays::Mode::Add, .length = 75, .brightness = 125, .blur = 2})));
    shown.merge(kit::under("flicker", kit::Typed<ops::Flicker>::defaults({.amount = 0})));
    shown.merge(kit::under("smoke", kit::Typed<ops::Smoke>::defaults({.fogOpacity = 0})));
    shown.merge(kit::under("orbs", kit::Typed<ops::Orbs>::defaults({.intensity = 8, .scale = 6, .speed = 50})));
    return shown;
}

// The glow's flicker and post colour correction stay inside.
StringList const& insideParams() {
    static StringList const ids = [] {
        StringList list;
        for (char const* id : {"postcc.enable", "postcc.hue", "postcc.saturation", "postcc.brightness", "postcc.contrast",
                               "postcc.gamma", "postcc.temperature", "postcc.cyanMagenta", "postcc.red", "postcc.green",
                               "postcc.blue"})
            list.push_back(String(id, -1, true));
        for (char const* id : {"enable", "order", "speed", "amount", "redAmount", "greenAmount", "blueAmount", "flickerType",
                               "flickerStyle", "timeSymmetry", "flatness", "flickerRandomness", "intensityRandomness", "noise",
                               "noiseSmoothing", "seed", "curveView", "timeView"})
            list.push_back(String((std::string("flicker.") + id).c_str()));
        list.push_back(String("rays.position", -1, true));
        return list;
    }();
    return ids;
}

// The point group's rule, then the glow's own rules for "atmosphericGlow." identifiers (its
// definition is the class's, found once; none when the glow is not registered), then the shared
// rule.
class UiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kPointAnimation) {
            PointDissolveUiDef::shared().changed(id, ctx);
            return;
        }
        if (UiDefinition const* glow = glowDefinition(); glow && id.hasBase("atmosphericGlow")) glow->scopedChanged(id, ctx);
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == kPointAnimation) {
            PointDissolveUiDef::shared().update(id, ctx);
            return;
        }
        if (UiDefinition const* glow = glowDefinition(); glow && id.hasBase("atmosphericGlow")) glow->scopedUpdate(id, ctx);
        DissolveUiDef::update(id, ctx);
    }

private:
    static UiDefinition const* glowDefinition() {
        static UiDefinition const* const definition = kit::uiDefinitionOf(ops::AtmosphericGlow::kName);
        return definition;
    }
};

class DissolveAtmosphericGlow : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveAtmosphericGlow";
    static inline kit::Decl<Params> const kDecl{
        kit::param("style", kit::menu(Style::Animate, {"Blend", "Animate"}, ParamDef::kFlag_ReportChanges).setLabel("Style"),
                   &Params::style),
    };

    DissolveAtmosphericGlow() : DissolveMember(kName, {-45, -35, 25}, 60) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        kDecl.declare(ctx);
        declarePointGroup(ctx, kRaysSourceGroup);
        ScopedInitContextDelegate scoped(kGlowScope, ctx, true);
        ctx.beginGroup(kGlowScope, String("Atmoshpheric Glow"), InitContext::kGroup_Open);
        glow_.params()
            .defaults(shownGlow())
            .ignoreGroups(StringList{String("postcc"), String("flicker")})
            .ignore(insideParams())
            .init(ID(ops::AtmosphericGlow::kName), scoped);
        ctx.endGroup();
    }

    // The clips over the frame; the glow is prepared when it renders.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        prepareMember(output, in, out, nullptr, nullptr, {});
        return true;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ScopedInputContextDelegate glow(kGlowScope, in);
        CompletionValues v = completionFactors(in, ctx.output).values[0];
        Box const box = clipBox(in, ctx.output);
        // In float: the glow adds light past 1 until the frame is written, on both engines.
        mixFloatOver(box, output, in, ctx, v);
        ImagePtr const dissolved = ctx.image;
        bool const animate = kDecl.read(in, kName).style == Style::Animate;
        float const k = animate ? v.peak : 1.0f;
        runPassOver(box, glow_, glow, magnitudes(glow, in, ctx.output, k), ctx.image, ctx);
        if (ctx.aborted()) return false;
        Box const r = region(ctx.output);
        if (ctx.image && ctx.image->dod != r) ctx.image = engineOf(ctx).copyPadded(ctx.image, r);
        if (!animate && dissolved) {
            // The plain dissolve fades into the glowed frame and out again by the peak.
            ImagePtr const glowed = ctx.image ? ctx.image : dissolved;
            v.select = 2;
            mix(output, in, ctx, engineOf(ctx).copyPadded(dissolved, r), glowed, v);
        }
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const&, OutputContext const& out) const override {
        return boxFor(Box(0, 0, out.size.width, out.size.height), out);
    }

private:
    // The glow's eighteen magnitudes, the user's x k, and its rays' source at the point of the frame.
    Settings magnitudes(InputContext const& glow, InputContext const& in, OutputContext const& out, float k) const {
        Settings s = typedPass<ops::AtmosphericGlow>(glow_, glow, [k](ops::AtmosphericGlow::Params& q) {
            for (float* f : {&q.prismAmount, &q.vignetteOpacity, &q.vignetteBlur}) scaleBy(*f, k);
        });
        auto add = [&s](Settings const& more) { s.insert(s.end(), more.begin(), more.end()); };
        add(typedPassThrough<ops::FilmGlowSub>(glow_, glow, "glow", [k](ops::FilmGlowSub::Params& q) {
            for (float* f : {&q.intensity, &q.radius}) scaleBy(*f, k);
        }));
        add(typedPassThrough<ops::Smoke>(glow_, glow, "smoke", [k](ops::Smoke::Params& q) {
            for (float* f : {&q.brightness, &q.scale, &q.density, &q.fogOpacity, &q.fogScale, &q.fogLevel})
                scaleBy(*f, k);
        }));
        Point2D const source = pointOfFrame(*this, in, out);
        add(typedPassThrough<ops::Rays>(glow_, glow, "rays", [&](ops::Rays::Params& q) {
            q.position = source;
            for (float* f : {&q.length, &q.brightness}) scaleBy(*f, k);
        }));
        add(typedPassThrough<ops::Orbs>(glow_, glow, "orbs", [k](ops::Orbs::Params& q) {
            for (float* f : {&q.scale, &q.intensity}) scaleBy(*f, k);
        }));
        add(typedPassThrough<ops::Grain>(glow_, glow, "grain", [k](ops::Grain::Params& q) {
            for (float* f : {&q.red, &q.blue, &q.green}) scaleBy(*f, k);
        }));
        return s;
    }

    OpAdapter glow_;
};

kit::Registration<DissolveAtmosphericGlow> const registration("DissolveAtmosphericGlow", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveAtmosphericGlow
