// "prismBlurTransition": "prismBlur" without the "Transformation" group, for the dissolve
// transitions that set its parameters (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"
#include "effects/blur/prismBlurTransition.h"

namespace fxx::op_prismBlurTransition {
namespace {

using Params = ops::PrismBlurTransition::Params;

class PrismBlurTransitionOperator : public smear::Common<PrismBlurTransitionOperator, Params> {
public:
    static constexpr auto& kName = ops::PrismBlurTransition::kName;
    static constexpr int kMinSamples = 3;
    // The caller's domain is the picture: samples fold at its edges, in a tile as in the whole frame.
    static constexpr bool kFoldsAtFrame = true;
    // One count a frame: under cells of their own walks the transitions' zooms about the middle
    // (the Mosaic Dissolve's 150 % to 175 %) came out farther from their many-sample reference.
    static constexpr bool kCells = false;
    static inline kit::Decl<Params> const kDecl = smear::declaration<Params>(false, false);
};

kit::Registration<PrismBlurTransitionOperator> const registration("Prism Blur",
                                                                  caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_prismBlurTransition
