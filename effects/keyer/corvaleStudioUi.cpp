// The studio keyer's UI definition (corvaleStudio.h). Two of its children bring their own: the
// keyer core (its sampling overlay, analysis and fine tuning, under "corvale.") and the colour link
// (under "colorLink."); every change and update under those scopes goes to that definition with
// the scope taken off and put back on what it reads and writes. The studio's own groups follow
// their "enable" switches. The on-screen control is the keyer core's sampling overlay under the
// "corvale" prefix.
#include <memory>

#include "effects/keyer/corvaleStudio.h"
#include "framework/UiDefinition.h"
#include "ui/ControllerOverlay.h"

namespace fxx::corvale_studio {
namespace {

ID const kOutputMenu("outputMenu");

class CvsUiDef : public UiDefinition {
public:
    CvsUiDef(UiDefinition const* keyer, UiDefinition const* colorLink)
        : UiDefinition(kType_Default), keyer_(keyer), colorLink_(colorLink) {
        for (char const* id :
             {"colorCorrect.enable", "lightWrapEdge.enable", "edgeCleaner.enable", "matteAdjust.enable",
              "lightWrapSpill.enable", "edgeColorCorrect.enable", "secondarySpill.enable"})
            addEnabler(ID(id));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kOutputMenu) return;
        if (UiDefinition const* child = childOf(id)) return child->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (UiDefinition const* child = childOf(id)) return child->scopedUpdate(id, ctx);
        UiDefinition::update(id, ctx);
    }

    Overlay* overlay() const override {
        auto controller = std::make_unique<ControllerOverlay>(ID("corvale"));
        if (keyer_)
            if (Overlay* sampling = keyer_->overlay()) controller->addOverlay(std::shared_ptr<Overlay>(sampling));
        return controller.release();
    }

private:
    // The child definition of the identifier's first level, or null.
    UiDefinition const* childOf(ID const& id) const {
        ID const base = id.base();
        if (base == "corvale") return keyer_;
        if (base == "colorLink") return colorLink_;
        return nullptr;
    }

    UiDefinition const* keyer_;
    UiDefinition const* colorLink_;
};

}  // namespace

UiDefinition const* studioUiDefinition(UiDefinition const* keyer, UiDefinition const* colorLink) {
    // Made once, however many first calls run at the same time.
    static CvsUiDef const ui(keyer, colorLink);
    return &ui;
}

}  // namespace fxx::corvale_studio
