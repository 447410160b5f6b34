/*
 * Draws, hits and drags an ellipse whose size comes from one parameter and whose centre comes from
 * another. Drawing goes forward from the values to drawing space, while hit and move unproject the
 * pointer and undo the aspect squeeze, so that the ring can be measured as a circle in image
 * pixels. beginMove has to run before move, which measures from the centre stored there.
 */
#include "ui/RadiusController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/PointController.h"

namespace fxx {

std::shared_ptr<RadiusController> RadiusController::create(ID const& id, ID const& centerID) {
    return std::make_shared<RadiusController>(id, centerID);
}

RadiusController& RadiusController::setRange(float minimum, float maximum) {
    // The limits are fractions while the parameter is percent: setRange(0, 2) lets a drag write 0
    // to 200.
    minimum_ = minimum;
    maximum_ = maximum;
    return *this;
}

RadiusController& RadiusController::setCenterID(ID const& id) {
    centerID_ = id;
    return *this;
}

RadiusController& RadiusController::setAspectID(ID const& id) {
    aspectID_ = id;
    return *this;
}

void RadiusController::getRange(UiDefinition::UpdateContext const&, float& minimum, float& maximum) const {
    minimum = minimum_;
    maximum = maximum_;
}

float RadiusController::aspect(UiDefinition::UpdateContext const& values) const {
    // Without an aspect parameter the ring is round (an unbound aspect would otherwise read 0 and
    // collapse the ring to a line).
    if (aspectID_.empty()) return 100;
    Value const v = get(values, aspectID_);
    // A bound parameter that returns an empty value also gives 100, but a stored 0 is passed on as
    // 0.
    return v.empty() ? 100.0f : controllerFloat(v);
}

void RadiusController::draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
                            UiDefinition::UpdateContext const& values, bool active) const {
    float const W = float(ctx.width), H = float(ctx.height);
    float const half = std::min(W, H) * 0.5f;
    Point2D const K = Overlay::project(ctx, imagePixelOf(ctx, controllerPoint(get(values, centerID_))));
    float const a = aspect(values);
    float const r = controllerFloat(get(values, id));
    // Subtracting the projected origin cancels any shift in the projection and leaves the
    // reference radius as a length in drawing space.
    Point2D const far = Overlay::project(ctx, Point2D{half, half});
    Point2D const origin = Overlay::project(ctx, Point2D{0, 0});
    // With a projected reference radius of 100, r 40, an aspect of 50 and square pixels, rx is 20
    // and ry is 40.
    float const rx = (far.x - origin.x) * (r / 100) * (a / 100) * ctx.pixelAspect;
    float const ry = (far.y - origin.y) * (r / 100);
    canvas.setColor(canvas.getColor(Overlay::DrawContext::RedFrame, active));
    // The second entry holds the two radii, not a position.
    Point2D const points[2] = {K, {rx, ry}};
    canvas.drawPrimitive(Overlay::DrawContext::Ellipse, points, 2, Overlay::DrawContext::Outline, nullptr);
    if (active && enabled) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: %0.2f", values.getLabelAsString(id).c_str(),
                      double(controllerFloat(values.getParam(id, kCurrentTime))));
        canvas.setColor(canvas.getColor(Overlay::DrawContext::White, false));
        canvas.drawText(Point2D{textPos_.x + 15, textPos_.y + 5}, text, 0, 1.5f);
    }
}

bool RadiusController::hit(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                           Overlay::MouseEvent const& event) {
    // Stored before the test, so a miss updates the label position too.
    textPos_ = event.position;
    float const W = float(ctx.width), H = float(ctx.height);
    float const half = std::min(W, H) * 0.5f;
    Point2D const Pk = imagePixelOf(ctx, controllerPoint(values.getParam(centerID_, kCurrentTime)));
    float const a = aspect(values);
    float const r = controllerFloat(get(values, id));
    Point2D const m = Overlay::unproject(ctx, event.position);
    // Dividing by the aspect widens the ellipse back to a circle: at an aspect of 50, a pointer 20
    // pixels to the side counts as 40.
    float const dx = (m.x - Pk.x) / (a / 100), dy = m.y - Pk.y;
    float const d = std::sqrt(dx * dx + dy * dy);
    float const rho = half * r / 100;
    // The difference of two unprojected points turns a length in drawing space into image pixels.
    float const tolerance = Overlay::unproject(ctx, Point2D{Overlay::controlSize(ctx, Overlay::PointControl), 0}).x -
                            Overlay::unproject(ctx, Point2D{0, 0}).x;
    // The absolute difference accepts both sides of the ring: with rho 20 and a tolerance of 3,
    // distances from 17 to 23 hit. A NaN distance compares false and misses.
    return tolerance >= std::fabs(d - rho);
}

bool RadiusController::beginMove(Overlay::OverlayContext const&, UiDefinition::ChangeContext const& values,
                                 Overlay::MouseEvent const& event) {
    textPos_ = event.position;
    pos_ = controllerPoint(get(values, centerID_));
    return true;
}

void RadiusController::move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                            Overlay::MouseEvent const& event) {
    textPos_ = event.position;
    float const W = float(ctx.width), H = float(ctx.height);
    float const half = std::min(W, H) * 0.5f;
    Point2D const m = Overlay::unproject(ctx, event.position);
    float const a = aspect(values);
    float const dx = (m.x - W * (pos_.x + 0.5f)) / (a / 100);
    float const dy = m.y - H * (pos_.y + 0.5f);
    // With half at 50, a pointer 60 pixels from the centre gives 1.2, which the default range cuts
    // to 1 and which is then written as 100.
    float ratio = std::sqrt(dx * dx + dy * dy) / half;
    float minimum = 0, maximum = 0;
    // Asked again on each move through the virtual call, so limits computed by a derived class may
    // change during a drag.
    getRange(values, minimum, maximum);
    // NaN (a zero aspect with the pointer on the centre line) counts as below the range.
    if (!(ratio >= minimum)) {
        ratio = minimum;
    } else {
        // An infinite ratio, from a zero aspect with the pointer off the centre line, ends at the
        // maximum here.
        ratio = std::min(ratio, maximum);
    }
    set(values, id, Value(ratio * 100));
}

}  // namespace fxx
