// "smearBlurTransition": "smearBlur" without the "Transformation" group (its transform parameters
// declared ungrouped), for the dissolve transitions that set them (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"

namespace fxx::op_smearBlurTransition {
namespace {

class SmearBlurTransitionOperator : public smear::Common<SmearBlurTransitionOperator> {
public:
    static constexpr char kName[] = "smearBlurTransition";
    static constexpr int kMinSamples = 1;
    // The caller's domain is the picture: samples fold at its edges, in a tile as in the whole frame.
    static constexpr bool kFoldsAtFrame = true;
    static inline kit::Decl<smear::Params> const kDecl = smear::declaration(true, false);
};

kit::Registration<SmearBlurTransitionOperator> const registration("Smear Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_smearBlurTransition
