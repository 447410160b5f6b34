#include "transitions/pans/film/SwishFilm.h"

#include "framework/Kit.h"

namespace fxx::swishfilm {

namespace {
ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kIntensity("glowIntensity", -1, true);
ID const kSecondaryIntensity("secondaryGlow.glowIntensity", -1, true);
}  // namespace

void initGlow(OpAdapter& glow, Operator::InitContext& scoped, float intensity) {
    StringList inside;
    for (char const* id : {"matteMode", "matteLayer", "glowRadiusXY"}) inside.push_back(String(id, -1, true));
    glow.params()
        .ignore(inside)
        .defaults({{kIntensity, Value(intensity)},
                   {ID("glowRadius"), Value(24.0f)},
                   {ID("glowDesaturation"), Value(50.0f)},
                   {ID("glowThreshold"), Value(0.0f)}})
        .init(ID("filmGlow"), scoped);
}

void runGlow(OpAdapter const& glow, Operator::InputContext const& scoped, Operator::EvalContext& ctx, float fade) {
    float const G = kit::detail::readFloat(scoped.getParam(kIntensity));
    bool const secondary = scoped.getParam(ID("secondaryGlow.enable")).toBool();
    bool const linked = scoped.getParam(ID("secondaryGlow.linkGlows")).toBool();
    OpAdapter::ExecContext child(glow, scoped);
    child.setParam(kIntensity, Value(G * fade));
    if (secondary && !linked)
        child.setParam(kSecondaryIntensity, Value(kit::detail::readFloat(scoped.getParam(kSecondaryIntensity)) * fade));
    child.setInput(kInput, ctx.image);
    child.evalOp(kOutput, ctx);
}

GlowUiDef::GlowUiDef() {
    addEnabler(ID("filmGlow.rgbScale.enable"));
    addEnabler(ID("filmGlow.secondaryGlow.enable"));
}

void GlowUiDef::changed(ID const& id, ChangeContext const& ctx) const {
    UiDefinition::changed(id, ctx);
    PanInOutOverlay::UiDef::changed(id, ctx);
}

void GlowUiDef::update(ID const& id, UpdateContext const& ctx) const {
    UiDefinition::update(id, ctx);
    PanInOutOverlay::UiDef::update(id, ctx);
}

}  // namespace fxx::swishfilm
