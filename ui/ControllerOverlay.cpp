/*
 * Shares one overlay's drawing and input out among child controllers and child overlays, and lets
 * a group of controllers stand in as a single one. Hovering picks the target: the first enabled
 * controller that reports a hit, else the first overlay that takes the hover. The press, drag and
 * release that follow go to that stored target without another hit test, so a hover has to come
 * first. Key events ignore the target and are offered to the children in turn until one takes
 * them. Parameters reach the children through a context scoped once by the outer overlay's prefix;
 * a group hands it on unchanged.
 */
#include "ui/ControllerOverlay.h"

#include <algorithm>

namespace fxx {

using Scoped = UiDefinition::ScopedContextDelegate;

ControllerOverlay::ControllerOverlay(ID const& prefix) : prefix_(prefix) {}

ControllerOverlay::~ControllerOverlay() {
    // The active pointers share ownership with the lists, so they are dropped first; the
    // controllers then go from the last added to the first, and the overlays after them.
    activeController_.reset();
    activeOverlay_.reset();
    while (!controllers_.empty()) controllers_.pop_back();
    overlays_.clear();
}

std::shared_ptr<ControllerOverlay> ControllerOverlay::create() { return std::make_shared<ControllerOverlay>(ID()); }

// The order of adding is the order of asking: on a hit or a key the earlier controller wins. The
// pointer must not be null, since the loops read its enabled flag unchecked.
std::shared_ptr<ControllerOverlay::Controller> ControllerOverlay::addController(std::shared_ptr<Controller> controller) {
    controllers_.push_back(controller);
    return controller;
}

std::shared_ptr<Overlay> ControllerOverlay::addOverlay(std::shared_ptr<Overlay> overlay) {
    overlays_.push_back(overlay);
    return overlay;
}

// A controller that is not in the list is ignored, and of one added twice only the first entry
// goes. Erasing can invalidate the iterator of a running loop over controllers_, so don't call
// this from inside one.
void ControllerOverlay::removeController(std::shared_ptr<Controller> const& controller) {
    auto it = std::find(controllers_.begin(), controllers_.end(), controller);
    if (it != controllers_.end()) controllers_.erase(it);
}

void ControllerOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                             UiDefinition::UpdateContext const& values) const {
    Scoped const scoped(prefix_, values);
    // Overlays are drawn before the controllers, which therefore come out on top. They have no
    // enabled test here, unlike the controllers.
    for (auto const& overlay : overlays_) overlay->draw(ctx, canvas, scoped);
    for (auto const& controller : controllers_) {
        // At most the hovered controller is told it is active; a group relies on this flag to keep
        // an old active child from showing as such.
        if (controller->enabled) controller->draw(ctx, canvas, scoped, controller == activeController_);
    }
}

bool ControllerOverlay::keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                                 KeyEvent const& event) {
    Scoped const scoped(prefix_, values);
    for (auto const& controller : controllers_) {
        // A disabled controller is skipped before its handler runs; the first one to return true
        // ends the search, so later controllers and all the overlays don't see the key.
        if (controller->enabled && controller->keyPress(ctx, scoped, event)) return true;
    }
    for (auto const& overlay : overlays_) {
        if (overlay->keyPress(ctx, scoped, event)) return true;
    }
    return false;
}

bool ControllerOverlay::keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                                   KeyEvent const& event) {
    Scoped const scoped(prefix_, values);
    for (auto const& controller : controllers_) {
        if (controller->enabled && controller->keyRelease(ctx, scoped, event)) return true;
    }
    for (auto const& overlay : overlays_) {
        if (overlay->keyRelease(ctx, scoped, event)) return true;
    }
    return false;
}

// Expects a context that is already scoped, so callers wrap it and this does not wrap it again. It
// only sets a target on success and never clears one; clearing is left to the caller.
bool ControllerOverlay::hoverChildren(OverlayContext const& ctx, UiDefinition::ChangeContext const& scoped,
                                      MouseEvent const& event) {
    for (auto const& controller : controllers_) {
        // The search stops at the first hit, so the controllers after it are not asked and keep
        // whatever state their own last hit left.
        if (controller->enabled && controller->hit(ctx, scoped, event)) {
            activeController_ = controller;
            return true;
        }
    }
    for (auto const& overlay : overlays_) {
        if (overlay->mouseHover(ctx, scoped, event)) {
            activeOverlay_ = overlay;
            return true;
        }
    }
    return false;
}

bool ControllerOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                   MouseEvent const& event) {
    // Both targets are cleared before the search, so when the pointer is over nothing, a following
    // press finds no target and returns false.
    activeController_.reset();
    activeOverlay_.reset();
    return hoverChildren(ctx, Scoped(prefix_, values), event);
}

bool ControllerOverlay::mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                  MouseEvent const& event) {
    Scoped const scoped(prefix_, values);
    // The controller goes before the overlay, as in the hover search. Its answer is passed back,
    // but the target stays set even when it is false.
    if (activeController_) return activeController_->beginMove(ctx, scoped, event);
    if (activeOverlay_) return activeOverlay_->mouseDown(ctx, scoped, event);
    return false;
}

bool ControllerOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                  MouseEvent const& event) {
    Scoped const scoped(prefix_, values);
    if (activeController_) {
        activeController_->move(ctx, scoped, event);
        // An active controller counts as having used the move whatever it did with it, since move
        // returns nothing; an overlay's own answer is passed back instead.
        return true;
    }
    if (activeOverlay_) return activeOverlay_->mouseMove(ctx, scoped, event);
    return false;
}

bool ControllerOverlay::mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                     MouseEvent const& event) {
    Scoped const scoped(prefix_, values);
    if (activeController_) {
        activeController_->endMove(ctx, scoped, event);
        return true;
    }
    if (activeOverlay_) return activeOverlay_->mouseRelease(ctx, scoped, event);
    return false;
}

void ControllerOverlay::enter() {
    for (auto const& controller : controllers_) {
        if (controller->enabled) controller->enter();
    }
    for (auto const& overlay : overlays_) overlay->enter();
}

void ControllerOverlay::leave() {
    for (auto const& controller : controllers_) {
        // The flag is read at the time of this call, so enter and leave pair up for a controller
        // only while its enabled state stays the same between them.
        if (controller->enabled) controller->leave();
    }
    for (auto const& overlay : overlays_) overlay->leave();
}

// Null means no refusal. A reason comes back only if there are overlays, no controllers at all (a
// disabled one counts too), and every overlay refuses: answers "a" and "b" give "a", while "a" and
// null give null.
char const* ControllerOverlay::modifierRefusal(std::uint32_t word) const {
    if (overlays_.empty() || !controllers_.empty()) return nullptr;
    char const* first = nullptr;
    for (auto const& overlay : overlays_) {
        char const* const why = overlay->modifierRefusal(word);
        if (!why) return nullptr;
        if (!first) first = why;
    }
    return first;
}

// --- ControllerOverlayHosted ---

std::shared_ptr<ControllerOverlayHosted> ControllerOverlayHosted::create() {
    return std::make_shared<ControllerOverlayHosted>(ID());
}

bool ControllerOverlayHosted::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                         MouseEvent const& event) {
    // Unlike the base class, this does not clear the targets first: after a miss it returns false,
    // but the target of an earlier hover remains.
    return hoverChildren(ctx, Scoped(prefix_, values), event);
}

// --- Controller ---

Value ControllerOverlay::Controller::get(UiDefinition::UpdateContext const& values, ID const& param) const {
    return values.getParam(param, kCurrentTime);
}

void ControllerOverlay::Controller::set(UiDefinition::ChangeContext const& values, ID const& param,
                                        Value const& value) const {
    values.setValue(param, value);
}

bool ControllerOverlay::Controller::hit(OverlayContext const&, UiDefinition::UpdateContext const&, MouseEvent const&) {
    // By default a controller is never hit, so it cannot become the hover target until a subclass
    // overrides this.
    return false;
}

bool ControllerOverlay::Controller::beginMove(OverlayContext const&, UiDefinition::ChangeContext const&,
                                              MouseEvent const&) {
    return false;
}

void ControllerOverlay::Controller::move(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) {}

void ControllerOverlay::Controller::endMove(OverlayContext const&, UiDefinition::ChangeContext const&,
                                            MouseEvent const&) {}

bool ControllerOverlay::Controller::keyPress(OverlayContext const&, UiDefinition::UpdateContext const&,
                                             KeyEvent const&) {
    // False lets the caller go on to the next child.
    return false;
}

bool ControllerOverlay::Controller::keyRelease(OverlayContext const&, UiDefinition::UpdateContext const&,
                                               KeyEvent const&) {
    return false;
}

// --- GroupController ---

GroupController::~GroupController() {
    activeChild_.reset();
    children_.clear();
}

std::shared_ptr<GroupController::Controller> GroupController::addController(std::shared_ptr<Controller> controller) {
    children_.push_back(controller);
    return controller;
}

void GroupController::removeController(std::shared_ptr<Controller> const& controller) {
    auto it = std::find(children_.begin(), children_.end(), controller);
    if (it != children_.end()) children_.erase(it);
}

void GroupController::draw(OverlayContext const& ctx, DrawContext const& canvas,
                           UiDefinition::UpdateContext const& values, bool active) const {
    for (auto const& child : children_) {
        // A child is active only if the group is too. With two groups, a hit in the first ends the
        // search before the second is asked, so the second still holds its old activeChild_, but
        // it is drawn with active false.
        if (child->enabled) child->draw(ctx, canvas, values, active && child == activeChild_);
    }
}

bool GroupController::hit(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                          MouseEvent const& event) {
    // Cleared on each test, so a miss leaves the group without a child to drag. The child found
    // here is the one that beginMove, move and endMove use.
    activeChild_.reset();
    for (auto const& child : children_) {
        if (child->enabled && child->hit(ctx, values, event)) {
            activeChild_ = child;
            return true;
        }
    }
    return false;
}

bool GroupController::beginMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                MouseEvent const& event) {
    // Without a child from the last hit the press is declined, and move and endMove then do
    // nothing.
    return activeChild_ ? activeChild_->beginMove(ctx, values, event) : false;
}

void GroupController::move(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                           MouseEvent const& event) {
    if (activeChild_) activeChild_->move(ctx, values, event);
}

void GroupController::endMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                              MouseEvent const& event) {
    if (activeChild_) activeChild_->endMove(ctx, values, event);
}

bool GroupController::keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                               KeyEvent const& event) {
    for (auto const& child : children_) {
        if (child->enabled && child->keyPress(ctx, values, event)) return true;
    }
    return false;
}

void GroupController::enter() {
    for (auto const& child : children_) {
        if (child->enabled) child->enter();
    }
}

void GroupController::leave() {
    for (auto const& child : children_) {
        if (child->enabled) child->leave();
    }
}

}  // namespace fxx
