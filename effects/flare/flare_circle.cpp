// "flare_circle": a soft circle (an ellipse when "aspect" is not 1), the polygon element
// "flare_polygon" with "sides" hidden at 360 (flare::Circle).
#include "effects/flare/FlareCircle.h"
#include "effects/flare/flare_polygon.h"

namespace fxx::op_flare_circle {
namespace {

class FlareCircleOperator : public flare::Circle<FlareCircleOperator, ops::FlarePolygon> {
public:
    static constexpr char kName[] = "flare_circle";
    static constexpr bool kAngleZero = false;
    static constexpr bool kPivot = false;
};

kit::Registration<FlareCircleOperator> const registration("Circle", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flare_circle
