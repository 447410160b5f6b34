#pragma once
// The overlay most effects with point, radius or corner-pin handles hand to the host: a container
// of child overlays and of controllers. A controller is one on-screen handle bound to a parameter
// by identifier: it draws itself from the parameter's current value, says whether the pointer is
// on it, and turns a drag into new values.
//
// Routing: hover picks the active item (controllers before child overlays, earlier entries before
// later ones); press, drag and release go to that item whatever the pointer does in between; only
// the next hover picks again. Every call hands the children a context scoped under the container's
// prefix, so a controller with id p inside a container with prefix q reads and writes q.p.
// Disabled controllers are skipped for drawing, hit testing, keys, enter and leave.
//
// Ownership: children are shared with whoever else holds them (the code that configured them).
#include <memory>
#include <vector>

#include "core/ID.h"
#include "core/Value.h"
#include "ui/Overlay.h"

namespace fxx {

class ControllerOverlay : public Overlay {
public:
    class Controller;

    explicit ControllerOverlay(ID const& prefix);
    ~ControllerOverlay() override;

    // A new container with an empty prefix.
    static std::shared_ptr<ControllerOverlay> create();

    // Append and return the child.
    std::shared_ptr<Controller> addController(std::shared_ptr<Controller> controller);
    std::shared_ptr<Overlay> addOverlay(std::shared_ptr<Overlay> overlay);
    // Removes the first entry holding the same object; the active controller stays active until
    // the next hover.
    void removeController(std::shared_ptr<Controller> const& controller);

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) override;
    bool keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    void enter() override;
    void leave() override;
    // A word no child takes: the first overlay's reason, when there are overlays, every one refuses
    // it and no controller could take the gesture instead.
    char const* modifierRefusal(std::uint32_t word) const override;

    ID const& prefix() const { return prefix_; }
    std::vector<std::shared_ptr<Overlay>> const& overlays() const { return overlays_; }
    std::vector<std::shared_ptr<Controller>> const& controllers() const { return controllers_; }
    std::shared_ptr<Overlay> const& activeOverlay() const { return activeOverlay_; }
    std::shared_ptr<Controller> const& activeController() const { return activeController_; }

protected:
    // The hover walk over controllers, then overlays; true when something was hit (and made
    // active, replacing only the kind of item that was hit).
    bool hoverChildren(OverlayContext const& ctx, UiDefinition::ChangeContext const& scoped, MouseEvent const& event);

    ID prefix_;
    std::vector<std::shared_ptr<Overlay>> overlays_;
    std::vector<std::shared_ptr<Controller>> controllers_;
    std::shared_ptr<Overlay> activeOverlay_;
    std::shared_ptr<Controller> activeController_;
};

// One handle bound to the parameter `id` (relative to the container's prefix).
class ControllerOverlay::Controller {
public:
    explicit Controller(ID const& id) : id(id) {}
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;
    virtual ~Controller() = default;

    // The parameter's value at the context's current time.
    virtual Value get(UiDefinition::UpdateContext const& values, ID const& param) const;
    virtual void set(UiDefinition::ChangeContext const& values, ID const& param, Value const& value) const;

    // `active` is true for the container's active controller.
    virtual void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values,
                      bool active) const = 0;
    // True when the pointer is on the controller.
    virtual bool hit(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, MouseEvent const& event);
    // True when a drag starts.
    virtual bool beginMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event);
    virtual void move(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event);
    virtual void endMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event);
    virtual bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event);
    virtual bool keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event);
    virtual void enter() {}
    virtual void leave() {}

    ID id;
    bool enabled = true;
};

// Several controllers acting as one; the child hit last is the active child.
class GroupController : public ControllerOverlay::Controller {
public:
    using Controller = ControllerOverlay::Controller;
    using OverlayContext = Overlay::OverlayContext;
    using DrawContext = Overlay::DrawContext;
    using MouseEvent = Overlay::MouseEvent;
    using KeyEvent = Overlay::KeyEvent;

    explicit GroupController(ID const& id) : Controller(id) {}
    ~GroupController() override;

    std::shared_ptr<Controller> addController(std::shared_ptr<Controller> controller);
    void removeController(std::shared_ptr<Controller> const& controller);
    std::shared_ptr<Controller> activeController() const { return activeChild_; }
    std::vector<std::shared_ptr<Controller>> const& children() const { return children_; }

    // Children draw as active only for the active child of an active group.
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values,
              bool active) const override;
    // Clears the active child, then makes the first enabled child that is hit active.
    bool hit(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, MouseEvent const& event) override;
    // Forwarded to the active child; without one, false and nothing.
    bool beginMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    void move(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    void endMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) override;
    void enter() override;
    void leave() override;

protected:
    std::vector<std::shared_ptr<Controller>> children_;
    std::shared_ptr<Controller> activeChild_;
};

// A container whose hover keeps the last active item while the pointer is over nothing, so a
// press beside the handles still goes to the item hovered last.
class ControllerOverlayHosted : public ControllerOverlay {
public:
    explicit ControllerOverlayHosted(ID const& prefix) : ControllerOverlay(prefix) {}
    static std::shared_ptr<ControllerOverlayHosted> create();

    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
};

}  // namespace fxx
