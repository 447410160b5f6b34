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

// The magnitudes the strength scales, in the order they are given to the glow ("rays.position"
// goes between the smoke's and the rays').
constexpr char const* kMagnitudes[] = {"glow.glowIntensity", "glow.glowRadius", "smoke.brightness", "smoke.scale",
                                       "smoke.density",      "smoke.fogOpacity", "smoke.fogScale",  "smoke.fogLevel",
                                       "rays.length",        "rays.brightness",  "prism.amount",    "orbs.scale",
                                       "orbs.intensity",     "grain.amount.red", "grain.amount.blue", "grain.amount.green",
                                       "vignette.opacity",   "vignette.blur"};
constexpr int kBeforePosition = 8;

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
        static UiDefinition const* const definition = [] {
            boost::intrusive_ptr<Operator> const op(Operator::create("atmosphericGlow"));
            return op ? op->uiDef() : nullptr;
        }();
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
            .defaults({{ID("glow.glowIntensity"), Value(15.0f)},
                       {ID("glow.glowThreshold"), Value(55.0f)},
                       {ID("rays.blendMode"), Value(std::int32_t(0))},
                       {ID("rays.length"), Value(75.0f)},
                       {ID("rays.brightness"), Value(125.0f)},
                       {ID("rays.blur"), Value(2.0f)},
                       {ID("flicker.amount"), Value(0.0f)},
                       {ID("smoke.fogOpacity"), Value(0.0f)},
                       {ID("prism.enable"), Value(true)},
                       {ID("grain.enable"), Value(true)},
                       {ID("grain.size"), Value(std::int32_t(6))},
                       {ID("orbs.enable"), Value(true)},
                       {ID("orbs.intensity"), Value(8.0f)},
                       {ID("orbs.scale"), Value(6.0f)},
                       {ID("orbs.speed"), Value(50.0f)},
                       {ID("vignette.enable"), Value(true)},
                       {ID("vignette.opacity"), Value(50.0f)},
                       {ID("vignette.blur"), Value(50.0f)}})
            .ignoreGroups(StringList{String("postcc"), String("flicker")})
            .ignore(insideParams())
            .init(ID("atmosphericGlow"), scoped);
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
        Settings s;
        for (int i = 0; i < int(std::size(kMagnitudes)); ++i) {
            if (i == kBeforePosition) s.emplace_back(ID("rays.position"), Value(pointOfFrame(*this, in, ctx.output)));
            ID const id(kMagnitudes[i], -1, true);
            s.emplace_back(id, Value(floatOf(glow.getParam(id)) * k));
        }
        runPassOver(box, glow_, glow, s, ctx.image, ctx);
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
    OpAdapter glow_;
};

kit::Registration<DissolveAtmosphericGlow> const registration("DissolveAtmosphericGlow", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveAtmosphericGlow
