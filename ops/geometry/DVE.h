#pragma once
// The region routine of the 3-D layer transform ("dve", dve.cpp), which parents of a "dve" child
// call to learn what the child needs of its input before they make that input. Header-only:
// building blocks outside this folder (the keyer) use it without linking the warp effects.
//
// So far the transform is its move alone: the layer moved by "position" (x of the frame width, y of
// the frame height), resampled with the Catmull-Rom filter, which reads two pixels either side of a
// point between pixels.
#include <cmath>

#include "core/Matrix.h"
#include "framework/Kit.h"

namespace fxx::DVE {

// The filter's reach beyond the moved region.
inline constexpr int kFilterReach = 2;

// The move of the layer in pixels, from "position" as the input context gives it (a parent passes
// a context scoped to its child, "dve.position"); no frame, no move.
inline Point2D move(Operator::InputContext const& in, Operator::OutputContext const& out) {
    Point2D const p = kit::detail::readPoint(in.getParam(ID("position")));
    Point2D const m{p.x * float(out.size.width), p.y * float(out.size.height)};
    return std::isfinite(m.x) && std::isfinite(m.y) ? m : Point2D{0, 0};
}

// The input region that the output context's region needs: the region moved back (its bounding
// box in whole pixels) and grown by the filter's reach. `scaleLayout` says how the scale parameters
// are laid out (1: "scale" a pair, as "dve" has them); the move does not read them yet.
inline Box calcROI(Operator::InputContext const& in, Operator::OutputContext const& out, int scaleLayout) {
    (void)scaleLayout;
    if (out.roi.isEmpty() || out.roi.isInfinite()) return out.roi;
    Point2D const m = move(in, out);
    Matrix back;
    back.translate(Point4D{-m.x, -m.y, 0, 0});
    return (back * out.roi).grown(kFilterReach, kFilterReach);
}

}  // namespace fxx::DVE
