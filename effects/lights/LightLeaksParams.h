#pragma once
// The Light Leaks' parameters (effects/lights/lightLeaks.cpp): the effect-wide table and a
// generator's, each row with what its value means.
#include "effects/lights/lightLeaks.h"
#include "framework/Kit.h"
#include "framework/Layers.h"

namespace fxx::lightLeaks {

enum class Shape { None, Parabola, Ellipse };

inline constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;

using Params = ops::LightLeaks::Params;

// One generator's parameters as set, read under its scope.
struct Generator {
    Value shape;  // a menu position; any other number draws no shape
    bool viewShape = false;
    float shapeWidth = 100, shapeHeight = 100, fade = 0;
    float posX = 0, posY = 0, rotation = 0;
    float scale = 200, scaleX = 100, scaleY = 100;
    float threshold = 50;
    Pixel startColor, midColor, endColor;
    float midColorPos = 50, softness = 75, blur = 100, opacity = 100;
    float textureAmplitude = 100, textureOffset = 50, textureFrequency = 10, textureAspect = 50, textureDetail = 0;
};

inline StringList const& shapeItems() {
    static StringList const items{String("None"), String("Parabola"), String("Ellipse")};
    return items;
}

// A generator's table: generator 1's defaults or those of generators 2 to 4.
inline kit::Decl<Generator> generatorTable(bool first) {
    auto pick = [first](float one, float others) { return first ? one : others; };
    auto colour = [first](Pixel one, Pixel others) { return ParamDef::color(first ? one : others); };
    using G = Generator;
    return kit::Decl<Generator>{
        kit::param("shape", kit::menu(Shape::None, shapeItems(), ParamDef::kFlag_ReportChanges).setLabel("Shape"), &G::shape),
        kit::param("viewShape", ParamDef::boolean(false).setLabel("View Shape"), &G::viewShape),
        kit::param("shapeWidth",
                   ParamDef(100.0f, 0.01f, 500.0f).setLabel("Shape Width").setHint("percent of the shape's width"),
                   &G::shapeWidth),
        kit::param("shapeHeight",
                   ParamDef(100.0f, 0.01f, 500.0f).setLabel("Shape Height").setHint("percent of the shape's height"),
                   &G::shapeHeight),
        kit::param("fade",
                   ParamDef(pick(20, 0), 0.0f, 100.0f)
                       .setLabel("Fade")
                       .setHint("percent: how far in from the shape's edge its light fades out (0 a hard edge)"),
                   &G::fade),
        kit::param(
            "posX",
            ParamDef(pick(4, 0), -200.0f, 200.0f)
                .setLabel("Position X")
                .setHint(
                    "the generator's offset across, percent of the leak's unit (2.67 frame heights x Scale / 100)"),
            &G::posX),
        kit::param(
            "posY",
            ParamDef(pick(-30, 0), -200.0f, 200.0f)
                .setLabel("Position Y")
                .setHint("the generator's offset down, percent of the leak's unit (2.67 frame heights x Scale / 100)"),
            &G::posY),
        kit::param("rotation", ParamDef::angle(pick(332, 0)).setLabel("Rotation"), &G::rotation),
        kit::param("scale",
                   ParamDef(pick(180, 200), 0.01f, 1000.0f)
                       .setLabel("Scale")
                       .setHint("percent size of the generator: 100 under the leak's Scale 100 is a shape of radius "
                                "0.67 frame heights"),
                   &G::scale),
        kit::param(
            "scaleX",
            ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale X").setHint("percent of the generator's size across"),
            &G::scaleX),
        kit::param("scaleY",
                   ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale Y").setHint("percent of the generator's size down"),
                   &G::scaleY),
        kit::param(
            "threshold",
            ParamDef(pick(65, 50), 0.0f, 100.0f)
                .setLabel("Threshold")
                .setHint(
                    "percent of the noise below which the generator gives no light (onto noise levels 0.11 .. 0.89)"),
            &G::threshold),
        kit::param("startColor", colour({0.9686f, 0.0784f, 0.0157f, 1}, {1, 0.25f, 0, 1}).setLabel("Start Color"), &G::startColor),
        kit::param("midColor", colour({0.9804f, 0.7059f, 0.2902f, 1}, {1, 0.5f, 0, 1}).setLabel("Mid Color"), &G::midColor),
        kit::param("endColor", colour({0.9804f, 0.8627f, 0.4f, 1}, {1, 1, 0, 1}).setLabel("End Color"), &G::endColor),
        kit::param(
            "midColorPos",
            ParamDef(pick(75, 50), 0.0f, 100.0f)
                .setLabel("Mid Color Position")
                .setHint("percent of the way from the start colour to the end colour where the middle colour sits"),
            &G::midColorPos),
        kit::param("softness",
                   ParamDef(75.0f, 0.0f, 100.0f)
                       .setLabel("Softness")
                       .setHint("percent: how softly the start, middle and end colours run into each other"),
                   &G::softness),
        kit::param("blur",
                   ParamDef(pick(0, 100), 0.0f, 100.0f)
                       .setLabel("Blur")
                       .setHint("the generator's blur: percent of 0.93 frame heights"),
                   &G::blur),
        kit::param(
            "opacity",
            ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity").setHint("percent opacity of the generator's light"),
            &G::opacity),
        kit::param("textureAmplitude",
                   ParamDef(pick(80, 100), 0.0f, 1000.0f)
                       .setLabel("Texture Amplitude")
                       .setHint("percent: the light's noise is noise x value / 100 + offset / 100"),
                   &G::textureAmplitude),
        kit::param("textureOffset",
                   ParamDef(pick(71, 50), 0.0f, 100.0f)
                       .setLabel("Texture Offset")
                       .setHint("percent added to the light's noise (more light)"),
                   &G::textureOffset),
        kit::param("textureFrequency",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Texture Frequency")
                       .setHint("the noise's fineness: value / 100 x 19.9 + 0.1 cells a shape unit"),
                   &G::textureFrequency),
        kit::param("textureAspect",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Texture Aspect")
                       .setHint("50 round noise cells; above it they shrink across (to 1/10.5 at 100), below it down"),
                   &G::textureAspect),
        kit::param("textureDetail",
                   ParamDef(pick(23, 0), 0.0f, 100.0f)
                       .setLabel("Texture Detail")
                       .setHint("percent: the noise's octaves, from 1 at 0 to 4 at 100"),
                   &G::textureDetail),
    };
}

inline kit::Decl<Generator> const& generatorDecl(int n) {
    static kit::Decl<Generator> const first = generatorTable(true), others = generatorTable(false);
    return n == 1 ? first : others;
}

// The effect-wide table: the geometry and stylize groups, the blend, then the generators.
inline kit::Decl<Params> const& effectDecl() {
    static kit::Decl<Params> const table{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("geometry", "Geometry", kCollapsed),
        kit::param("position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel("Rotation"), &Params::rotation),
        kit::param("scale",
                   ParamDef(300.0f, 0.1f, 10000.0f)
                       .setLabel("Scale")
                       .setHint("percent size of the whole leak: at 100 a generator of Scale 100 is a shape of radius "
                                "0.67 frame heights"),
                   &Params::scale),
        kit::param("scaleX",
                   ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale X").setHint("percent of the leak's size across"),
                   &Params::scaleX),
        kit::param("scaleY",
                   ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale Y").setHint("percent of the leak's size down"),
                   &Params::scaleY),
        kit::endGroup(),
        kit::group("stylize", "Stylize", kCollapsed),
        kit::param("opacity",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the leak layer over the picture"),
                   &Params::opacity),
        kit::param("exposure",
                   ParamDef(50.0f, -100.0f, 100.0f)
                       .setLabel("Exposure")
                       .setHint("the leak's brightness, percent: -100 multiplies it by 0.1, 0 keeps it, 50 by 1.3, 100 "
                                "by 5 (the flicker moves it)"),
                   &Params::exposure),
        kit::param("hue",
                   ParamDef(0.0f, 0.0f, 100.0f).setLabel("Hue").setHint("percent of a full turn the leak's hue moves"),
                   &Params::hue),
        kit::param("saturation",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Saturation")
                       .setHint("percent: 100 full colour, -100 grey, 0 unchanged"),
                   &Params::saturation),
        kit::param("blur",
                   ParamDef(35.0f, 0.0f, 100.0f)
                       .setLabel("Blur")
                       .setHint("the leak layer's blur: percent of 0.93 frame heights"),
                   &Params::blur),
        kit::param("blurX",
                   ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blur X").setHint("percent of the layer's blur across"),
                   &Params::blurX),
        kit::param("blurY",
                   ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blur Y").setHint("percent of the layer's blur down"),
                   &Params::blurY),
        kit::param("glowIntensity",
                   ParamDef(0.0f, 0.0f, 400.0f)
                       .setLabel("Glow Intensity")
                       .setHint("percent of the film glow's brightness over the leak layer; 0 no glow"),
                   &Params::glowIntensity),
        kit::param("glowRadius",
                   ParamDef(30.0f, 0.0f, 300.0f)
                       .setLabel("Glow Radius")
                       .setHint("the glow's blur: 2.8 thousandths of the frame height a unit"),
                   &Params::glowRadius),
        kit::param("glowThreshold",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Glow Threshold")
                       .setHint("percent brightness of the leak layer where its glow starts"),
                   &Params::glowThreshold),
        kit::param("flickerAmount",
                   ParamDef(30.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Amount")
                       .setHint("percent of exposure the flicker swings up and down"),
                   &Params::flickerAmount),
        kit::param("flickerSpeed",
                   ParamDef(90.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Speed")
                       .setHint("percent: at 100 the flicker passes two random levels a second"),
                   &Params::flickerSpeed),
        kit::param("flickerRandomness",
                   ParamDef(80.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Randomness")
                       .setHint("percent: 0 a regular swing up and down, 100 random levels"),
                   &Params::flickerRandomness),
        kit::param("mutationRate",
                   ParamDef(30.0f, 0.0f, 500.0f)
                       .setLabel("Texture Mutation Rate")
                       .setHint("percent of a noise cell the textures change through each second"),
                   &Params::mutationRate),
        kit::param("randomSeed",
                   ParamDef(std::int32_t(0), 0, 100)
                       .setLabel("Random Seed")
                       .setHint("picks the flicker's and the textures' random pattern: each number another"),
                   &Params::randomSeed),
        kit::endGroup(),
        kit::param("useSourceAlpha", ParamDef::boolean(true).setLabel("Use Source Alpha"), &Params::useSourceAlpha),
        kit::param("applyMode", kit::menu(kit::BlendMode::Screen, kit::blendModeItems()).setLabel("Blend Mode"), &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the blended result mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
        kit::children(),
    };
    return table;
}

}  // namespace fxx::lightLeaks
