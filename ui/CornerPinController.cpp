#include "ui/CornerPinController.h"

#include <algorithm>

namespace fxx {

namespace {
int cornerIndex(int corner) { return std::clamp(corner, 0, 3); }
}  // namespace

CornerPinController::CornerPinController() : GroupController(ID()) {
    static char const* const kNames[4] = {"ul", "ur", "lr", "ll"};
    for (int k = 0; k < 4; ++k) {
        corners_[k] = PointController::create(ID(kNames[k]));
        addController(corners_[k]);
    }
}

Point2D CornerPinController::getPoint(int corner, UiDefinition::UpdateContext const& values) const {
    return corners_[cornerIndex(corner)]->getPoint(values);
}

void CornerPinController::setPoint(int corner, UiDefinition::ChangeContext const& values, Point2D point) {
    corners_[cornerIndex(corner)]->setPoint(values, point);
}

std::shared_ptr<PointController> CornerPinController::pointController(int corner) const {
    return corners_[cornerIndex(corner)];
}

Matrix CornerPinController::getMatrix(Overlay::OverlayContext const& ctx,
                                      UiDefinition::UpdateContext const& values) const {
    Point2D const square[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    Point2D pinned[4];
    for (int k = 0; k < 4; ++k) pinned[k] = imagePixelOf(ctx, getPoint(k, values));
    return Matrix::warpMatrix(square, pinned);
}

void CornerPinController::draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
                               UiDefinition::UpdateContext const& values, bool active) const {
    Point2D quad[4];
    for (int k = 0; k < 4; ++k) quad[k] = imagePixelOf(ctx, getPoint(k, values));
    Pixel color = canvas.getColor(Overlay::DrawContext::Gold, false);
    color.a = 0.5f;
    canvas.setColor(color);
    canvas.drawPrimitive(Overlay::DrawContext::Polygon, quad, 4, Overlay::DrawContext::Outline, &ctx.matrix);
    GroupController::draw(ctx, canvas, values, active);
}

bool CornerPinController::beginMove(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                    Overlay::MouseEvent const& event) {
    bool const started = GroupController::beginMove(ctx, values, event);
    if (started) {
        downPos_ = event.position;
        for (int k = 0; k < 4; ++k) points_[k] = getPoint(k, values);
    }
    return started;
}

void CornerPinController::move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                               Overlay::MouseEvent const& event) {
    if (!(event.modifiers & Overlay::kModifierMoveAll)) {
        GroupController::move(ctx, values, event);
        return;
    }
    Point2D const down = normalisedOf(ctx, Overlay::unproject(ctx, downPos_));
    Point2D const now = normalisedOf(ctx, Overlay::unproject(ctx, event.position));
    float const dx = now.x - down.x, dy = now.y - down.y;
    for (int k = 0; k < 4; ++k) corners_[k]->setPoint(values, Point2D{points_[k].x + dx, points_[k].y + dy});
}

}  // namespace fxx
