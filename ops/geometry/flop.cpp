// "flop": mirrors its input left to right about the centre of its domain (ops/geometry/Mirror.h).
#include "ops/geometry/Mirror.h"

namespace fxx::op_flop {
namespace {

class FlopOperator : public geometry::MirrorOperator<FlopOperator, geometry::Axis::Columns> {
public:
    static constexpr char kName[] = "flop";
    static constexpr char kKernel[] = "ostrel.flop";
};

kit::Registration<FlopOperator> const registration("Flop", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flop
