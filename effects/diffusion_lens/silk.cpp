// "silk", the Silk diffusion filter: fine detail smoothed (optionally only inside a matte pulled
// from the picture), then a colour correction ("cc.*"). The source is ready for the engine and
// premultiplied unless the host works in straight alpha. The chain is MatteSmoothing.h's.
#include "effects/diffusion_lens/MatteSmoothing.h"

namespace fxx::op_silk {
namespace {

class SilkOperator : public diffusion::MatteSmoothing<SilkOperator, ops::ColorCorrect> {
public:
    static constexpr char kName[] = "silk";
    static constexpr char kLastScope[] = "cc";
    static inline kit::Decl<Params> const kDecl{
        diffusion::ports<Params>(),
        diffusion::smoothingGroup(),
        kit::group("color", "Color Correct"),
        kit::children("last"),
        kit::endGroup(),
        diffusion::smoothingMatteGroup(),
    };

    static void initLast(kit::Child<ops::ColorCorrect>& cc, InitContext& ctx) { diffusion::showCorrection(cc, ctx); }
    static kit::ImagePtr source(Engine& engine, kit::ImagePtr const& image, OutputContext const& out) {
        kit::ImagePtr const ready = engine.ready(image);
        return out.straightAlpha() ? ready : engine.premultiply(ready);
    }
};

kit::Registration<SilkOperator> const registration("Silk", caps::kEngines);

}  // namespace
}  // namespace fxx::op_silk
