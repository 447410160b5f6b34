#pragma once
// "dve", the layer transform (ops/geometry/dve.cpp), as its parents set it: its public header lives
// with the geometry blocks, which create it as a child.
#include <cstdint>
#include <optional>

#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct Dve {
    static constexpr char kName[] = "dve";
    // The resampling filters, in the "filter" menu's order.
    enum class Filter { Bilinear, Triangle, Quadratic, Cubic, CatmullRom, Gaussian, Mitchell, Sinc };
    // Catmull-Rom's position in the filter list, for parents that hand a position on ("textureDve").
    static constexpr std::int32_t kCatmullRom = std::int32_t(Filter::CatmullRom);
    // The corner pins at rest, in frame units about the centre.
    static constexpr Point2D kDefaultPins[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    // "transform.order", a value no user sees: the layer turns about its anchor and then moves (as
    // when nothing sets it), or moves first and turns about the frame's centre.
    enum class Order : std::int32_t { TurnThenMove, MoveThenTurn };
    struct Params {
        float top = 0, bottom = 0, left = 0, right = 0;
        Point2D cp[4] = {kDefaultPins[0], kDefaultPins[1], kDefaultPins[2], kDefaultPins[3]};
        Point2D position{};
        float positionZ = 0;
        Point2D scale{100, 100};
        float tumble = 0, spin = 0, rotate = 0;
        Point2D shear{}, anchor{};
        float anchorZ = 0;
        Filter filter = Filter::CatmullRom;
        EdgeMode edgeMode = EdgeMode::Transparent;
        // "dveV2"'s scale, one percentage ("scale") times a pair ("scaleXY"); "dve" reads `scale`.
        float uniformScale = 100;
        Point2D scaleXY{100, 100};
        // Rows a parent sets only where it means to; empty, a pass leaves them to the user or the
        // fixed value. The camera, which the transform reads as placed only where it is given (its
        // distance's default also differs between the two transforms: 200 and 100), and the order.
        std::optional<Point2D> cameraPos{};  // "cameraPos": off the frame's centre, frame units
        std::optional<float> cameraZ{};      // "cameraZ": percent of the frame's width
        std::optional<Order> order{};        // "transform.order"
    };
};

// "dveV2", the same transform with its scale one percentage times a pair (uniformScale, scaleXY)
// and its camera nearer; it reads the same Params.
struct DveV2 {
    static constexpr char kName[] = "dveV2";
    using Params = Dve::Params;
};

}  // namespace fxx::ops
