#pragma once
// The on-screen handle of a 2D point parameter, and the reading rules the concrete controllers
// share. A point parameter p (centred on the image) is drawn at the projection of the image pixel
// P = ((p.x + 0.5) x width, (p.y + 0.5) x height) as a crosshair in Red, lit while active; it is
// hit within 8s of its centre. A drag is relative: the point moves by the pointer's offset from
// the press, in image pixels divided by the image size, so grabbing it off centre makes no jump.
#include <memory>

#include "ui/ControllerOverlay.h"

namespace fxx {

// A parameter value as a point: a point gives itself, a number v gives (v, v), anything else
// (0, 0).
Point2D controllerPoint(Value const& value);
// A parameter value as a number: floats, doubles, integers and booleans give their number,
// anything else 0.
float controllerFloat(Value const& value);
// The image pixel of a normalised point, and back.
Point2D imagePixelOf(Overlay::OverlayContext const& ctx, Point2D normalised);
Point2D normalisedOf(Overlay::OverlayContext const& ctx, Point2D imagePixel);

class PointController : public ControllerOverlay::Controller {
public:
    explicit PointController(ID const& id) : Controller(id) {}
    static std::shared_ptr<PointController> create(ID const& id);

    void draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
              UiDefinition::UpdateContext const& values, bool active) const override;
    bool hit(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
             Overlay::MouseEvent const& event) override;
    bool beginMove(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                   Overlay::MouseEvent const& event) override;
    void move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
              Overlay::MouseEvent const& event) override;

    virtual Point2D getPoint(UiDefinition::UpdateContext const& values) const;
    virtual void setPoint(UiDefinition::ChangeContext const& values, Point2D point);

private:
    // The press of the running drag, kept per controller so that controllers never see each
    // other's drags.
    Point2D downPos_;  // drawing space
    Point2D pos_;      // the parameter at the press, normalised
};

}  // namespace fxx
