// "diffusionFx", Diffusion FX (an operator without an effect of its own): fine detail smoothed
// (optionally only inside a matte pulled from the picture), then a gel ("temperature.*", white at
// opacity 0 by default, so a fresh one gives the smoothed picture). The source is the input as it
// comes. The chain is MatteSmoothing.h's.
#include "effects/diffusion_lens/MatteSmoothing.h"
#include "ops/colour/gel.h"

namespace fxx::op_diffusionFx {
namespace {

class DiffusionFxOperator : public diffusion::MatteSmoothing<DiffusionFxOperator, ops::Gel> {
public:
    static constexpr char kName[] = "diffusionFx";
    static constexpr char kLastScope[] = "temperature";
    static inline kit::Decl<Params> const kDecl{
        diffusion::ports<Params>(),
        diffusion::smoothingGroup(),
        kit::group("temperature", "Temperature"),
        kit::children("last"),
        kit::endGroup(),
        diffusion::smoothingMatteGroup(),
    };

    static void initLast(kit::Child<ops::Gel>& gel, InitContext& ctx) {
        gel.adapter().params().defaults(kit::Typed<ops::Gel>::defaults({.color = {1, 1, 1, 1}, .opacity = 0}));
        gel.init(ctx);
    }
    static kit::ImagePtr source(Engine&, kit::ImagePtr const& image, OutputContext const&) { return image; }
};

kit::Registration<DiffusionFxOperator> const registration("Diffusion FX", caps::kEngines);

}  // namespace
}  // namespace fxx::op_diffusionFx
