// "flip": mirrors its input top to bottom about the centre of its domain (ops/geometry/Mirror.h).
#include "ops/geometry/Mirror.h"

namespace fxx::op_flip {
namespace {

class FlipOperator : public geometry::MirrorOperator<FlipOperator, geometry::Axis::Rows> {
public:
    static constexpr char kName[] = "flip";
    static constexpr char kKernel[] = "ostrel.flip";
};

kit::Registration<FlipOperator> const registration("Flip", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flip
