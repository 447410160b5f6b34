// "dissolveRaysTransition", the Rays Dissolve: light rays ("rays") stream from a source point
// (the animated point group, "Source Point") while the clips dissolve; their length and brightness
// swell from nothing at the ends to the user's values in the middle. "Apply Rays To" draws them
// once over the mix ("Dissolve") or over each clip before the two are mixed ("Incoming &
// Outgoing", the same rays on both).
//
//     Dissolve:             out = cc(rays(mix(F, B, ramp)))
//     Incoming & Outgoing:  out = cc(mix(rays(F), rays(B), ramp))
//     with "position" = the point of the frame, "length" = length x peak,
//          "brightness" = brightness x peak
//
// The rays' parameters are the user's under "rays." ("rays.length" 50, "rays.brightness" 200,
// "rays.blendMode" "Screen" by default), after the dissolve's own "rays.applyTo"; "position" (set
// every frame) and "sourceOpacity" (100: the picture stays under its rays) stay inside.
//
// Regions: rays cross any tile, so the child reads its picture over the frame; the clips are then
// loaded (and mixed) over the frame. Engines: the mix and the rays run on the evaluation's engine;
// CPU and OpenCL agree as the rays do.
#include "effects/lights/rays.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveRaysTransition {
namespace {

ID const kScope("rays", -1, true);

enum class ApplyTo { Dissolve, Both };

struct Params {
    ApplyTo applyTo = ApplyTo::Dissolve;
};

PointGroup const kSourcePoint{"sourcePoint", "Source Point", "Source Animation", true, "Source",
                              Point2D{-0.4f, 0.0f}, "Source Start", Point2D{0.4f, 0.0f}, "Source End", "Source Ease"};

class DissolveRays : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveRaysTransition";
    // Declared through the "rays" scope, before the rays' own.
    static inline kit::Decl<Params> const kDecl{
        kit::param("applyTo", kit::menu(ApplyTo::Dissolve, {"Dissolve", "Incoming & Outgoing"}).setLabel("Apply Rays To"),
                   &Params::applyTo),
    };

    DissolveRays() : DissolveMember(kName, {0, 0, 50}, 70) {}

    UiDefinition const* uiDef() const override { return &PointDissolveUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        declarePointGroup(ctx, kSourcePoint);
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Rays"), InitContext::kGroup_Open);
        kDecl.declare(scoped);
        StringList kept;
        for (char const* id : {"sourceOpacity", "position"}) kept.push_back(String(id, -1, true));
        rays_.params()
            .ignore(kept)
            .defaults(kit::Typed<ops::Rays>::defaults(
                {.blendMode = ops::Rays::Mode::Screen, .length = 50, .brightness = 200}))
            .init(ID(ops::Rays::kName), scoped);
        ctx.endGroup();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        return prepareMember(output, in, out, &rays_, &scoped, settings(in, scoped, out, completionFactors(in, out).values[0]));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        ScopedInputContextDelegate scoped(kScope, in);
        Settings const s = settings(in, scoped, ctx.output, v);
        Box const box = raysBox(scoped, s, ctx.output);
        if (kDecl.read(scoped, kName).applyTo == ApplyTo::Dissolve) {
            mixFloatOver(box, output, in, ctx, v);
            runPass(rays_, scoped, s, ctx.image, ctx);
        } else {
            ImagePtr foreground, background;
            loadInputsOver(box, in, ctx, foreground, background);
            foreground = runPass(rays_, scoped, s, foreground, ctx);
            if (background) background = runPass(rays_, scoped, s, background, ctx);
            mix(output, in, ctx, foreground, background, v);
        }
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        return raysBox(scoped, settings(in, scoped, out, completionFactors(in, out).values[0]), out);
    }

private:
    // What the rays read: their whole domain, which for the dissolve is the frame (its own domain
    // is only the region it renders), so every tile draws the rays of the whole frame.
    Box raysBox(InputContext const& scoped, Settings const& s, OutputContext const& out) const {
        OutputContext frame = out;
        frame.dod = Box(0, 0, out.size.width, out.size.height);
        return boxFor(passReads(rays_, scoped, s, frame), out);
    }

    Settings settings(InputContext const& in, InputContext const& scoped, OutputContext const& out,
                      CompletionValues const& v) const {
        return typedPass<ops::Rays>(rays_, scoped, [&](ops::Rays::Params& q) {
            q.position = pointOfFrame(*this, in, out);
            scaleBy(q.length, v.peak);
            scaleBy(q.brightness, v.peak);
        });
    }

    OpAdapter rays_;
};

kit::Registration<DissolveRays> const registration("DissolveRaysTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveRaysTransition
