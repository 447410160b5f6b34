// "printerPoints": the f-stop exposure (ops/colour/FStop.h) with its sliders in printer points:
// 25 is neutral, each point a twelfth of a stop darker; the sliders run from −25 to 75.
#include "ops/colour/FStop.h"

namespace fxx::op_printerPoints {
namespace {

class PrinterPointsOperator : public color::FStopBase<PrinterPointsOperator> {
public:
    static constexpr char kName[] = "printerPoints";
    static constexpr color::SliderRange kRange{-25.0f, 75.0f, 25.0f};
    static constexpr float kScale = -1.0f / 12.0f;
    static inline kit::Decl<color::FStopParams> const kDecl = rows();
};

kit::Registration<PrinterPointsOperator> const registration("Printer Points", caps::kBlock | Cap::Tag30);

}  // namespace
}  // namespace fxx::op_printerPoints
