// "prismBlurTransition": "prismBlur" without the "Transformation" group, for the dissolve
// transitions that set its parameters (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"

namespace fxx::op_prismBlurTransition {
namespace {

class PrismBlurTransitionOperator : public smear::Common<PrismBlurTransitionOperator> {
public:
    static constexpr char kName[] = "prismBlurTransition";
    static constexpr int kMinSamples = 3;
    // The caller's domain is the picture: samples fold at its edges, in a tile as in the whole frame.
    static constexpr bool kFoldsAtFrame = true;
    static inline kit::Decl<smear::Params> const kDecl = smear::declaration(false, false);
};

kit::Registration<PrismBlurTransitionOperator> const registration("Prism Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_prismBlurTransition
