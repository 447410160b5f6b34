/*
 * Forwards drawing, key, mouse and enter or leave calls to another overlay, wrapping the values
 * context so that the target finds its parameters under a prefix. Calls that carry values first
 * need a target and a passing isEnabled, which is tested on the unwrapped context; otherwise they
 * draw nothing or return false.
 */
#include "ui/ScopedOverlayProxy.h"

#include "framework/OperatorManager.h"

namespace fxx {

ScopedOverlayProxy::ScopedOverlayProxy(ID const& operatorId, ID const& prefix, bool checkEnable)
    : prefix_(prefix), checkEnable_(checkEnable) {
    // The operator is held just until this constructor ends, so an overlay taken from it must not
    // rely on it afterwards.
    boost::intrusive_ptr<Operator> const op(OperatorManager::get().create(operatorId));
    if (!op) return;
    // overlay() returns a raw pointer that the caller owns; reset takes it over, and a null result
    // leaves the proxy without a target.
    if (UiDefinition const* def = op->uiDef()) target_.reset(def->overlay());
}

ScopedOverlayProxy::ScopedOverlayProxy(std::shared_ptr<Overlay> target, ID const& prefix, bool checkEnable)
    : prefix_(prefix), target_(std::move(target)), checkEnable_(checkEnable) {}

ScopedOverlayProxy::~ScopedOverlayProxy() = default;

bool ScopedOverlayProxy::isEnabled(UiDefinition::UpdateContext const& values) const {
    // Returns before any lookup, so the enable parameter need not exist when the check is off.
    if (!checkEnable_) return true;
    // Expects the parent's context: with the prefix spot this reads spot.enable, while an already
    // rescoped context would apply the prefix twice.
    return values.getParam(prefix_ + "enable", kCurrentTime).toBool();
}

void ScopedOverlayProxy::draw(OverlayContext const& ctx, DrawContext const& canvas,
                              UiDefinition::UpdateContext const& values) const {
    if (!target_ || !isEnabled(values)) return;
    // The wrapper is a temporary that dies when the call returns, so the target must not keep a
    // reference to it.
    target_->draw(ctx, canvas, UiDefinition::ScopedUpdateContext(prefix_, values));
}

bool ScopedOverlayProxy::keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                                  KeyEvent const& event) {
    if (!target_ || !isEnabled(values)) return false;
    return target_->keyPress(ctx, UiDefinition::ScopedUpdateContext(prefix_, values), event);
}

bool ScopedOverlayProxy::keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                                    KeyEvent const& event) {
    if (!target_ || !isEnabled(values)) return false;
    return target_->keyRelease(ctx, UiDefinition::ScopedUpdateContext(prefix_, values), event);
}

bool ScopedOverlayProxy::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                    MouseEvent const& event) {
    if (!target_ || !isEnabled(values)) return false;
    // Mouse calls wrap a change context where key calls wrap an update context, so what the target
    // writes here also lands under the prefix.
    return target_->mouseHover(ctx, UiDefinition::ScopedChangeContext(prefix_, values), event);
}

bool ScopedOverlayProxy::mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                   MouseEvent const& event) {
    if (!target_ || !isEnabled(values)) return false;
    return target_->mouseDown(ctx, UiDefinition::ScopedChangeContext(prefix_, values), event);
}

bool ScopedOverlayProxy::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                   MouseEvent const& event) {
    // The test is repeated for each event, so a drag stops reaching the target once the enable
    // parameter reads false.
    if (!target_ || !isEnabled(values)) return false;
    return target_->mouseMove(ctx, UiDefinition::ScopedChangeContext(prefix_, values), event);
}

bool ScopedOverlayProxy::mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                      MouseEvent const& event) {
    if (!target_ || !isEnabled(values)) return false;
    return target_->mouseRelease(ctx, UiDefinition::ScopedChangeContext(prefix_, values), event);
}

void ScopedOverlayProxy::enter() {
    // No context is passed in from which the enable parameter could be read, so just the target is
    // tested.
    if (target_) target_->enter();
}

void ScopedOverlayProxy::leave() {
    if (target_) target_->leave();
}

char const* ScopedOverlayProxy::modifierRefusal(std::uint32_t word) const {
    return target_ ? target_->modifierRefusal(word) : nullptr;
}

}  // namespace fxx
