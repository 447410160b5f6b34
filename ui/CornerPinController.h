#pragma once
// Four corner points ("ul", "ur", "lr", "ll", relative to the container's prefix) joined into a
// quadrilateral, and the perspective matrix they define. Each corner drags on its own; with bit 0
// of the modifier word held, the whole quadrilateral moves by the pointer's offset, keeping its
// shape. Nothing keeps the quadrilateral convex.
#include <array>
#include <memory>

#include "ui/ControllerOverlay.h"
#include "ui/PointController.h"

namespace fxx {

class CornerPinController : public GroupController {
public:
    enum Corner : int { UpperLeft = 0, UpperRight = 1, LowerRight = 2, LowerLeft = 3 };

    CornerPinController();

    // Corner indexes run 0 to 3 (ul, ur, lr, ll); others are clamped into that range.
    Point2D getPoint(int corner, UiDefinition::UpdateContext const& values) const;
    void setPoint(int corner, UiDefinition::ChangeContext const& values, Point2D point);
    std::shared_ptr<PointController> pointController(int corner) const;

    // Maps the centred unit square ((-0.5, -0.5) is the upper left corner) onto the pinned
    // quadrilateral in image pixels, as a projective matrix in the row-vector convention of
    // fxx::Matrix.
    virtual Matrix getMatrix(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;

    // The quadrilateral in Gold at half opacity, then the corners (the active one lit).
    void draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
              UiDefinition::UpdateContext const& values, bool active) const override;
    bool beginMove(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                   Overlay::MouseEvent const& event) override;
    void move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
              Overlay::MouseEvent const& event) override;

private:
    std::array<std::shared_ptr<PointController>, 4> corners_;
    // The press of the running drag, per controller. Captured at every press that starts a drag,
    // so pressing the modifier in the middle of a drag moves the whole pin from where the drag
    // started.
    Point2D downPos_;
    std::array<Point2D, 4> points_{};
};

}  // namespace fxx
