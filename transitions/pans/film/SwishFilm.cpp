/*
 * Sets up, measures and runs the glow step shared by the film-look transitions, with glowReads and
 * runGlow building the same faded parameters so that the area read matches the glow drawn.
 */
#include "transitions/pans/film/SwishFilm.h"

#include "framework/Kit.h"

namespace fxx::swishfilm {

void initGlow(Glow& glow, Operator::InitContext& ctx, float intensity) {
    StringList inside;
    for (char const* id : {"matteMode", "matteLayer", "glowRadiusXY"}) inside.push_back(String(id, -1, true));
    glow.adapter().params().ignore(inside).defaults(kit::Typed<ops::FilmGlowSub>::defaults(
        {.intensity = intensity, .radius = 24, .desaturation = 50, .threshold = 0}));
    glow.init(ctx);
}

void runGlow(Glow const& glow, Operator::InputContext const& in, Operator::EvalContext& ctx, float fade) {
    glow.changed(in, ops::FilmGlow::faded(glow.read(in), fade)).input(ctx.image).run(ctx);
}

Box glowReads(Glow const& glow, Operator::InputContext const& in, Operator::OutputContext const& out, float fade) {
    // Pass the same fade as to runGlow, otherwise this area belongs to a different glow.
    return glow.changed(in, ops::FilmGlow::faded(glow.read(in), fade)).computeROI(kit::kInputId, out);
}

GlowUiDef::GlowUiDef() {
    addEnabler(ID("filmGlow.rgbScale.enable"));
    addEnabler(ID("filmGlow.secondaryGlow.enable"));
}

void GlowUiDef::changed(ID const& id, ChangeContext const& ctx) const {
    // The general rules, enablers included, run before the pan's, so the pan's have the last word
    // on an id both handle; update keeps the same order.
    UiDefinition::changed(id, ctx);
    PanInOutOverlay::UiDef::changed(id, ctx);
}

void GlowUiDef::update(ID const& id, UpdateContext const& ctx) const {
    UiDefinition::update(id, ctx);
    PanInOutOverlay::UiDef::update(id, ctx);
}

}  // namespace fxx::swishfilm
