// "fstop": exposure in stops, sliders from −5 to 5 with 0 neutral, one stop per unit; the family
// is told in FStop.h.
#include "ops/colour/FStop.h"

namespace fxx::op_fstop {
namespace {

class FStopOperator : public color::FStopBase<FStopOperator> {
public:
    static constexpr char kName[] = "fstop";
    static constexpr color::SliderRange kRange{-5.0f, 5.0f, 0.0f};
    static constexpr float kScale = 1.0f;
    static inline kit::Decl<color::FStopParams> const kDecl = rows();
};

kit::Registration<FStopOperator> const registration("F-Stop", caps::kBlock | Cap::Tag30);

}  // namespace
}  // namespace fxx::op_fstop
