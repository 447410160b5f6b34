#include "transitions/overlays/CompoundOverlays.h"

#include <string>

namespace fxx {

namespace {

using Change = UiDefinition::ChangeContext;
using Event = Overlay::MouseEvent;

ID const kMode("transition.mode");

// "transition.mode" read as an integer, 1 for Manual.
bool manual(UiDefinition::UpdateContext const& ctx) {
    return TransitionOverlay::integer(ctx.getValue(kMode)) == 1;
}

}  // namespace

// ---- the compound ----

// Every member is asked; the answers are combined afterwards.
bool CompoundOverlay::mouseHover(OverlayContext const& ctx, Change const& values, Event const& event) {
    bool any = false;
    for (Overlay* m : members()) any = m->mouseHover(ctx, values, event) || any;
    return any;
}
bool CompoundOverlay::mouseDown(OverlayContext const& ctx, Change const& values, Event const& event) {
    bool any = false;
    for (Overlay* m : members()) any = m->mouseDown(ctx, values, event) || any;
    return any;
}
bool CompoundOverlay::mouseMove(OverlayContext const& ctx, Change const& values, Event const& event) {
    for (Overlay* m : members()) m->mouseMove(ctx, values, event);
    return true;
}
bool CompoundOverlay::mouseRelease(OverlayContext const& ctx, Change const& values, Event const& event) {
    for (Overlay* m : members()) m->mouseRelease(ctx, values, event);
    return false;
}

// ---- the dissolve ----

DissolveOverlay::~DissolveOverlay() = default;

void DissolveOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
    duration.draw(ctx, canvas, values);
    ease.draw(ctx, canvas, values);
    amount.draw(ctx, canvas, values);
    points.draw(ctx, canvas, values);
}

void DissolveOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode) ctx.update(id);
    UiDefinition::changed(id, ctx);
}
void DissolveOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) ctx.setEnabled(ID("amount"), manual(ctx));
    UiDefinition::update(id, ctx);
}
Overlay* DissolveOverlay::UiDef::overlay() const { return new DissolveOverlay; }
DissolveOverlay::UiDef const* DissolveOverlay::UiDef::getUiDef() {
    static UiDef const instance;
    return &instance;
}

// ---- in/out ----

DissolveInOutOverlay::~DissolveInOutOverlay() = default;

void DissolveInOutOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                                UiDefinition::UpdateContext const& values) const {
    ease.draw(ctx, canvas, values);
    amount.draw(ctx, canvas, values);
}

void DissolveInOutOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode) ctx.update(id);
}
void DissolveInOutOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) ctx.setEnabled(ID("amount"), manual(ctx));
}
Overlay* DissolveInOutOverlay::UiDef::overlay() const { return new DissolveInOutOverlay; }
DissolveInOutOverlay::UiDef const* DissolveInOutOverlay::UiDef::getUiDef() {
    static UiDef const instance;
    return &instance;
}

// ---- the pans ----

PanInOutOverlay::~PanInOutOverlay() = default;

void PanInOutOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode || id == ID("useColoredBackground")) ctx.update(id);
}
void PanInOutOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode)
        ctx.setEnabled(ID("percentDone"), manual(ctx));
    else if (id == ID("useColoredBackground"))
        ctx.setEnabled(ID("backgroundColor"), TransitionOverlay::flag(ctx.getValue(id)));
}
Overlay* PanInOutOverlay::UiDef::overlay() const { return new PanInOutOverlay; }
PanInOutOverlay::UiDef const* PanInOutOverlay::UiDef::getUiDef() {
    static UiDef const instance;
    return &instance;
}

// ---- the wipes ----

WipeInOutOverlay::~WipeInOutOverlay() = default;

void WipeInOutOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == ID("borders.enable"))
        ctx.update(ID("borders.enable"));
    else if (id == kMode || id.hasSuffix("clip"))
        ctx.update(id);
}
void WipeInOutOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) {
        ctx.setEnabled(ID("percentDone"), manual(ctx));
    } else if (id.hasSuffix("clip")) {
        std::int32_t const v = TransitionOverlay::integer(ctx.getValue(id));
        ctx.setEnabled(ID(id.base().str() + ".offset"), v == 0);
    } else if (id == ID("borders.enable") && borderCount > 0) {
        for (std::int32_t n = 1; n <= borderCount; ++n) {
            bool const e = TransitionOverlay::flag(ctx.getValue(ID("borders.enable")));
            std::string const prefix = "border" + std::to_string(n);
            auto set = [&](std::string const& name) { ctx.setEnabled(ID(prefix + "." + name), e); };
            auto setIfThere = [&](char const* name) {
                if (ctx.getParam(ID(name)).type() != Value::kType_None) ctx.setEnabled(ID(name), e);
            };
            set("stroke");
            setIfThere("animateStroke");
            set("softness");
            set("offset");
            set("opacity");
            setIfThere("stroke_join");
            set("clip");
            set("color");
        }
    }
}
Overlay* WipeInOutOverlay::UiDef::overlay() const { return new WipeInOutOverlay; }
WipeInOutOverlay::UiDef const* WipeInOutOverlay::UiDef::getUiDef() {
    static UiDef const instance(3);
    return &instance;
}

// ---- the texture wipes ----

TextureWipeInOutOverlay::~TextureWipeInOutOverlay() = default;

void TextureWipeInOutOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode)
        ctx.update(id);
    else if (id.base() == String("matte"))
        ctx.update(ID("matte.*"));
}
void TextureWipeInOutOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    static StringList const enabled{String("opacity"), String("matteLayer"), String("preSmoothing"),
                                    String("preserveContrast"), String("choke"), String("blur"), String("invert")};
    if (id == kMode) {
        ctx.setEnabled(ID("percentDone"), manual(ctx));
    } else if (id.base() == String("matte")) {
        String const s = id.suffix();
        std::int32_t const k = TransitionOverlay::integer(ctx.getValue(ID("matte.channel")));
        bool listed = false;
        for (String const& name : enabled) listed = listed || name == s;
        if (listed)
            ctx.setEnabled(id, true);
        else if (s == String("type"))
            ctx.setEnabled(id, k != 6);
    }
}
Overlay* TextureWipeInOutOverlay::UiDef::overlay() const { return new TextureWipeInOutOverlay; }
TextureWipeInOutOverlay::UiDef const* TextureWipeInOutOverlay::UiDef::getUiDef() {
    static UiDef const instance;
    return &instance;
}

// ---- the cross dissolve ----

DissolveCrossOverlay::~DissolveCrossOverlay() = default;

void DissolveCrossOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                                UiDefinition::UpdateContext const& values) const {
    outgoing.draw(ctx, canvas, values);
    Value const lock = values.getValue(ID("tuning.lock_ease"));
    if (!(lock.type() == Value::kType_Bool && lock.toBool())) incoming.draw(ctx, canvas, values);
    duration.draw(ctx, canvas, values);
    amount.draw(ctx, canvas, values);
    overlap.draw(ctx, canvas, values);
}

void DissolveCrossOverlay::UiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode || id == ID("tuning.lock_ease") || id == ID("smear.motionBlur.enabled")) ctx.update(id);
}
void DissolveCrossOverlay::UiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) ctx.setEnabled(ID("amount"), manual(ctx));
    Value const lock = ctx.getValue(ID("tuning.lock_ease"));
    if (lock.type() == Value::kType_Bool) {
        ctx.setEnabled(ID("tuning.ease_in_flip_h"), !lock.toBool());
        ctx.setEnabled(ID("tuning.ease_out_flip_h"), !lock.toBool());
    }
}
Overlay* DissolveCrossOverlay::UiDef::overlay() const { return new DissolveCrossOverlay; }
DissolveCrossOverlay::UiDef const* DissolveCrossOverlay::UiDef::getUiDef() {
    static UiDef const instance;
    return &instance;
}

}  // namespace fxx
