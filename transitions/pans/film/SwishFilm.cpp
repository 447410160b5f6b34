#include "transitions/pans/film/SwishFilm.h"

#include "effects/filmlook/FilmGlowIntensity.h"
#include "framework/Kit.h"

namespace fxx::swishfilm {

namespace {
ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kIntensity("glowIntensity", -1, true);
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
    OpAdapter::ExecContext child(glow, scoped);
    for (auto const& [id, value] : filmglow::intensities(scoped, fade)) child.setParam(id, value);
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
