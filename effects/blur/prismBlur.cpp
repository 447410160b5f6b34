// "prismBlur": the Prism effect: the smear with each sample tinted along a ramp of three colours,
// at least three samples (effects/blur/SmearBlurCommon.h).
#include "effects/blur/SmearBlurCommon.h"
#include "effects/blur/prismBlur.h"

namespace fxx::op_prismBlur {
namespace {

using Params = ops::PrismBlur::Params;

class PrismBlurOperator : public smear::Common<PrismBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::PrismBlur::kName;
    static constexpr int kMinSamples = 3;
    static constexpr bool kFoldsAtFrame = false;
    // A tinted zoom's count follows each cell's own walk (SmearBlurCommon.cpp, render).
    static constexpr bool kCells = true;
    static inline kit::Decl<Params> const kDecl = smear::declaration<Params>(false, true);
};

kit::Registration<PrismBlurOperator> const registration("Prism Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_prismBlur
