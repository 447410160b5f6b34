// "smearBlur": the Smear Blur effect, and the child through which "radialBlur" renders: the input
// smeared along a path of transforms and laid over itself (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"
#include "effects/blur/smearBlur.h"

namespace fxx::op_smearBlur {
namespace {

using Params = ops::SmearBlur::Params;

class SmearBlurOperator : public smear::Common<SmearBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::SmearBlur::kName;
    static constexpr int kMinSamples = 1;
    static constexpr bool kFoldsAtFrame = false;
    static constexpr bool kCells = false;
    static inline kit::Decl<Params> const kDecl = smear::declaration<Params>(true, true);
};

kit::Registration<SmearBlurOperator> const registration("Smear Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_smearBlur
