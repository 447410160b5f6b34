// "softFx": softens a picture and warms or cools it: a blurred copy ("blur" child, its "size"
// offered as this operator's, 50 by default) mixed over the picture at "opacity" ("mix" child,
// its amount; the mix premultiplies both unless the host works in straight alpha), then the
// "gel" child, whose four controls are offered under "temperature" (its colour white and its
// opacity 0 by default, so it starts neutral):
//
//   out = gel(mix(foreground = blur(input), background = input, amount = opacity))
//
// An opacity of exactly 0 runs neither the blur nor the mix: out = gel(input). It computes no
// pixel itself; without an input there is no output.
//
// Regions: the request and what the blur reads for it (the request alone at opacity 0); the output
// covers the request within the input (the mix keeps where both pictures are, the blur covers the
// input), so the domain is the input's.
#include "framework/Composite.h"
#include "ops/colour/gel.h"
#include "ops/composite/mix.h"
#include "ops/filter/blur.h"

namespace fxx::op_softFx {
namespace {

struct Params {
    float opacity = 41.1f;  // percent, the mix child's amount
};

class SoftFxOperator : public kit::Composite<SoftFxOperator, Params> {
public:
    static constexpr char kName[] = "softFx";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the mix premultiplies as the host works
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("blur", "Blur"),
        kit::children("blur"),
        kit::param("opacity", ParamDef(41.1, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::endGroup(),
        kit::group("temperature", "Temperature"),
        kit::children("temperature"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        mix_.init(ctx);  // nothing forwarded: its amount is the opacity
        return Composite::init(ctx);
    }
    // The blur's size (50 by default) and the gel's controls (neutral by default) are the user's.
    void initChildren(InitContext& ctx, ID const& group) {
        if (group == "blur") {
            blur_.forward(ctx, {.size = Point2D{50, 50}});
        } else {
            // Only these two shown defaults differ; the others stay as the gel declares them.
            gel_.adapter().params().defaults(kit::Typed<ops::Gel>::defaults({.color = Pixel{1, 1, 1, 1}, .opacity = 0}));
            gel_.init(ctx);
        }
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (off(p)) return roi;
        return roi.unite(blur_(in).reads(out, roi));
    }

    void render(kit::Scene<Params> const& s) const {
        if (!off(s.p)) {
            blur_(s.in).input(s.src).run(s.ctx);
            mix_(s.in, {.amount = s.p.opacity}).input(ID("foreground"), s.ctx.image).input(ID("background"), s.src).run(s.ctx);
        } else {
            s.ctx.image = s.src;
        }
        gel_(s.in).input(s.ctx.image).run(s.ctx);
    }

private:
    // Exactly 0 (NaN is not).
    static bool off(Params const& p) { return p.opacity == 0.0f; }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Mix> mix_;
    kit::Child<ops::Gel> gel_{"temperature", true};
};

kit::Registration<SoftFxOperator> const registration("Soft FX", caps::kEngines);

}  // namespace
}  // namespace fxx::op_softFx
