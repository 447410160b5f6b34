/*
 * Converts a normalised point parameter into a handle on screen and turns pointer drags back into
 * parameter values. Drawing and hit testing both read the parameter through getPoint, scale it to
 * an image pixel and project that, so they agree on where the handle sits. A drag runs the other
 * way: beginMove has to come first, because move adds its offset to the value stored there.
 */
#include "ui/PointController.h"

#include <cstdio>

namespace fxx {

Point2D controllerPoint(Value const& value) {
    switch (value.type()) {
    case Value::kType_Point: return value.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: {
        float const v = value.toFloat();
        return Point2D{v, v};
    }
    default: return Point2D{0, 0};
    }
}

float controllerFloat(Value const& value) { return value.toFloat(); }

Point2D imagePixelOf(Overlay::OverlayContext const& ctx, Point2D p) {
    // The half moves the origin from the image centre to its corner: on a 200 x 100 image (0, 0)
    // becomes pixel (100, 50).
    return Point2D{(p.x + 0.5f) * float(ctx.width), (p.y + 0.5f) * float(ctx.height)};
}

Point2D normalisedOf(Overlay::OverlayContext const& ctx, Point2D p) {
    // Undoes imagePixelOf, so pixel (150, 50) of a 200 x 100 image gives (0.25, 0); width and
    // height must not be zero.
    return Point2D{p.x / float(ctx.width) - 0.5f, p.y / float(ctx.height) - 0.5f};
}

std::shared_ptr<PointController> PointController::create(ID const& id) { return std::make_shared<PointController>(id); }

Point2D PointController::getPoint(UiDefinition::UpdateContext const& values) const {
    return controllerPoint(get(values, id));
}

void PointController::setPoint(UiDefinition::ChangeContext const& values, Point2D point) {
    set(values, id, Value(point));
}

void PointController::draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
                           UiDefinition::UpdateContext const& values, bool active) const {
    // P stays in image pixels because the label prints it; only Q is in drawing space.
    Point2D const P = imagePixelOf(ctx, getPoint(values));
    Point2D const Q = Overlay::project(ctx, P);
    canvas.setColor(canvas.getColor(Overlay::DrawContext::Red, active));
    Overlay::drawControl(ctx, canvas, Overlay::PointControl, Q, Overlay::NoHandle);
    if (active && enabled) {
        char text[256];
        // snprintf cuts a long label to 255 characters and a terminator, so it cannot overrun the
        // buffer.
        std::snprintf(text, sizeof text, "%s: (%0.1f, %0.1f)", values.getLabelAsString(id).c_str(), double(P.x),
                      double(P.y));
        canvas.setColor(canvas.getColor(Overlay::DrawContext::White, false));
        canvas.drawText(Point2D{Q.x + 15, Q.y + 5}, text, 0, 1.5f);
    }
}

bool PointController::hit(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                          Overlay::MouseEvent const& event) {
    Point2D const Q = Overlay::project(ctx, imagePixelOf(ctx, getPoint(values)));
    // Hit within the small radius although the crosshair is drawn larger.
    return Overlay::hit(ctx, event.position, Q, Overlay::SmallPointControl);
}

bool PointController::beginMove(Overlay::OverlayContext const&, UiDefinition::ChangeContext const& values,
                                Overlay::MouseEvent const& event) {
    downPos_ = event.position;
    pos_ = getPoint(values);
    return true;
}

void PointController::move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                           Overlay::MouseEvent const& event) {
    Point2D const down = normalisedOf(ctx, Overlay::unproject(ctx, downPos_));
    Point2D const now = normalisedOf(ctx, Overlay::unproject(ctx, event.position));
    // Measured from the press rather than from the last event, so rounding does not build up. With
    // a width of 200, a start of 0.05 and a drag from pixel 120 to 140, x becomes 0.15; nothing
    // clamps it to the image.
    setPoint(values, Point2D{pos_.x + (now.x - down.x), pos_.y + (now.y - down.y)});
}

}  // namespace fxx
