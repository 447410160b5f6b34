// "prismBlur": the Prism effect: the smear with each sample tinted along a ramp of three colours,
// at least three samples (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"

namespace fxx::op_prismBlur {
namespace {

class PrismBlurOperator : public smear::Common<PrismBlurOperator> {
public:
    static constexpr char kName[] = "prismBlur";
    static constexpr int kMinSamples = 3;
    static constexpr bool kFoldsAtFrame = false;
    static inline kit::Decl<smear::Params> const kDecl = smear::declaration(false, true);
};

kit::Registration<PrismBlurOperator> const registration("Prism Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_prismBlur
