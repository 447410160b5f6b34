// "nightVision" (the effect "Night Vision"): an image intensifier. With S the source and
// M = Selection(S) the highlight matte ("matte.position", "matte.range", "matte.blur"):
//
//   output = Grain_mono(Tint(Glow(ColorCorrect(BlackAndWhite(S)), matte = M)))
//
// The black-and-white child shows its "filter" as "Black and White" ("Red" by default); the
// correction its "brightness", "contrast" and "gamma" under "cc."; the glow its "blendMode",
// "brightness" and "blur" (50 here) in the "Glow" group; the tint its "color" (green) and
// "opacity" (70) under "tint.", in its mode "Normal"; the grain its "size", "amount.red" (shown as
// "Amount", 35) and "softness" under "grain.", always monochrome. "matte" is M alone.
//
// Regions and engines: the children's; the prologue is the highlight looks' (LookChildren.h).
#include "effects/filmlook/grain.h"
#include "effects/gradient_tint/LookChildren.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "ops/colour/tint.h"

namespace fxx::op_nightVision {
namespace {

ID const kTint("tint");

class NightVisionOperator : public looks::HighlightLook<NightVisionOperator> {
public:
    static constexpr char kName[] = "nightVision";
    static constexpr char kGlowGroup[] = "glow";
    static inline kit::Decl<looks::NoParams> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::children("bw"),
        kit::group("tint", "Tint"),
        kit::children("tint"),
        kit::endGroup(),
        kit::group("glow", "Glow"),
        kit::children("glow"),
        kit::endGroup(),
        kit::group("grain", "Grain"),
        kit::children("grain"),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),
        kit::endGroup(),
    };

    void initOwn(InitContext& ctx, ID const& place) {
        if (place == kTint) {
            tint_.adapter().params(
                kit::Typed<ops::Tint>::defaults({.color = Pixel{0.0f, 1.0f, 0.0f, 1.0f}, .opacity = 70.0f}));
            if (!tint_.init(ctx)) fail("the building block \"tint\" is not registered");
        } else if (place == ID("grain")) {
            OpAdapter& grain = grain_.adapter();
            using Grain = ops::Grain::Params;
            grain.params(grain_.ids(&Grain::size, &Grain::red, &Grain::softness));
            grain.param(grain_.id(&Grain::red),
                        ParamDef(35.0, 0.0, 100.0).setLabel("Amount").setHint("percent strength of the grain"));
            grain_.init(ctx);
        }
    }

    void prepareOwn(InputContext const& in, OutputContext const& out) const {
        tint_(in).prepareCopyOp(kit::kOutputId, out);
        grain_(in, kMono).prepareCopyOp(kit::kOutputId, out);
    }

    // The glow lights what the grain softens around the request.
    looks::Regions regions(InputContext const& in, OutputContext const& out, Box const& roi) const {
        return glowReads(in, out, grain_(in, kMono).reads(out, roi).unite(roi));
    }

    void chain(InputContext const& in, EvalContext& ctx, kit::ImagePtr const& source, kit::ImagePtr const& matte,
               looks::Regions const& r) const {
        kit::ImagePtr const grey = blackAndWhite_(in).input(source).render(ctx, r.picture);
        kit::ImagePtr const graded = colorCorrect_(in).input(grey).render(ctx, r.picture);
        kit::ImagePtr const glowing = glow_(in).input(graded).input(kMatte, matte).render(ctx, r.lit);
        kit::ImagePtr const tinted = tint_(in).input(glowing).render(ctx, r.lit);
        grain_(in, kMono).input(tinted).run(ctx);
    }

private:
    static constexpr ops::Grain::Params kMono{.mono = true};

    kit::Child<ops::Tint> tint_{"tint", true};     // "color" and "opacity" shown under "tint."
    kit::Child<ops::Grain> grain_{"grain", true};  // "size", "amount.red", "softness" shown under "grain."
};

kit::Registration<NightVisionOperator> const registration("Night Vision", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_nightVision
