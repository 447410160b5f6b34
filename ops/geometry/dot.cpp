// "dot": the input darkened inside a disc (diameter a third of the frame height at scale 100),
// or the disc's matte; the family is told in ShapeOperator.h.
#include "ops/geometry/ShapeOperator.h"

namespace fxx::op_dot {
namespace {

class DotOperator : public geometry::ShapeOperator<DotOperator> {
public:
    static constexpr char kName[] = "dot";
    static inline kit::Decl<geometry::ShapeParams> const kDecl{geometry::shapeRows("dot", "Dot")};

    // A circle of radius 0.5 as four cubic quarters (control offset 0.2761).
    template <class Map>
    static void outline(ShapeGenerator::Path& path, Map const& map) {
        constexpr float c = 0.2761f;
        path.moveTo(map(Point2D{0, -0.5f}));
        path.curveTo(map(Point2D{c, -0.5f}), map(Point2D{0.5f, -c}), map(Point2D{0.5f, 0}));
        path.curveTo(map(Point2D{0.5f, c}), map(Point2D{c, 0.5f}), map(Point2D{0, 0.5f}));
        path.curveTo(map(Point2D{-c, 0.5f}), map(Point2D{-0.5f, c}), map(Point2D{-0.5f, 0}));
        path.curveTo(map(Point2D{-0.5f, -c}), map(Point2D{-c, -0.5f}), map(Point2D{0, -0.5f}));
        path.close();
    }
};

kit::Registration<DotOperator> const registration("Dot", caps::kEngines);

}  // namespace
}  // namespace fxx::op_dot
