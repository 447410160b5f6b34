// "dissolveCrossZoomTransition", the Cross Zoom Dissolve: the outgoing clip zooms in towards a
// centre, the dissolve crosses to the incoming clip, which zooms back out. Each clip is one pass
// of "smearBlurTransition" from a start to an end scale about its centre; the cross easing
// (outgoing ease 50, -20, the incoming curve locked to it by default) shapes the two zooms.
//
// With O = 0.5 + zoomOverlap / 200 the share of the transition over which each zoom ramps, c the
// raw completion and y the eased one of a clip (the cross easing's outgoing and incoming records),
// the ramps are d_out = out curve(c / O) below O, else 1, and d_in = in curve((1 - c) / O) below
// O, else 1; a pass's start scale, for its zoom Z percent and the master zoom M percent, is
//     S = 100 at y = 0 or 1, else (Z/100 x M/100 - 1) x d x 100 + 1 + 100   (101 at d = 0)
// its end scale S + mb, where the motion blur spreads mb = shutter / 360 x 25 x (2 - dissolve) x
// peak percent when enabled; its per-axis scale stretches by the aspect x peak (positive widens,
// negative heightens). The two passes are then mixed by the dissolve ramp.
//
// Regions: the smears read along their paths; the clips are then loaded over the frame.
// Engines: the smears and the mix run on the evaluation's engine.
#include "effects/blur/smearBlurTransition.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/framework/TransitionEasing.h"

namespace fxx::op_dissolveCrossZoomTransition {
namespace {

using Smear = ops::SmearBlurTransition;

ID const kScope("smear", -1, true);
ID const kMotionScope("smear.motionBlur", -1, true);
ID const kLockCenters("smear.lockCenters", -1, true);
ID const kInZoomCenter("smear.inZoomCenter", -1, true);
ID const kMotionBlur("smear.motionBlur.enabled", -1, true);
ID const kShutterAngle("smear.motionBlur.shutterAngle", -1, true);

struct Params {
    float masterZoom = 400, outZoom = 100, inZoom = 100;  // percent
    float outAspect = 0, inAspect = 0;                    // percent
    float zoomOverlap = 100;                              // percent
    bool lockCenters = true;
    Point2D outZoomCenter, inZoomCenter;
};

struct MotionBlur {
    bool enabled = false;
    double shutterAngle = 180;  // degrees
};

// The cross easing's rule, then the centre and motion blur switches.
class UiDef : public DissolveCrossUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kLockCenters || id == kMotionBlur) {
            ctx.update(id);
            return;
        }
        DissolveCrossUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override;
};

class DissolveCrossZoom : public ClipPassMember {
public:
    static constexpr char kName[] = "dissolveCrossZoomTransition";
    // Declared through the "smear" scope.
    static inline kit::Decl<Params> const kDecl{
        kit::param("masterZoom",
                   ParamDef(400.0f, 100.0f, 2000.0f)
                       .setLabel("Master Zoom")
                       .setHint("percent zoom at the transition's peak, times each clip's own"),
                   &Params::masterZoom),
        kit::param("outZoom",
                   ParamDef(100.0f, 100.0f, 2000.0f)
                       .setLabel("Outgoing Zoom")
                       .setHint("percent: the outgoing clip's own zoom, times the master zoom"),
                   &Params::outZoom),
        kit::param("inZoom",
                   ParamDef(100.0f, 100.0f, 2000.0f)
                       .setLabel("Incoming Zoom")
                       .setHint("percent: the incoming clip's own zoom, times the master zoom"),
                   &Params::inZoom),
        kit::param("outAspect",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Outgoing Aspect")
                       .setHint("percent: stretches the outgoing zoom, above 0 wider, below 0 taller"),
                   &Params::outAspect),
        kit::param("inAspect",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Incoming Aspect")
                       .setHint("percent: stretches the incoming zoom, above 0 wider, below 0 taller"),
                   &Params::inAspect),
        kit::param("zoomOverlap",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Zoom Overlap")
                       .setHint("percent: each zoom ramps over 0.5 + value / 200 of the transition"),
                   &Params::zoomOverlap),
        kit::param("lockCenters", ParamDef::boolean(true, 0).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Lock Centers to Outgoing"),
                   &Params::lockCenters),
        kit::param("outZoomCenter", ParamDef::point(Point2D{0, 0}).setLabel("Outgoing Zoom Center"), &Params::outZoomCenter),
        kit::param("inZoomCenter", ParamDef::point(Point2D{0, 0}).setLabel("Incoming Zoom Center"), &Params::inZoomCenter),
    };
    // Declared through "motionBlur" inside "smear".
    static inline kit::Decl<MotionBlur> const kMotionDecl{
        kit::param("enabled", ParamDef::boolean(false, 0).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable Motion Blur"),
                   &MotionBlur::enabled),
        kit::param(
            "shutterAngle",
            ParamDef(180.0, 0.0, 360.0)
                .setLabel("Shutter Angle")
                .setHint(
                    "degrees of the shutter: the motion blur spreads the zoom by value / 360 x 25 percent at the peak"),
            &MotionBlur::shutterAngle),
    };

    DissolveCrossZoom() : ClipPassMember(kName, {50, -20, 0}, 50, kScope) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(ID("crossZoom"), String("Cross Zoom"), InitContext::kGroup_Open);
        kDecl.declare(scoped);
        StringList kept;
        for (char const* id : {"applyMix", "applyMode", "falloff", "draft", "smoothMode", "smoothness", "prism.color1",
                               "prism.color2", "prism.color3", "transform.xformScale", "transform.scaleStart",
                               "transform.scaleStartXY", "transform.scaleEnd", "transform.scaleEndXY",
                               "transform.angleStart", "transform.angleEnd", "transform.positionStart",
                               "transform.positionEnd", "transform.lockCenter", "transform.centerStart",
                               "transform.centerEnd"})
            kept.push_back(String(id, -1, true));
        child_.params()
            .ignore(kept)
            .defaults(kit::Typed<Smear>::defaults({.lockCenter = true, .scaleStart = 100, .scaleEnd = 100}))
            .init(ID(Smear::kName), scoped);
        ctx.beginGroup(ID("motionBlur"), String("Motion Blur"), InitContext::kGroup_Open);
        ScopedInitContextDelegate motion(ID("motionBlur"), scoped, true);
        kMotionDecl.declare(motion);
        ctx.endGroup();
        ctx.endGroup();
    }

protected:
    EasingPtr makeEasing() const override { return EasingPtr(new TransitionEasingCross(50, -20, true)); }

private:
    // The start scale of a pass: 100 at the ends, else the zoom ramped by d (single precision, in
    // this order, as the zoom has always been computed: 101 at d = 0).
    static float startScale(float zoom, float master, float d, float eased) {
        if (eased == 0.0f || eased == 1.0f) return 100;
        return ((zoom * 0.01f) * (master * 0.01f) - 1) * d * 100 + 1 + 100;
    }

    // The per-axis scale of an aspect (a fraction times the peak): positive widens, else heightens.
    static Point2D stretch(float aspect) {
        return aspect > 0 ? Point2D{(aspect + 1) * 100, 100} : Point2D{100, (1 - aspect) * 100};
    }

    // A clip's pass: the user's smear about `centre` from `scale` to scale + spread, stretched by `xy`.
    Settings pass(Smear::Params const& user, Point2D centre, float scale, float spread, Point2D xy) const {
        Smear::Params q = user;
        q.centerStart = q.centerEnd = centre;
        q.scaleStart = scale;
        q.scaleEnd = scale + spread;
        q.scaleStartXY = q.scaleEndXY = xy;
        return typedSettings<Smear>(child_, user, q);
    }

    Passes passesOf(InputContext const& in, InputContext const& scoped, OutputContext const& out) const override {
        CompletionFactors const f = completionFactors(in, out);
        Params const p = kDecl.read(scoped, kName);
        ScopedInputContextDelegate motionScope(ID("motionBlur"), scoped);
        MotionBlur const mb = kMotionDecl.read(motionScope, kName);
        CompletionValues const& outgoing = f.values[1];
        CompletionValues const& incoming = f.values[2];
        float const peak = f.values[0].peak;
        float const share = ((p.zoomOverlap * -0.01f) + 1) * -0.5f + 1;
        float const dOut = outgoing.linear < share
                               ? easing->remap(in, TransitionEasing::kCurve_First, outgoing.linear / share)
                               : 1.0f;
        float const dIn = 1 - incoming.linear < share
                              ? easing->remap(in, TransitionEasing::kCurve_Second, (1 - incoming.linear) / share)
                              : 1.0f;
        float const dissolve = TransitionEasing::dissolveFraction(in);
        float const k = dissolve > 0 ? 2 - dissolve : 0;
        float const spread = mb.enabled ? float(mb.shutterAngle / 360 * 25) * k * peak : 0.0f;
        Smear::Params const user = kit::Typed<Smear>::read(child_, scoped);
        Passes r;
        r.main = f.values[0];
        r.outgoing = pass(user, p.outZoomCenter, startScale(p.outZoom, p.masterZoom, dOut, outgoing.eased), spread,
                          stretch(p.outAspect * 0.01f * peak));
        r.incoming =
            pass(user, p.lockCenters ? p.outZoomCenter : p.inZoomCenter,
                 startScale(p.inZoom, p.masterZoom, dIn, incoming.eased), spread, stretch(p.inAspect * 0.01f * peak));
        return r;
    }
};

// The switches as the member's tables read them, under "smear." and "smear.motionBlur.".
void UiDef::update(ID const& id, UpdateContext const& ctx) const {
    auto under = [&ctx](ID const& scope) {
        return [&ctx, scope](ID const& name) { return ctx.getValue(ID(scope, name)); };
    };
    if (id == kLockCenters)
        ctx.setEnabled(kInZoomCenter,
                       !DissolveCrossZoom::kDecl.readFrom(under(kScope), DissolveCrossZoom::kName).lockCenters);
    else if (id == kMotionBlur)
        ctx.setEnabled(kShutterAngle,
                       DissolveCrossZoom::kMotionDecl.readFrom(under(kMotionScope), DissolveCrossZoom::kName).enabled);
    else
        DissolveCrossUiDef::update(id, ctx);
}

kit::Registration<DissolveCrossZoom> const registration("DissolveCrossZoomTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveCrossZoomTransition
