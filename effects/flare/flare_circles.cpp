// "flare_circles": a row of soft circles along the flare's axis, the polygon row "flare_polygons"
// with "sides" hidden at 360 and the angle starting at 0 (flare::Circle).
#include "effects/flare/FlareCircle.h"
#include "effects/flare/flare_polygons.h"

namespace fxx::op_flare_circles {
namespace {

class FlareCircleSpreadOperator : public flare::Circle<FlareCircleSpreadOperator, ops::FlarePolygons> {
public:
    static constexpr char kName[] = "flare_circles";
    static constexpr bool kAngleZero = true;
    static constexpr bool kPivot = true;
};

kit::Registration<FlareCircleSpreadOperator> const registration("Circles", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_circles
