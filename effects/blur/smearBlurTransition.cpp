// "smearBlurTransition": "smearBlur" without the "Transformation" group (its transform parameters
// declared ungrouped), for the dissolve transitions that set them (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"
#include "effects/blur/smearBlurTransition.h"

namespace fxx::op_smearBlurTransition {
namespace {

using Params = ops::SmearBlurTransition::Params;

class SmearBlurTransitionOperator : public smear::Common<SmearBlurTransitionOperator, Params> {
public:
    static constexpr auto& kName = ops::SmearBlurTransition::kName;
    static constexpr int kMinSamples = 1;
    // The caller's domain is the picture: samples fold at its edges, in a tile as in the whole frame.
    static constexpr bool kFoldsAtFrame = true;
    static constexpr bool kCells = false;
    static inline kit::Decl<Params> const kDecl = smear::declaration<Params>(true, false);
};

kit::Registration<SmearBlurTransitionOperator> const registration("Smear Blur",
                                                                  caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_smearBlurTransition
