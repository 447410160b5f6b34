// "smearBlur": the Smear Blur effect, and the child through which "radialBlur" renders: the input
// smeared along a path of transforms and laid over itself (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"

namespace fxx::op_smearBlur {
namespace {

class SmearBlurOperator : public smear::Common<SmearBlurOperator> {
public:
    static constexpr char kName[] = "smearBlur";
    static constexpr int kMinSamples = 1;
    static constexpr bool kFoldsAtFrame = false;
    static inline kit::Decl<smear::Params> const kDecl = smear::declaration(true, true);
};

kit::Registration<SmearBlurOperator> const registration("Smear Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_smearBlur
