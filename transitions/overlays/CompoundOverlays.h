#pragma once
// The compound on-screen controls of the transitions and their UI definitions. A compound holds a
// fixed set of single controls (TransitionOverlay.h, ValueOverlays.h) and passes every draw and
// pointer event to all of them: every member is asked on every hover (two handles under the
// pointer both become active and one drag moves both), a press is taken when any member has an
// active handle, moves return true and releases false whatever the members do.
//
//   DissolveOverlay       in/mid/out curve, duration, amount, point animation (the Dissolve and the
//                         dissolve family); drawn duration first, under the curve
//   DissolveInOutOverlay  in/out curve, amount; PanInOutOverlay (the swish pans), WipeInOutOverlay
//                         (the wipes) and TextureWipeInOutOverlay (texture, smoke) are the same
//                         controls with UI rules of their own
//   DissolveCrossOverlay  outgoing and incoming curves, duration, amount, overlap
//                         ("smear.zoomOverlap"); the incoming curve is not drawn while
//                         "tuning.lock_ease" is on
//
// UI rules (each UiDef's changed asks for the updates, update switches the parameters):
//   - "transition.mode" 1 (Manual) enables the manual completion ("amount" for the dissolves,
//     "percentDone" for the pans and wipes), any other value disables it;
//   - pans: "useColoredBackground" enables "backgroundColor";
//   - wipes: a border's "clip" other than Off disables its "offset"; "borders.enable" enables or
//     disables every border's parameters ("animateStroke" and "stroke_join" when the wipe has them);
//   - texture wipes: a change in the "matte" group updates the whole group; its listed parameters
//     are enabled, "matte.type" unless the channel is 6;
//   - cross dissolves: "tuning.lock_ease" on disables the incoming curve's two ease values.
// The dissolve's UiDef then runs the base's enabler and disabler rules (for the dissolves that
// register some); the others do not call the base.
//
// Each UiDef class has one process-wide instance (getUiDef); the transitions keep their own.
#include "core/Export.h"
#include <vector>

#include "transitions/overlays/TransitionOverlay.h"
#include "transitions/overlays/ValueOverlays.h"

namespace fxx {

// The pointer events of a compound, passed to every member (members(), in that order).
class FXX_EXPORT CompoundOverlay : public Overlay {
public:
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

protected:
    virtual std::vector<Overlay*> members() = 0;
};

class FXX_EXPORT DissolveOverlay : public CompoundOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(Type type = kType_Default) : UiDefinition(type) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();
    };

    DissolveOverlay() : ease(ID()), duration(ID()), amount(ID()), points(ID()) {}
    ~DissolveOverlay() override;
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;

    EaseInMidOutOverlay ease;
    DurationOverlay duration;
    AmountOverlay amount;
    PointAnimationOverlay points;

protected:
    std::vector<Overlay*> members() override { return {&ease, &duration, &amount, &points}; }
};

class FXX_EXPORT DissolveInOutOverlay : public CompoundOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(Type type = kType_Default) : UiDefinition(type) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();
    };

    DissolveInOutOverlay() : ease(ID(), ID()), amount(ID()) {}
    ~DissolveInOutOverlay() override;
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;

    EaseInOutOverlay ease;
    AmountOverlay amount;

protected:
    std::vector<Overlay*> members() override { return {&ease, &amount}; }
};

class FXX_EXPORT PanInOutOverlay : public DissolveInOutOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(Type type = kType_Default) : UiDefinition(type) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();
    };
    ~PanInOutOverlay() override;
};

class FXX_EXPORT WipeInOutOverlay : public DissolveInOutOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(std::int32_t borderCount = 3, Type type = kType_Default)
            : UiDefinition(type), borderCount(borderCount) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();

        std::int32_t borderCount;
    };
    ~WipeInOutOverlay() override;
};

class FXX_EXPORT TextureWipeInOutOverlay : public DissolveInOutOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(Type type = kType_Default) : UiDefinition(type) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();
    };
    ~TextureWipeInOutOverlay() override;
};

class FXX_EXPORT DissolveCrossOverlay : public CompoundOverlay {
public:
    class FXX_EXPORT UiDef : public UiDefinition {
    public:
        explicit UiDef(Type type = kType_Default) : UiDefinition(type) {}
        void changed(ID const& id, ChangeContext const& ctx) const override;
        void update(ID const& id, UpdateContext const& ctx) const override;
        Overlay* overlay() const override;
        static UiDef const* getUiDef();
    };

    DissolveCrossOverlay()
        : outgoing(ID(), ID("smear.zoomOverlap")), incoming(ID(), ID("smear.zoomOverlap")), duration(ID()),
          amount(ID()), overlap(ID(), ID("smear.zoomOverlap")) {}
    ~DissolveCrossOverlay() override;
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;

    EaseInOutOverlay outgoing;
    EaseInOutFlipVerticalOverlay incoming;
    DurationOverlay duration;
    AmountOverlay amount;
    OverlapOverlay overlap;

protected:
    std::vector<Overlay*> members() override { return {&outgoing, &incoming, &duration, &amount, &overlap}; }
};

}  // namespace fxx
