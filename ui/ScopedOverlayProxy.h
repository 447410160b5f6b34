#pragma once
// Shows a child operator's on-screen controls as the parent's own. The child's controls read and
// write parameters named relative to the child ("position"), while in the parent they live under
// the child's prefix ("spot.position"): the proxy passes every call on with the context rescoped
// under the prefix. With the enable check on, the controls are live only while the parameter
// prefix.enable is on (read through the unscoped context, so the prefix applies once); enter and
// leave always pass.
//
// The proxy shares ownership of its target, so the overlay a UI definition hands out is released
// with the last proxy that shows it (nothing else would delete it).
#include <memory>

#include "core/ID.h"
#include "ui/Overlay.h"

namespace fxx {

class ScopedOverlayProxy : public Overlay {
public:
    // Creates the operator registered under `operatorId` only to take the overlay its UI
    // definition hands out; the operator is released again, the overlay is owned by the proxy.
    // An unregistered operator, one without a UI definition or one whose definition has no
    // overlay leaves the proxy without a target: it draws nothing and answers false.
    ScopedOverlayProxy(ID const& operatorId, ID const& prefix, bool checkEnable);
    // Shows an overlay the caller already has (a null target answers like a missing one).
    ScopedOverlayProxy(std::shared_ptr<Overlay> target, ID const& prefix, bool checkEnable);
    ~ScopedOverlayProxy() override;

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) override;
    bool keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    void enter() override;
    void leave() override;
    char const* modifierRefusal(std::uint32_t word) const override;

    // True without the enable check; otherwise whether prefix.enable reads true at the current time.
    virtual bool isEnabled(UiDefinition::UpdateContext const& values) const;

    ID const& prefix() const { return prefix_; }
    Overlay* target() const { return target_.get(); }
    bool checksEnable() const { return checkEnable_; }

private:
    ID prefix_;
    std::shared_ptr<Overlay> target_;
    bool checkEnable_;
};

}  // namespace fxx
