/*
 * Builds one list of parameter rows that several effects can include in their own parameter
 * tables. Each row ties an id and its definition to a member of the effect's parameter struct
 * through a member pointer. The order of the rows sets the nesting: the shape group opens inside
 * the vignette group, and the two closing rows at the end close the shape first and then the
 * vignette, so a row moved past one of them changes its group.
 */
#pragma once
// The "vignette." group of the effects that end with a vignette of their own (Atmospheric Glow,
// Scanline Texture): its colour, opacity, blur and blend, and its shape, read into members of the
// names below. Each effect gives its own Enable switch (whether it may be keyframed differs).
#include "framework/Kit.h"
#include "framework/Layers.h"

namespace fxx::filmstyle {

// P must have all the members named here, with types that suit their rows; roundness, aspect and
// softnessXY go without the vignette prefix. A struct that lacks one fails to compile when the
// template is instantiated for it. The enable definition comes from the caller, but its id and
// member are fixed here.
template <class P>
kit::Bundle<P> vignetteRows(ParamDef enable) {
    // The defaults give a visible shape as soon as the switch is on: by its hint, an aspect of 33
    // makes the shape 1.33 times taller, and -50 would make it 1.5 times wider.
    return {
        kit::group("vignette", "Vignette", Operator::InitContext::kGroup_Collapsed),
        kit::param("vignette.enable", enable, &P::vignetteOn),
        kit::param("vignette.color", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Color"), &P::vignetteColor),
        kit::param("vignette.opacity",
                   ParamDef(90.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the colour laid over the frame outside the shape"),
                   &P::vignetteOpacity),
        kit::param("vignette.blur",
                   ParamDef(0.0f, 0.0f, 300.0f)
                       .setLabel("Blur")
                       .setHint("the frame's blur outside the shape, in thousandths of the frame height"),
                   &P::vignetteBlur),
        kit::param("vignette.blurXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{300, 300}, ParamDef::kFlag_GangedBlur).setLabel("Blur"),
                   &P::vignetteBlurXY),
        kit::param("vignette.applyMode", kit::menu(kit::BlendMode::Normal, kit::blendModeItems()).setLabel("Combine"),
                   &P::vignetteMode),
        kit::group("vignette.shape", "Shape"),
        kit::param("vignette.roundness",
                   ParamDef(100.0f, 10.0f, 100.0f)
                       .setLabel("Roundness")
                       .setHint("percent: 10 nearly a rectangle, 100 an ellipse"),
                   &P::roundness),
        kit::param("vignette.size",
                   ParamDef(90.0f, 0.0f, 250.0f)
                       .setLabel("Size")
                       .setHint("percent of the frame's width and height the shape spans"),
                   &P::vignetteSize),
        kit::param(
            "vignette.aspect",
            ParamDef(33.0f, -50.0f, 50.0f)
                .setLabel("Aspect Ratio")
                .setHint("below 0 widens the shape by 1 - value / 100, above 0 makes it taller by 1 + value / 100"),
            &P::aspect),
        kit::param("vignette.softness",
                   ParamDef(300.0f, 0.0f, 300.0f)
                       .setLabel("Softness")
                       .setHint("the shape's edge softness, in thousandths of the frame height"),
                   &P::vignetteSoftness),
        kit::param("vignette.softnessXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{300, 300}, ParamDef::kFlag_GangedBlur).setLabel("Softness"),
                   &P::softnessXY),
        kit::endGroup(),
        kit::endGroup(),
    };
}

}  // namespace fxx::filmstyle
