// "dissolvePrismTransition", the Prism Dissolve: a prism smear ("prismBlurTransition") along a path
// that starts at the identity and ends zoomed, turned and shifted about the point of the frame
// (the animated point group, "Center Point"). "Apply Prism To" puts it on the mixed picture
// ("Dissolve"), on the outgoing clip, the incoming clip or both before the mix, or nowhere ("Off":
// the plain dissolve).
//
// With D = "prism.depthDelta", A = "prism.angleDelta", S = "prism.smearOffset", e and p the eased
// completion and the peak, g the depth-to-scale map, the path of a pass with factor k runs from
// (centre P, angle 0, scale 100) to (centre P + p S, angle k A, scale 100 g(-k D)), with the
// child's falloff times p:
//   - "Dissolve": k = p, on the mix;
//   - the outgoing clip: k = 2e (its smear grows over the whole transition);
//   - the incoming clip: k' = 2(1 - e), depth D k' and angle -A k' with the reversals on (the
//     defaults), -D k' and A k' with them off (its smear starts full and dies away).
//
// Regions: the smear reads along its path, outside the region; the clips are then loaded over the
// frame. Engines: the mix and the smears run on the evaluation's engine.
#include "effects/blur/prismBlurTransition.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolvePrismTransition {
namespace {

ID const kScope("prism", -1, true);

enum class ApplyTo { Dissolve, Outgoing, Incoming, Both, Off };

struct Params {
    float depthDelta = -0.4f;
    float angleDelta = 0;  // degrees
    Point2D smearOffset;
    ApplyTo applyTo = ApplyTo::Dissolve;
    bool reverseDepth = true;
    bool reverseAngle = true;
};

// The menu's items, built once.
StringList const& applyToItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* item : {"Dissolve", "Outgoing", "Incoming", "Incoming & Outgoing", "Off"})
            list.push_back(String(item, -1, true));
        return list;
    }();
    return items;
}

PointGroup const kCenterPoint{"centerPoint", "Center Point", "Point Animation", false, "Center",
                              Point2D{-0.3f, 0.0f}, "Center Start", Point2D{0.3f, 0.0f}, "Center End", "Center Ease"};

using Prism = ops::PrismBlurTransition;

class DissolvePrism : public DissolveMember {
public:
    static constexpr char kName[] = "dissolvePrismTransition";
    // Declared through the "prism" scope.
    static inline kit::Decl<Params> const kDecl{
        kit::param("depthDelta",
                   ParamDef(-0.4f, -10.0f, 10.0f)
                       .setLabel("Depth Delta")
                       .setHint("the smear's zoom at the peak: to 1 - value below 0, to 1 / (1 + value) above"),
                   &Params::depthDelta),
        kit::param("angleDelta", ParamDef::angle(0.0f).setLabel("Angle Delta"), &Params::angleDelta),
        kit::param("smearOffset", ParamDef::point(Point2D{0, 0}).setLabel("Smear Offset"), &Params::smearOffset),
        kit::param("applyTo", kit::menu(ApplyTo::Dissolve, applyToItems()).setLabel("Apply Prism To"), &Params::applyTo),
        kit::param("reverseDepth", ParamDef::boolean(true).setLabel("Reverse Depth on Reveal"), &Params::reverseDepth),
        kit::param("reverseAngle", ParamDef::boolean(true).setLabel("Reverse Angle on Reveal"), &Params::reverseAngle),
    };

    DissolvePrism() : DissolveMember(kName, {0, 0, 0}, 60) {}

    UiDefinition const* uiDef() const override { return &PointDissolveUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        declarePointGroup(ctx, kCenterPoint);
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Prism"), InitContext::kGroup_Open);
        kDecl.declare(scoped);
        StringList kept;
        for (char const* id : {"applyMix", "applyMode", "transform.xformScale", "transform.scaleStart",
                               "transform.scaleStartXY", "transform.scaleEnd", "transform.scaleEndXY",
                               "transform.angleStart", "transform.angleEnd", "transform.positionStart",
                               "transform.positionEnd", "transform.lockCenter", "transform.centerStart",
                               "transform.centerEnd"})
            kept.push_back(String(id, -1, true));
        prism_.params()
            .ignore(kept)
            .defaults(kit::Typed<Prism>::defaults(shown()))
            .init(ID(Prism::kName), scoped);
        ctx.endGroup();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        Passes const passes = passesOf(in, scoped, out);
        return prepareMember(output, in, out, passes.p.applyTo == ApplyTo::Off ? nullptr : &prism_, &scoped,
                             passes.outgoing);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        Passes const passes = passesOf(in, scoped, ctx.output);
        ApplyTo const m = passes.p.applyTo;
        if (m == ApplyTo::Off) {
            mix(output, in, ctx, passes.v);
        } else if (m == ApplyTo::Dissolve) {
            mixOver(readsBox(passes, scoped, ctx.output), output, in, ctx, passes.v);
            runPass(prism_, scoped, passes.outgoing, ctx.image, ctx);
        } else {
            ImagePtr foreground, background;
            loadInputsOver(readsBox(passes, scoped, ctx.output), in, ctx, foreground, background);
            // Outside the dissolve the mix hands one clip on untouched: the other one is not
            // smeared, and the shown clip stands in for it.
            float const x = passes.v.selected();
            bool const both = foreground && background;
            if ((m == ApplyTo::Outgoing || m == ApplyTo::Both) && (!both || x != 1.0f))
                foreground = runPass(prism_, scoped, passes.outgoing, foreground, ctx);
            if ((m == ApplyTo::Incoming || m == ApplyTo::Both) && background && (!both || x != 0.0f))
                background = runPass(prism_, scoped, passes.incoming, background, ctx);
            if (both && x == 0.0f) background = foreground;
            if (both && x == 1.0f) foreground = background;
            mix(output, in, ctx, foreground, background, passes.v);
        }
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        Passes const passes = passesOf(in, scoped, out);
        return passes.p.applyTo == ApplyTo::Off ? region(out) : readsBox(passes, scoped, out);
    }

private:
    // The path shown: from 100 % to 140 %, the centres apart.
    static Prism::Params shown() {
        Prism::Params p{};
        p.lockCenter = false;
        p.scaleStart = 100;
        p.scaleEnd = 140;
        return p;
    }

    // The values of the frame: the first pass (the mix's, or the outgoing clip's) and the
    // incoming clip's.
    struct Passes {
        Params p;
        CompletionValues v;
        Settings outgoing, incoming;
    };

    Passes passesOf(InputContext const& in, InputContext const& scoped, OutputContext const& out) const {
        Passes r;
        r.v = completionFactors(in, out).values[0];
        r.p = kDecl.read(scoped, kName);
        float const e = r.v.eased, peak = r.v.peak;
        float const k = r.p.applyTo == ApplyTo::Dissolve ? peak : 2 * e;
        float const D = r.p.depthDelta, A = r.p.angleDelta;
        Point2D const P = pointOfFrame(*this, in, out), S = r.p.smearOffset;
        Prism::Params const user = kit::Typed<Prism>::read(prism_, scoped);
        Prism::Params common = user;
        common.centerStart = P;
        common.centerEnd = Point2D{P.x + peak * S.x, P.y + peak * S.y};
        common.falloff = user.falloff * peak;
        common.angleStart = 0;
        common.scaleStart = 100;
        Prism::Params outgoing = common, incoming = common;
        outgoing.angleEnd = k * A;
        outgoing.scaleEnd = 100 * depthScale(-k * D);
        float const k2 = 2 * (1 - e);
        float const depth = r.p.reverseDepth ? D * k2 : -D * k2;
        incoming.angleEnd = r.p.reverseAngle ? -A * k2 : A * k2;
        incoming.scaleEnd = 100 * depthScale(depth);
        r.outgoing = typedSettings<Prism>(prism_, user, outgoing);
        r.incoming = typedSettings<Prism>(prism_, user, incoming);
        return r;
    }

    // What the passes in use read, as the clips' box.
    Box readsBox(Passes const& passes, InputContext const& scoped, OutputContext const& out) const {
        ApplyTo const m = passes.p.applyTo;
        Box reads = region(out);
        if (m != ApplyTo::Incoming) reads = reads.unite(passReads(prism_, scoped, passes.outgoing, out));
        if (m == ApplyTo::Incoming || m == ApplyTo::Both) reads = reads.unite(passReads(prism_, scoped, passes.incoming, out));
        return boxFor(reads, out);
    }

    OpAdapter prism_;
};

kit::Registration<DissolvePrism> const registration("DissolvePrismTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolvePrismTransition
