// "centerSpot", the Center Spot: the picture sharp inside an elliptical spot and softer outside
// it, then tinted as a whole. With S the source and m the "spotGrad" matte (its parameters and
// on-screen control under "spot.", inverted by default: 0 inside the radius, 1 beyond radius plus
// falloff radius, whose least value is 10 here):
//
//   output = Gel(Blur(S, matte m))    ("size" the blur's; "color", "opacity", "highlights",
//                                      "exposure" the gel's, white at opacity 0 by default)
//
// The blur's radius at each pixel is "size" times m clamped to [0, 1], so the centre keeps its
// pixels. The output "spot" is the matte alone. No input gives no picture (and success).
//
// Regions: the source is asked for what the blur reads around the request; the spot and the blur
// are made over that and cut back to the request, so tiles equal the whole frame. Engines: the
// children's.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "ops/colour/gel.h"
#include "ops/filter/blur.h"
#include "ops/geometry/spotGrad.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_centerSpot {
namespace {

using kit::ImagePtr;

struct Params {};

ID const kSpot("spot", -1, true);
ID const kMatte("matte", -1, true);

class CenterSpotOperator : public kit::Op<CenterSpotOperator, Params> {
public:
    static constexpr char kName[] = "centerSpot";
    static constexpr bool kPreparesInput = true;  // the source over what the blur reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("spot", PortDef::alpha(String("Spot"))),
        kit::group("blur", "Blur"),
        kit::children("blur"),
        kit::endGroup(),
        kit::group("spot", "Spot"),
        kit::children("spot"),
        kit::endGroup(),
        kit::group("temperature", "Temperature"),
        kit::children("gel"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const ui(kSpot, ID("spotGrad"), false);
        return &ui;
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("blur")) {
            blur_.forwardOnly(ctx, blur_.ids(&ops::Blur::Params::size));
        } else if (place == ID("spot")) {
            ops::SpotGrad::Params shown;
            shown.invert = true;
            spot_.adapter().params().defaults(kit::Typed<ops::SpotGrad>::defaults(shown));
            spot_.adapter().param(
                spot_.id(&ops::SpotGrad::Params::falloffRadius),
                ParamDef(100.0, 10.0, 500.0)
                    .setLabel("Falloff Radius")
                    .setHint(
                        "the width of the spot's fade beyond its radius, percent of half the frame's shorter side"));
            spot_.init(ctx);
        } else {
            gel_.adapter().params().defaults(kit::Typed<ops::Gel>::defaults({.color = {1, 1, 1, 1}, .opacity = 0}));
            gel_.init(ctx);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kSpot) return out.roi;
        return blur_(in).reads(out, out.roi).unite(out.roi);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (output == kSpot) return spot_(in).run(ctx);
        if (!source) return true;
        Engine* engine = &engineOf(ctx);
        // The depth blur runs its lines over the box it is given: run over what it reads around the
        // request (as far as the whole frame's lines would have forgotten their start) and cut back.
        Box const roi = ctx.output.roi;
        Box const wide = blur_(in).reads(ctx.output, roi).unite(roi).intersect(source->dod);
        ImagePtr const spot = spot_(in).render(ctx, wide);
        ImagePtr const blurred = blur_(in).input(source).input(kMatte, spot).render(ctx, wide);
        ctx.image = blurred && !roi.isInfinite() ? engine->copyPadded(blurred, roi) : blurred;
        gel_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    kit::Child<ops::Blur> blur_;           // "size" the user's
    kit::Child<ops::SpotGrad> spot_{"spot"};  // the user's under "spot.", inverted by default
    kit::Child<ops::Gel> gel_;             // the user's, a white gel at opacity 0 by default
};

kit::Registration<CenterSpotOperator> const registration("Center Spot", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_centerSpot
