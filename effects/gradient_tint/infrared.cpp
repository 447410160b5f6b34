// "infrared" (the effect "Infrared"): black-and-white infrared film. With S the source (premultiplied
// unless the host works in straight alpha):
//
//   output = BlackAndWhite(Glow(ColorCorrect(S), matte = Selection(S)))
//
// The selection ("matte.position", "matte.range", "matte.blur") reads the ungraded source; the
// colour correction shows its "brightness", "contrast" and "gamma" under "cc."; the glow its
// "blendMode", "brightness" and "blur" (50 here) in the "Mist" group; the black-and-white child its
// "filter", shown as "Black and White" and "Red" by default. "matte" is the selection alone.
//
// Regions and engines: the children's; the prologue is the highlight looks' (LookChildren.h).
#include "effects/gradient_tint/LookChildren.h"
#include "framework/Kit.h"

namespace fxx::op_infrared {
namespace {

class InfraredOperator : public looks::HighlightLook<InfraredOperator> {
public:
    static constexpr char kName[] = "infrared";
    static constexpr char kGlowGroup[] = "mist";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Premultiplied;
    static inline kit::Decl<looks::NoParams> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::children("bw"),
        kit::group("mist", "Mist"),
        kit::children("mist"),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),
        kit::endGroup(),
    };

    // The glow lights the request: it reads around it of the graded picture and of the matte.
    looks::Regions regions(InputContext const& in, OutputContext const& out, Box const& roi) const {
        return glowReads(in, out, roi);
    }

    void chain(InputContext const& in, EvalContext& ctx, kit::ImagePtr const& source, kit::ImagePtr const& matte,
               looks::Regions const& r) const {
        kit::ImagePtr const graded = colorCorrect_(in).input(source).render(ctx, r.picture);
        glow_(in).input(graded).input(kMatte, matte).run(ctx);
        kit::ImagePtr const glowing = ctx.image;
        blackAndWhite_(in).input(glowing).run(ctx);
    }
};

kit::Registration<InfraredOperator> const registration("Infrared", caps::kEngines);

}  // namespace
}  // namespace fxx::op_infrared
