// "flag": the input darkened inside a rectangle (half the frame height wide and a third high at
// scale 100), or the rectangle's matte; the family is told in ShapeOperator.h.
#include "ops/geometry/ShapeOperator.h"

namespace fxx::op_flag {
namespace {

class FlagOperator : public geometry::ShapeOperator<FlagOperator> {
public:
    static constexpr char kName[] = "flag";
    static inline kit::Decl<geometry::ShapeParams> const kDecl{geometry::shapeRows("flag", "Flag")};

    template <class Map>
    static void outline(ShapeGenerator::Path& path, Map const& map) {
        path.moveTo(map(Point2D{-0.75f, -0.5f}));
        path.lineTo(map(Point2D{0.75f, -0.5f}));
        path.lineTo(map(Point2D{0.75f, 0.5f}));
        path.lineTo(map(Point2D{-0.75f, 0.5f}));
        path.close();
    }
};

kit::Registration<FlagOperator> const registration("Flag", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flag
