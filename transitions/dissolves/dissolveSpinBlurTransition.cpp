// "dissolveSpinBlurTransition", the Spin Blur Dissolve: each clip is smeared by
// "prismBlurTransition" with a turning (and optionally zooming) blur about the point of the frame
// (the animated point group, "Center Point") before the two are mixed; by default the incoming
// clip turns the other way. The spin follows the peak: absent at both ends, full in the middle.
//
// With p the peak, a = "prism.angleDelta", z = "prism.zoomDelta", k = "prism.blurAmount" / 100:
// theta = a p; A = -theta with "Reverse Blur Direction", else theta; A0 = 0 with "Lock Start
// Rotation", else A. The outgoing path turns from theta k + A0 to A0 (from -A k to A0 with
// "Bi-Directional Blur"); the incoming one from -A0 - theta k to -A0 (the outgoing path again with
// "Bi-Directional Blur"). Both scale from S = 100 + 100 z p to 100 (100 to S with "Reverse Zoom
// Spiral"). With the defaults at the middle: 720 to 360 degrees out, -720 to -360 in.
//
// Regions: the smears read along their paths; the clips are then loaded over the frame.
// Engines: the smears and the mix run on the evaluation's engine.
#include "effects/blur/prismBlurTransition.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveSpinBlurTransition {
namespace {

using Prism = ops::PrismBlurTransition;

ID const kScope("prism", -1, true);

struct Params {
    float angleDelta = 360;  // degrees
    float zoomDelta = 0;
    float blurAmount = 100;  // percent
    bool reverseDirection = false, biDirectional = false, lockStartRotation = false, reverseSpiral = false;
};

PointGroup const kCenterPoint{"centerPoint", "Center Point", "Point Animation", false, "Center",
                              Point2D{-0.4f, 0.0f}, "Center Start", Point2D{0.4f, 0.0f}, "Center End", "Center Ease"};

class DissolveSpinBlur : public ClipPassMember {
public:
    static constexpr char kName[] = "dissolveSpinBlurTransition";
    // Declared through the "prism" scope.
    static inline kit::Decl<Params> const kDecl{
        kit::param("angleDelta", ParamDef::angle(360.0f).setLabel("Angle Delta"), &Params::angleDelta),
        kit::param("zoomDelta",
                   ParamDef(0.0f, 0.0f, 10.0f)
                       .setLabel("Zoom Delta")
                       .setHint("the spiral's zoom: the path scales from 100 + 100 x value percent at the peak"),
                   &Params::zoomDelta),
        kit::param("blurAmount",
                   ParamDef(100.0f, 0.0f, 300.0f)
                       .setLabel("Blur Amount")
                       .setHint("percent of the turn the smear spreads over"),
                   &Params::blurAmount),
        kit::param("reverseDirection", ParamDef::boolean(false).setLabel("Reverse Blur Direction"), &Params::reverseDirection),
        kit::param("biDirectional", ParamDef::boolean(false).setLabel("Bi-Directional Blur"), &Params::biDirectional),
        kit::param("lockStartRotation", ParamDef::boolean(false).setLabel("Lock Start Rotation"), &Params::lockStartRotation),
        kit::param("reverseSpiral", ParamDef::boolean(false).setLabel("Reverse Zoom Spiral"), &Params::reverseSpiral),
    };

    DissolveSpinBlur() : ClipPassMember(kName, {75, 75, -75}, 10, kScope) {}

    UiDefinition const* uiDef() const override { return &PointDissolveUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        declarePointGroup(ctx, kCenterPoint);
        ctx.beginGroup(ID("spin"), String("Spin Blur"), InitContext::kGroup_Open);
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        kDecl.declare(scoped);
        child_.params()
            .ignore(prismPathParams())
            .defaults(
                kit::Typed<Prism>::defaults({.prismWeight = 0, .lockCenter = true, .scaleStart = 100, .scaleEnd = 100}))
            .init(ID(Prism::kName), scoped);
        ctx.endGroup();
    }

private:
    Passes passesOf(InputContext const& in, InputContext const& scoped, OutputContext const& out) const override {
        Passes r;
        r.main = completionFactors(in, out).values[0];
        Params const p = kDecl.read(scoped, kName);
        float const peak = r.main.peak;
        float const theta = p.angleDelta * peak;
        float const A = p.reverseDirection ? -theta : theta;
        float const A0 = p.lockStartRotation ? 0.0f : A;
        float const k = p.blurAmount * 0.01f;
        float const S = 100 + 100 * p.zoomDelta * peak;
        Point2D const P = pointOfFrame(*this, in, out);
        Prism::Params const user = kit::Typed<Prism>::read(child_, scoped);
        auto path = [&](float start, float end) {
            Prism::Params q = user;
            q.centerStart = q.centerEnd = P;
            q.scaleStart = p.reverseSpiral ? 100.0f : S;
            q.scaleEnd = p.reverseSpiral ? S : 100.0f;
            q.angleStart = start;
            q.angleEnd = end;
            return typedSettings<Prism>(child_, user, q);
        };
        if (p.biDirectional) {
            r.outgoing = r.incoming = path(-A * k, A0);
        } else {
            r.outgoing = path(theta * k + A0, A0);
            r.incoming = path(-A0 - theta * k, -A0);
        }
        return r;
    }
};

kit::Registration<DissolveSpinBlur> const registration("DissolveSpinBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveSpinBlurTransition
