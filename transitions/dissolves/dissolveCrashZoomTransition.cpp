// "dissolveCrashZoomTransition", the Crash Zoom Dissolve: the outgoing clip is scaled up about
// "prism.mainPt" from 100 % towards 1 + 2z times its size while the incoming one grows from
// 1 / (1 + 2z) back to 100 %, each optionally turning, each with a motion blur along its zoom by
// "prismBlurTransition"; the two are then mixed by the dissolve ramp.
//
// With e, p, p' the eased completion, the peak and the previous frame's peak, the outgoing
// progress q = p (q' = p') up to the middle and 2 - p (2 - p') after it, the incoming one
// q2 = 2 - q; a pass's depth s = z q (the incoming -z q2), negated with "Reverse Zoom Direction",
// its start scale g(s) (the depth-to-scale map). Its end scale, the motion blur:
//   - plain: the start scale moved towards the previous frame's scale g(s') by h = amount / 360
//     (away from it for s <= 0), so each smear covers part of the zoom step between two frames;
//   - "Boost Motion Blur": g(s) + 2w for s > 0, else max(0.01, g(s) + w / 2), w = amount / 180 x q
//     (negated with the depth), the angle smear following the same factor.
// The angle A = angleDelta x e turns the path ("Reverse Angle" negates it); the end centre is the
// start centre plus "prism.smearOffset".
//
// Without an outgoing clip nothing is rendered (false). Regions: the smears read along their paths;
// the clips are then loaded over the frame. Engines: the smears and the mix run on the evaluation's
// engine.
#include <algorithm>

#include "effects/blur/prismBlurTransition.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveCrashZoomTransition {
namespace {

using Prism = ops::PrismBlurTransition;

ID const kScope("prism", -1, true);

struct Params {
    Point2D mainPt;
    float zoomDelta = 1.5f;
    bool zoomReverse = false;
    float angleDelta = 0;  // degrees
    bool angleReverse = false;
    Point2D smearOffset;
};

struct MotionBlur {
    bool boost = false;
    double amount = 180;  // degrees of shutter
};

// One pass's path: scales as factors, angles in degrees.
struct Zoom {
    float scaleStart = 1, scaleEnd = 1, angleStart = 0, angleEnd = 0;
};

// The pass for depth s (s' the previous frame's), boost term w, the angle a = A x progress, its
// previous-frame term az and the angle A itself.
Zoom zoomOf(float s, float sPrevious, float w, float a, float az, float A, bool boost, float h) {
    Zoom z;
    float const g = depthScale(s);
    z.scaleStart = g;
    if (!boost) {
        // The previous frame's scale on the same branch of the map as this one's.
        float const g1 = s > 0 ? 1 + sPrevious : 1 / (1 - sPrevious);
        z.scaleEnd = s > 0 ? g + h * (g1 - g) : g + h * (g - g1);
        z.angleEnd = a;
        z.angleStart = a + h * az;
    } else {
        float const x = s > 0 ? 2 * w : w / 2;
        z.scaleEnd = s > 0 ? g + 2 * w : std::max(0.01f, g + w / 2);
        z.angleStart = a;
        z.angleEnd = a + A * x;
    }
    return z;
}

class DissolveCrashZoom : public ClipPassMember {
public:
    static constexpr char kName[] = "dissolveCrashZoomTransition";
    // Declared through the "prism" scope.
    static inline kit::Decl<Params> const kDecl{
        kit::param("mainPt", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::mainPt),
        kit::param(
            "zoomDelta",
            ParamDef(1.5f, 0.0f, 10.0f)
                .setLabel("Zoom Delta")
                .setHint("the zoom's depth z: the outgoing clip grows toward 1 + 2 z times its size at the middle"),
            &Params::zoomDelta),
        kit::param("zoomReverse", ParamDef::boolean(false).setLabel("Reverse Zoom Direction"), &Params::zoomReverse),
        kit::param("angleDelta", ParamDef::angle(0.0f).setLabel("Angle Delta"), &Params::angleDelta),
        kit::param("angleReverse", ParamDef::boolean(false).setLabel("Reverse Angle"), &Params::angleReverse),
        kit::param("smearOffset", ParamDef::point(Point2D{0, 0}).setLabel("Smear Offset"), &Params::smearOffset),
    };
    // Declared through "motionBlur" inside "prism".
    static inline kit::Decl<MotionBlur> const kMotionDecl{
        kit::param("boost", ParamDef::boolean(false).setLabel("Boost Motion Blur"), &MotionBlur::boost),
        kit::param(
            "amount",
            ParamDef(180.0, 0.0, 720.0)
                .setLabel("Motion Blur Amount")
                .setHint("degrees of shutter: each smear covers value / 360 of the zoom's step between two frames"),
            &MotionBlur::amount),
    };

    DissolveCrashZoom() : ClipPassMember(kName, {75, 75, -75}, 10, kScope) {}

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(ID("crashZoom"), String("Crash Zoom"), InitContext::kGroup_Open);
        kDecl.declare(scoped);
        child_.params()
            .ignore(prismPathParams())
            .defaults(kit::Typed<Prism>::defaults(
                {.prismWeight = 0, .lockCenter = false, .scaleStart = 100, .scaleEnd = 100}))
            .init(ID(Prism::kName), scoped);
        ctx.beginGroup(ID("motionBlur"), String("Motion Blur"), InitContext::kGroup_Open);
        ScopedInitContextDelegate motion(ID("motionBlur"), scoped, true);
        kMotionDecl.declare(motion);
        ctx.endGroup();
        ctx.endGroup();
    }

protected:
    // A crash zoom is the outgoing clip's zoom: without it there is nothing to render.
    bool noOutgoingFails() const override { return true; }

private:
    Passes passesOf(InputContext const& in, InputContext const& scoped, OutputContext const& out) const override {
        Passes r;
        r.main = completionFactors(in, out).values[0];
        Params const p = kDecl.read(scoped, kName);
        ScopedInputContextDelegate motionScope(ID("motionBlur"), scoped);
        MotionBlur const mb = kMotionDecl.read(motionScope, kName);
        float const e = r.main.eased, peak = r.main.peak, previous = r.main.previousPeak;
        float const z = p.zoomDelta, A = p.angleDelta * e;
        float const h = float(mb.amount / 360), m = float(mb.amount / 180);
        float const zr = p.zoomReverse ? -1.0f : 1.0f, ar = p.angleReverse ? -1.0f : 1.0f;

        // The outgoing clip runs 0 -> 1 -> 2 over the transition, the incoming one 2 -> 1 -> 0.
        float const q = e > 0.5f ? 2 - peak : peak, qp = e > 0.5f ? 2 - previous : previous;
        float const q2 = e <= 0.5f ? 2 - peak : peak, q2p = e <= 0.5f ? 2 - previous : previous;
        Zoom const out1 = zoomOf(zr * z * q, zr * z * qp, zr * m * q, A * q, A * q - A * z * qp, A, mb.boost, h);
        Zoom const in1 = zoomOf(-zr * z * q2, -zr * z * q2p, -zr * m * q2, A * q2, A * q2 + A * z * q2p, A, mb.boost, h);
        Point2D const end{p.mainPt.x + p.smearOffset.x, p.mainPt.y + p.smearOffset.y};
        Prism::Params const user = kit::Typed<Prism>::read(child_, scoped);
        auto pass = [&](Zoom const& zoom) {
            Prism::Params q = user;
            q.centerStart = p.mainPt;
            q.centerEnd = end;
            q.angleStart = ar * zoom.angleStart;
            q.angleEnd = ar * zoom.angleEnd;
            q.scaleStart = 100 * zoom.scaleStart;
            q.scaleEnd = 100 * zoom.scaleEnd;
            return typedSettings<Prism>(child_, user, q);
        };
        r.outgoing = pass(out1);
        r.incoming = pass(in1);
        return r;
    }
};

kit::Registration<DissolveCrashZoom> const registration("DissolveCrashZoomTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveCrashZoomTransition
