#pragma once
// The base of every on-screen control an effect shows over the host's viewer. An operator's UI
// definition hands one out from overlay(); the host layer keeps it, builds an OverlayContext for
// every call, draws it through a DrawContext and feeds it the pointer's hover, press, drag and
// release. Values are read through the update context the call receives; pointer handlers get a
// change context and may write parameters.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Matrix.h"
#include "core/UiDefinition.h"

namespace fxx {

class Host;

class Overlay {
public:
    // What the host tells every call about the viewer.
    struct OverlayContext {
        Host const* host = nullptr;
        double frame = 0;      // whole frames from the effect's start
        double duration = 0;   // frames
        double frameRate = 0;  // frames per second
        std::int32_t width = 0;   // image size in pixels
        std::int32_t height = 0;
        float pixelAspect = 1;
        Point2D pixelScale{1, 1};  // sizes of controls scale with its length
        Matrix matrix;             // image pixel space to drawing space (row vectors)
        bool hasTransitionParam = false;
    };

    // The drawing target the host implements; its drawing operations belong to the controller
    // framework.
    class DrawContext {
    public:
        virtual ~DrawContext() = default;
    };

    struct MouseEvent {
        Point2D position;            // drawing space
        std::uint32_t modifiers = 0;  // the modifier-key word as the host delivers it
    };

    // Passed on unchanged; nothing reads its fields.
    struct KeyEvent {};

    Overlay() = default;
    Overlay(Overlay const&) = delete;
    Overlay& operator=(Overlay const&) = delete;
    virtual ~Overlay() = default;

    virtual void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
        (void)ctx, (void)canvas, (void)values;
    }
    // True when the event was consumed.
    virtual bool keyPress(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool keyRelease(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, KeyEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // True when the pointer is over one of this overlay's controls.
    virtual bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // True when consumed.
    virtual bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    virtual bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
        (void)ctx, (void)values, (void)event;
        return false;
    }
    // The pointer entered / left the viewer.
    virtual void enter() {}
    virtual void leave() {}
};

}  // namespace fxx
