// "colorSpot" (the effect "Color Spot"): a gel colour everywhere but inside a soft elliptical spot
// (only inside it with "spot.invert" off). Three building blocks and no pixels of its own: "gel"
// (its parameters shown as "color", "opacity", "highlights", "exposure"; colour "#c30059",
// highlights 0) tints the source, "spotGrad" (under "spot.", inverted by default; its on-screen
// control always shown) makes the matte M, and "composite" lays the tinted picture over the source
// through it at the amount "opacity". With p = opacity / 100 and G the gel's result:
//
//   out = G (M p) + S (1 - M p)
//
// so the opacity acts twice: at 50 a pixel where M is 1 gets a quarter of the full change. An
// opacity of 0 runs no gel and hands the source on. The output "spot" is the matte alone.
//
// Regions and engines are the children's.
#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "ops/colour/gel.h"
#include "ops/composite/composite.h"
#include "ops/geometry/spotGrad.h"

namespace fxx::op_colorSpot {
namespace {

using kit::ImagePtr;

struct Params {
    float opacity = 100;
};

// The spot as these effects show it: inverted, so that the colour surrounds it.
ops::SpotGrad::Params invertedSpot() {
    ops::SpotGrad::Params p;
    p.invert = true;
    return p;
}

ID const kSpot("spot");

class ColorSpotOperator : public kit::Op<ColorSpotOperator, Params> {
public:
    static constexpr char kName[] = "colorSpot";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("spot", PortDef::alpha(String("Spot"))),
        kit::group("color", "Color"),
        kit::children("color"),
        kit::endGroup(),
        kit::group("spot", "Spot"),
        kit::children("spot"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const ui(kSpot, ID("spotGrad"), false);
        return &ui;
    }

    bool init(InitContext& ctx) override {
        composite_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == kSpot) {
            spot_.forward(ctx, invertedSpot());
        } else {
            gel_.forward(ctx, {.color = Pixel{195.0f / 255.0f, 0.0f, 89.0f / 255.0f, 1.0f}, .highlights = 0.0f});
        }
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output == kit::kOutputId) {
            gel_(in).prepareCopyOp(kit::kOutputId, out);
            composite_(in).prepareCopyOp(kit::kOutputId, out);
        }
        spot_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kSpot) return spot_(in).run(ctx);
        float const opacity = gelOpacity(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (opacity == 0.0f) return true;  // the composite would hand the source on
        Engine& engine = tints::engineOf(kName, ctx);
        ImagePtr const source = engine.ready(ctx.image);
        gel_(in).input(source).run(ctx);
        ImagePtr const tinted = ctx.image;
        spot_(in).run(ctx);
        ImagePtr const matte = engine.ready(ctx.image);
        composite_(in, {.amount = opacity})
            .input(ID("foreground"), tinted)
            .input(ID("background"), source)
            .input(ID("matte"), matte)
            .run(ctx);
        return true;
    }

private:
    // The gel's "opacity" as the user set it, which the composite takes as its amount.
    static float gelOpacity(InputContext const& in) {
        static kit::Decl<ops::Gel::Params> const read{
            kit::param("opacity", ParamDef(100.0, 0.0, 100.0), &ops::Gel::Params::opacity),
        };
        return read.read(in, kName).opacity;
    }

    kit::Child<ops::SpotGrad> spot_{"spot"};  // the user's under "spot."
    kit::Child<ops::Gel> gel_;                // the user's, in the "color" group
    kit::Child<ops::Composite> composite_;
};

kit::Registration<ColorSpotOperator> const registration("Color Spot", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_colorSpot
