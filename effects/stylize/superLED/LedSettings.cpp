// The settings of one Super LED render: the effect's declaration table, each row naming the field
// of the settings record it fills (one identifier, one place: the table declares the parameter and
// reads it), and readSettings, the record of one render with its working resolution.
#include "effects/stylize/superLED/superLED.h"

#include <algorithm>
#include <cmath>

#include "framework/Kit.h"

namespace fxx::superled {

namespace {

using InitContext = Operator::InitContext;
// Group state flag for the groups that start unfolded: the main LED group and the fade map's Matte
// subgroup.
constexpr auto kOpen = InitContext::kGroup_Open;
constexpr auto kCollapsed = InitContext::kGroup_Collapsed;
// Marks a row whose value decides the state of other rows. The ids that UiDef::changed tests in
// superLED.cpp and the ones its constructor hands to addDisabler carry this flag in the table, so
// a new row that switches others on or off belongs with them.
constexpr std::uint32_t kRules = ParamDef::kFlag_ReportChanges;

// Arguments run default, lowest, highest. There is no flags argument, so a row built here cannot
// carry kRules; the switches of the table are checks and choices. Values stay in the unit the user
// sees, mostly percent, and are turned into fractions later, in readSettings or where they are
// used.
ParamDef number(char const* label, float def, float lo, float hi) { return ParamDef(def, lo, hi).setLabel(label); }
// One default and one upper limit serve both axes, and the lower limit is fixed at 0:
// pair("Radius", 100, 300) starts at (100, 100) and runs from 0 to 300 on each axis. A pair that
// may go negative, such as the shear, has to build its ParamDef itself.
ParamDef pair(char const* label, float def, float hi, std::uint32_t flags = 0) {
    return ParamDef(Point2D{def, def}, Point2D{0, 0}, Point2D{hi, hi}, flags).setLabel(label);
}
// The std::int32_t arguments select the whole-number form of ParamDef, where number() selects the
// float one. The limits given here are not relied on when the value is read back: readSettings
// clamps the polygon's side count again, because a stored value can lie outside them.
ParamDef whole(char const* label, std::int32_t def, std::int32_t lo, std::int32_t hi) {
    return ParamDef(def, lo, hi).setLabel(label);
}
ParamDef check(char const* label, bool def, std::uint32_t flags = 0) { return ParamDef::boolean(def, flags).setLabel(label); }
// The fourth component of the Pixel is alpha; the colour rows of the table all start opaque, with
// 1 there.
ParamDef colour(char const* label, Pixel c) { return ParamDef::color(c).setLabel(label); }
// The stored value is the zero-based position in items, so the order of the strings is part of the
// meaning: for "LED Shape" 2 is Polygon, which UiDef::update compares against. Inserting an item
// in the middle shifts the later positions, and the clamps in readSettings and the comparisons in
// superLED.cpp have to move with it.
ParamDef choice(char const* label, std::uint32_t def, std::initializer_list<char const*> items, std::uint32_t flags = 0) {
    StringList list;
    for (char const* item : items) list.push_back(String(item));
    return ParamDef(def, list, flags).setLabel(label);
}
// Takes no limits. The corner pin's defaults show the coordinates in use: upper-left is (-0.5,
// -0.5) and lower-right (0.5, 0.5), so y grows downward and (0, 0) is the middle.
ParamDef point(char const* label, float x, float y) { return ParamDef::point(Point2D{x, y}).setLabel(label); }
// One menu shared by the glow, which starts at 2 (Reflect), and the transform, which starts at 0
// (Transparent). superLED.cpp casts the position straight to EdgeMode, so these items must keep
// the order of that enumeration, and their number must match the 0 to 3 clamps in readSettings.
ParamDef edgeModes(std::uint32_t def) { return choice("Edge Mode", def, {"Transparent", "Repeat", "Reflect", "Wrap"}); }

// The blend menu's positions as "alphaComposite" modes (None, Normal, Lighten, Darken, Multiply,
// Screen, Scale Multiply, Scale Screen, Add, Subtract, Overlay, Under).
std::int32_t const kBlendModes[12] = {0, 1, 2, 3, 4, 5, 9, 10, 13, 14, 15, 22};

// The table, rows in the order the user sees them.
kit::Decl<Settings> const kTable{
        kit::children("matte"),
    kit::input("input", "Input"),
    kit::output(),
    kit::output("fadeMap", PortDef::alpha(String("Fade Map"))),
    kit::group("superLED.led", "LED", kOpen),
    kit::param(
        "superLED.scale",
        number("Scale", 18, 0, 500).setHint("an LED's size, in pixels of a 1920-wide frame (times Scale X, Y / 100)"),
        &Settings::led, &Settings::Led::scale),
    kit::param("superLED.scaleXY", ParamDef::gangedScale(100, 0, 300).setLabel("Scale"), &Settings::led, &Settings::Led::cellScale),
    kit::param(
        "superLED.gap",
        number("Gap", 2, 0, 100).setHint("the gap between LEDs, in pixels of a 1920-wide frame (times Gap X, Y / 100)"),
        &Settings::led, &Settings::Led::gap),
    kit::param("superLED.gapXY", ParamDef::gangedScale(100, 0, 300).setLabel("Gap"), &Settings::led, &Settings::Led::gapScale),
    kit::param("superLED.ledShapeType", choice("LED Shape", 1, {"Square", "Round", "Polygon"}, kRules), &Settings::led, &Settings::Led::shapeType),
    kit::param("superLED.polygonSide", whole("Polygon Side Count", 6, 3, 9).setHint("the sides of a Polygon LED"),
               &Settings::led, &Settings::Led::polygonSide),
    kit::group("superLED.fadeMap.fade", "Fade Map", kCollapsed),
    kit::param("superLED.fadeMap.enable", check("Enable", false, kRules), &Settings::fadeMap, &Settings::FadeMap::enable),
    kit::param("superLED.fadeMap.amt",
               number("Amount", 100, 0, 100).setHint("percent by which the fade map dims the LEDs where it is dark"),
               &Settings::fadeMap, &Settings::FadeMap::amount),
    kit::param("superLED.fadeMap.srctype", choice("Type", 0, {"Matte", "Gradient"}, kRules), &Settings::fadeMap, &Settings::FadeMap::srcType),
    kit::group("superLED.fadeMap.matte.matte", "Matte", kOpen),
    kit::param("superLED.fadeMap.matte.channel", choice("Channel", 4, {"Luma", "Red", "Green", "Blue", "Alpha"}, kRules), &Settings::fadeMap, &Settings::FadeMap::matteChannel),
    kit::param("superLED.fadeMap.matte.blackLevel",
               number("Black Level", 0, -50, 150).setHint("percent of the map's source level that becomes 0"),
               &Settings::fadeMap, &Settings::FadeMap::blackLevel),
    kit::param("superLED.fadeMap.matte.whiteLevel",
               number("White Level", 100, -50, 150).setHint("percent of the map's source level that becomes 1"),
               &Settings::fadeMap, &Settings::FadeMap::whiteLevel),
    kit::param("superLED.fadeMap.matte.blur",
               number("Blur", 10, 0, 100).setHint("blurs the fade map's matte, in thousandths of the frame height"),
               &Settings::fadeMap, &Settings::FadeMap::matteBlur),
    kit::param("superLED.fadeMap.matte.edgeBlurOn", check("Blurred RGB", false), &Settings::fadeMap, &Settings::FadeMap::edgeBlurOn),
    kit::param("superLED.fadeMap.matte.usePostFlickerSrc", check("Flicker Affects Map", true), &Settings::fadeMap, &Settings::FadeMap::usePostFlickerSrc),
    kit::endGroup(),
    kit::group("superLED.fadeMap.grad.grad", "Grad", kCollapsed),
    kit::children("gradient"),
    kit::endGroup(),
    kit::endGroup(),
    kit::param("superLED.edgeFadeOn", check("Bulb Fade On", false, kRules), &Settings::led, &Settings::Led::edgeFadeOn),
    kit::param("superLED.edgeFadeAmt",
               number("Bulb Fade Amount", 50, 0, 100).setHint("percent by which each LED darkens toward its rim"),
               &Settings::led, &Settings::Led::edgeFadeAmt),
    kit::param(
        "superLED.edgeFadeWidth",
        number("Bulb Fade Width", 50, 0, 100).setHint("percent of an LED's size the bulb fade spans, in from its rim"),
        &Settings::led, &Settings::Led::edgeFadeWidth),
    kit::param("superLED.stagger", choice("Stagger", 1, {"Off", "Rows", "Columns"}), &Settings::led, &Settings::Led::stagger),
    kit::param("superLED.deadLeds", number("Dead LEDs", 0, 0, 100).setHint("percent of the LEDs that are dark"),
               &Settings::led, &Settings::Led::deadLeds),
    kit::param("superLED.randLeds",
               number("Dead LED Flicker", 0, 0, 100).setHint("percent: how scattered the dead LEDs are"),
               &Settings::led, &Settings::Led::randLeds),
    kit::param("superLED.deadLedSeed",
               whole("Dead LED Seed", 0, 0, 100).setHint("picks which LEDs are dead: each number another"),
               &Settings::led, &Settings::Led::deadLedSeed),
    kit::children("vyxTint"),
    kit::group("vyxTint", "Tint", kCollapsed),
    kit::param("vyxTint.color", colour("Color", Pixel{1, 1, 1, 1}), &Settings::tint, &Settings::Tint::color),
    kit::param("vyxTint.opacity",
               number("Amount", 0, 0, 100).setHint("percent of the tint colour laid over the picture"), &Settings::tint,
               &Settings::Tint::opacity),
    kit::endGroup(),
    kit::param("superLED.gapFillType", choice("Gap Fill", 1, {"None/Alpha", "Solid Color"}, kRules), &Settings::led, &Settings::Led::gapFillType),
    kit::param("superLED.gapFillColor", colour("Gap Fill Color", Pixel{0, 0, 0, 1}), &Settings::led, &Settings::Led::gapFillColor),
    kit::endGroup(),

    kit::group("keyLight", "Key Light", kCollapsed),
    kit::param("keyLight.enable", check("Enable", true, kRules), &Settings::keyLightEnable),
    kit::children("keyLight"),
    kit::endGroup(),

    kit::children("flicker"),
    kit::group("flicker", "Flicker", kCollapsed),
    kit::param("flicker.enable", check("Enable", true, kRules), &Settings::flicker, &Settings::Flicker::enable),
    kit::param(
        "flicker.speed",
        number("Speed", 25, 0, 100).setHint("percent: the flicker's events every 4 / (value / 100) frames on average"),
        &Settings::flicker, &Settings::Flicker::speed),
    kit::param("flicker.hue", number("Hue", 0, 0, 100).setHint("percent of the hue circle: the flicker's colour"),
               &Settings::flicker, &Settings::Flicker::hue),
    kit::param(
        "flicker.brightness",
        number("Brightness", 10, 0, 100).setHint("percent: the flicker's strength, the brightness of its colour"),
        &Settings::flicker, &Settings::Flicker::brightness),
    kit::param("flicker.saturation",
               number("Saturation", 0, 0, 100).setHint("percent saturation of the flicker's colour"),
               &Settings::flicker, &Settings::Flicker::saturation),
    kit::param("flicker.flickerType", choice("Flicker Type", 1, {"Smooth", "Sharp"}), &Settings::flicker, &Settings::Flicker::flickerType),
    kit::param(
        "flicker.flickerRandomness",
        number("Flicker Randomness", 35, 0, 100).setHint("percent: 0 events at a steady interval, 100 at random times"),
        &Settings::flicker, &Settings::Flicker::flickerRandomness),
    kit::param("flicker.intensityRandomness",
               number("Intensity Randomness", 15, 0, 100)
                   .setHint("percent: each event's strength falls at random to as little as 1 - 0.75 x value / 100"),
               &Settings::flicker, &Settings::Flicker::intensityRandomness),
    kit::param("flicker.blinkLEDs", number("Blink LEDs", 30, 0, 100).setHint("percent of the LEDs that blink"),
               &Settings::flicker, &Settings::Flicker::blinkLEDs),
    kit::param("flicker.randBlinkLeds",
               number("Blink LED Flicker", 75, 0, 100).setHint("percent: how irregular the blinking LEDs' pattern is"),
               &Settings::flicker, &Settings::Flicker::randBlinkLeds),
    kit::param("flicker.blinkIntensity",
               number("Blink Intensity", 25, 0, 100).setHint("percent added to a blinking LED's colour"),
               &Settings::flicker, &Settings::Flicker::blinkIntensity),
    kit::param("flicker.blinkSpeed",
               number("Blink Speed", 5, 0, 100)
                   .setHint("percent: at 100 the blinking pattern's noise moves 10 units a second"),
               &Settings::flicker, &Settings::Flicker::blinkSpeed),
    kit::param("flicker.seed",
               whole("Random Seed", 0, 0, 100)
                   .setHint("picks the flicker's and the blinking's random pattern: each number another"),
               &Settings::flicker, &Settings::Flicker::seed),
    kit::endGroup(),

    kit::children("filmGlow"),
    kit::group("filmGlow", "Glow", kCollapsed),
    kit::param("filmGlow.enable", check("Enable", false, kRules), &Settings::filmGlow, &Settings::FilmGlow::enable),
    kit::param("filmGlow.glowIntensity", number("Intensity", 36, 0, 500).setHint("percent of the glow's brightness"),
               &Settings::filmGlow, &Settings::FilmGlow::glowIntensity),
    kit::param("filmGlow.glowColor", colour("Color", Pixel{1, 1, 1, 1}), &Settings::filmGlow, &Settings::FilmGlow::glowColor),
    kit::param("filmGlow.glowRadius",
               number("Radius", 14, 0, 300).setHint("the glow's blur: 2.8 thousandths of the frame height a unit"),
               &Settings::filmGlow, &Settings::FilmGlow::glowRadius),
    kit::param("filmGlow.glowRadiusXY", pair("Radius", 100, 300), &Settings::filmGlow, &Settings::FilmGlow::glowRadiusXY),
    kit::param("filmGlow.glowThreshold",
               number("Threshold", 10, 0, 100).setHint("percent brightness where the glow starts"), &Settings::filmGlow,
               &Settings::FilmGlow::glowThreshold),
    kit::param(
        "filmGlow.glowFromAlpha",
        number("Glow from Alpha", 0, 0, 100).setHint("percent of the glow's source taken from the picture's alpha"),
        &Settings::filmGlow, &Settings::FilmGlow::glowFromAlpha),
    kit::param("filmGlow.glowUnderLED",
               number("Glow Under LED", 0, 0, 100).setHint("percent by which the glow is hidden under the LEDs"),
               &Settings::filmGlow, &Settings::FilmGlow::glowUnderLED),
    kit::param("filmGlow.edgeMode", edgeModes(2), &Settings::filmGlow, &Settings::FilmGlow::edgeMode),
    kit::group("filmGlow.rgbScale.rgbIndependent", "RGB Independent", kCollapsed),
    kit::param("filmGlow.rgbScale.enable", check("RGB Independent Glows", false, kRules), &Settings::filmGlow, &Settings::FilmGlow::rgbScaleEnable),
    kit::param(
        "filmGlow.rgbScale.redScale",
        number("Red Scale", 85, 0, 1000).setHint("percent of the glow's radius in red, with RGB Independent Glows"),
        &Settings::filmGlow, &Settings::FilmGlow::redScale),
    kit::param("filmGlow.rgbScale.redScaleXY", pair("Red Scale", 100, 500), &Settings::filmGlow, &Settings::FilmGlow::redScaleXY),
    kit::param("filmGlow.rgbScale.greenScale",
               number("Green Scale", 100, 0, 1000)
                   .setHint("percent of the glow's radius in green, with RGB Independent Glows"),
               &Settings::filmGlow, &Settings::FilmGlow::greenScale),
    kit::param("filmGlow.rgbScale.greenScaleXY", pair("Green Scale", 100, 500), &Settings::filmGlow, &Settings::FilmGlow::greenScaleXY),
    kit::param(
        "filmGlow.rgbScale.blueScale",
        number("Blue Scale", 115, 0, 1000).setHint("percent of the glow's radius in blue, with RGB Independent Glows"),
        &Settings::filmGlow, &Settings::FilmGlow::blueScale),
    kit::param("filmGlow.rgbScale.blueScaleXY", pair("Blue Scale", 100, 500), &Settings::filmGlow, &Settings::FilmGlow::blueScaleXY),
    kit::endGroup(),
    kit::endGroup(),

    kit::children("videoGlitch"),
    kit::group("videoGlitch", "Video Glitch", kCollapsed),
    kit::param("videoGlitch.lineShift", check("Enable", false, kRules), &Settings::videoGlitch, &Settings::VideoGlitch::enable),
    kit::param("videoGlitch.glitchIntensity",
               number("Glitch Intensity", 40, 0, 100).setHint("percent strength of the glitch"), &Settings::videoGlitch,
               &Settings::VideoGlitch::glitchIntensity),
    kit::param("videoGlitch.glitchInterval", number("Glitch Interval", 20, 1, 100).setHint("frames between glitches"),
               &Settings::videoGlitch, &Settings::VideoGlitch::glitchInterval),
    kit::param("videoGlitch.glitchDuration",
               number("Glitch Duration", 35, 1, 100).setHint("percent of the interval a glitch lasts"),
               &Settings::videoGlitch, &Settings::VideoGlitch::glitchDuration),
    kit::param("videoGlitch.minimumIntensity",
               number("Shift Minimum Intensity", 20, 0, 100)
                   .setHint("percent of its strength the line shift keeps at a glitch's start and end"),
               &Settings::videoGlitch, &Settings::VideoGlitch::minimumIntensity),
    kit::param("videoGlitch.intensityRandomness",
               number("Shift Intensity Randomness", 50, 0, 100)
                   .setHint("percent by which the line shift's strength varies at random from frame to frame"),
               &Settings::videoGlitch, &Settings::VideoGlitch::intensityRandomness),
    kit::param("videoGlitch.shiftamount",
               number("Shift Amount", 20, 0, 100)
                   .setHint("percent of a quarter of the frame width a shifted run moves sideways at most"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shiftAmount),
    kit::param("videoGlitch.density", number("Density", 30, 0, 100).setHint("percent of the lines in shifted runs"),
               &Settings::videoGlitch, &Settings::VideoGlitch::density),
    kit::param("videoGlitch.runLength",
               number("Run Length", 30, 0, 100)
                   .setHint("percent of a quarter of the frame height a shifted run lasts on average"),
               &Settings::videoGlitch, &Settings::VideoGlitch::runLength),
    kit::param(
        "videoGlitch.seed",
        whole("Random Seed", 0, 0, 100).setHint("changes every random draw of the glitch: each number another pattern"),
        &Settings::videoGlitch, &Settings::VideoGlitch::seed),
    kit::group("videoGlitch.shake.group", "Shake", kCollapsed),
    kit::param("videoGlitch.enableShake", check("Enable", false, kRules), &Settings::videoGlitch, &Settings::VideoGlitch::enableShake),
    kit::param("videoGlitch.shake.shaminimumIntensity",
               number("Shake Minimum Intensity", 0, 0, 100)
                   .setHint("percent of its strength the shake keeps at a glitch's start and end"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeMinimumIntensity),
    kit::param("videoGlitch.shake.shaintensityRandomness",
               number("Shake Intensity Randomness", 60, 0, 100)
                   .setHint("percent by which the shake's strength varies at random from frame to frame"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeIntensityRandomness),
    kit::param("videoGlitch.shake.shamount",
               number("Shake Amount", 500, 0, 1000)
                   .setHint("the jolt's reach: value / 200 of the frame height, times Shake X or Y"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeAmount),
    kit::param("videoGlitch.shake.x",
               number("Shake X", 0, 0, 100).setHint("percent of the reach the frame jolts across"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeX),
    kit::param("videoGlitch.shake.y",
               number("Shake Y", 40, 0, 100).setHint("percent of the reach the frame jolts down"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeY),
    kit::param("videoGlitch.shake.rgbSplit",
               number("RGB Split", 30, 0, 100)
                   .setHint("percent: 0 the channels move together, 100 red, green and blue each their own way"),
               &Settings::videoGlitch, &Settings::VideoGlitch::shakeRgbSplit),
    kit::endGroup(),
    kit::endGroup(),

    kit::children("prismBlur"),
    kit::group("prismBlur", "Prism", kCollapsed),
    kit::param("prismBlur.enable", check("Enable", true, kRules), &Settings::prismBlur, &Settings::PrismBlur::enable),
    kit::param("prismBlur.amount",
               number("Amount", 19, 0, 400)
                   .setHint("percent of the prism smear's start and end transforms applied: its spread"),
               &Settings::prismBlur, &Settings::PrismBlur::amount),
    kit::param("prismBlur.weight",
               number("Weight", 100, 0, 100).setHint("percent of the prism's colours tinting the smear"),
               &Settings::prismBlur, &Settings::PrismBlur::weight),
    kit::param("prismBlur.startcolor", colour("Short Color", Pixel{0, 0, 1, 1}), &Settings::prismBlur, &Settings::PrismBlur::startColor),
    kit::param("prismBlur.midcolor", colour("Mid Color", Pixel{0, 1, 0, 1}), &Settings::prismBlur, &Settings::PrismBlur::midColor),
    kit::param("prismBlur.endcolor", colour("Long Color", Pixel{1, 0, 0, 1}), &Settings::prismBlur, &Settings::PrismBlur::endColor),
    kit::endGroup(),

    kit::group("smoke", "Smoke/Fog", kCollapsed),
    kit::param("smoke.enable", check("Enable", false, kRules), &Settings::smokeEnable),
    kit::children("smoke"),
    kit::endGroup(),

    kit::group("postcc", "Post Color Correct", kCollapsed),
    kit::param("postcc.enable", check("Enable", false, kRules), &Settings::postccEnable),
    kit::children("postcc"),
    kit::endGroup(),

    kit::group("textureDve", "Transform / Corner Pin", kCollapsed),
    kit::param("textureDve.enable", check("Enable", false, kRules), &Settings::textureDve, &Settings::TextureDve::enable),
    kit::param("textureDve.cp1", point("Upper-Left", -0.5f, -0.5f), &Settings::textureDve, &Settings::TextureDve::cp1),
    kit::param("textureDve.cp2", point("Upper-Right", 0.5f, -0.5f), &Settings::textureDve, &Settings::TextureDve::cp2),
    kit::param("textureDve.cp3", point("Lower-Right", 0.5f, 0.5f), &Settings::textureDve, &Settings::TextureDve::cp3),
    kit::param("textureDve.cp4", point("Lower-Left", -0.5f, 0.5f), &Settings::textureDve, &Settings::TextureDve::cp4),
    kit::param("textureDve.position", point("Position", 0, 0), &Settings::textureDve, &Settings::TextureDve::position),
    kit::param("textureDve.scaleMultiplier",
               number("Scale", 100, 0, 500).setHint("percent size of the picture, times Scale X and Y"),
               &Settings::textureDve, &Settings::TextureDve::scaleMultiplier),
    kit::param("textureDve.scale", ParamDef::gangedScale(100, 0, 500).setLabel("Scale"), &Settings::textureDve, &Settings::TextureDve::scale),
    kit::param("textureDve.rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Settings::textureDve, &Settings::TextureDve::rotate),
    kit::param("textureDve.shear",
               ParamDef(Point2D{0, 0}, Point2D{-50, -50}, Point2D{50, 50}, ParamDef::kFlag_GangedScale).setLabel("Shear"), &Settings::textureDve, &Settings::TextureDve::shear),
    kit::param("textureDve.anchor", ParamDef(Point2D{0, 0}, Point2D{-100, -100}, Point2D{100, 100},
                                             ParamDef::kFlag_GangedScale | ParamDef::kFlag_Hidden)
                                        .setLabel("Anchor")),
    kit::param("textureDve.edgeMode", edgeModes(0), &Settings::textureDve, &Settings::TextureDve::edgeMode),
    kit::children("dve"),
        kit::endGroup(),

    kit::children("alphaComposite"),
    kit::param("alphaComposite.applyMode",
               choice("Blend Mode", 0,
                      {"None", "Normal", "Lighten", "Darken", "Multiply", "Screen", "Scale Multiply", "Scale Screen", "Add",
                       "Subtract", "Overlay", "Under"}),
               &Settings::applyMode),
    kit::children("perlinNoise"),
};

}  // namespace

// kTable is private to this source, so this is the way in for others. SuperLEDOp::kDecl binds to
// the same object that readSettings reads through, which keeps the declared parameters and the
// values read from them in step.
kit::Decl<Settings> const& settingsTable() { return kTable; }

// Turns a menu position into the mode number that render casts to kit::BlendMode. The numbers have
// gaps, so the position cannot be used as the mode: position 6 (Scale Multiply) gives 9 and
// position 8 (Add) gives 13. The clamp keeps the index inside the twelve entries for any input; a
// longer menu needs a longer array, a higher bound here and a higher bound in readSettings.
std::int32_t blendModeOf(std::int32_t applyMode) { return kBlendModes[std::clamp(applyMode, 0, 11)]; }

namespace {

// 8,294,400 pixels, kept as a double because the products compared with it are formed in double.
constexpr double kMostWorkingPixels = 3840.0 * 2160.0;

// The working resolution: when one pixel of a 1920-wide full-resolution frame falls below half a
// pixel of this render, the context's roi, dod, size and render scale are enlarged by k. Returns
// the factor F from pixels of that 1920-wide frame to pixels of the working resolution.
Point2D workingResolution(Settings::Led const& l, Operator::OutputContext& out) {
    // Copied by value, as is the downsample below, because out.roi and out.downsample are
    // overwritten further down while the old values are still needed for the new origin and scale.
    Box const B0 = out.roi;
    Point2D const s0 = out.downsample;
    float const W = float(out.size.width), H = float(out.size.height);
    // W / s0.x undoes the render's own reduction and gives the full-resolution width, so base is
    // the number of full-resolution pixels to one reference pixel. A 960-wide render at downsample
    // 0.5 comes from a 1920-wide frame and gives 1.
    float const base = W / s0.x / 1920.0f;
    // The downsample cancels in x, leaving F.x = W / 1920, while F.y is F.x times s0.y / s0.x.
    // Height plays no part: a 960-wide render at downsample (0.5, 0.25) has F = (0.5, 0.25)
    // whatever its height.
    Point2D F{base * s0.x, base * s0.y};
    Point2D const q = l.cellScale;  // "superLED.scaleXY" as read
    // The LED's size in pixels of this render, used only to choose a case below. With q at 100, a
    // scale of 18 and F at 0.5 it is 100 * 18 * 0.01 * 0.5 = 9 pixels.
    Point2D const P{q.x * l.scale * 0.01f * F.x, q.y * l.scale * 0.01f * F.y};
    // 0 stands for "leave the context as it is"; any positive k, including exactly 1, goes through
    // the rewrite of the boxes below.
    float k = 0.0f;
    // Set when k comes from the half-pixel rule. It chooses whether the centre of the new frame is
    // rounded down to a whole pixel.
    bool halfInt = false;
    // An LED with no width or no height gains nothing from a larger frame, so it is left alone.
    // The tests on F also stop a zero width or a zero downsample before they reach the division by
    // F below: the first gives F = 0, the second a value that is not finite.
    if (P.x != 0.0f && P.y != 0.0f && std::isfinite(F.x) && std::isfinite(F.y) && F.x > 0.0f && F.y > 0.0f) {
        // The comparison is strict, so a 960-wide render, where F.x is exactly 0.5, is not
        // enlarged here and falls to the next case.
        if (F.x < 0.5f || F.y < 0.5f) {
            // Brings the smaller of the two factors up to 0.5, and the other one to 0.5 or more,
            // with a single k so that the picture's proportions hold. A 480-wide render at
            // downsample 1 has F = 0.25, so k = 2 and the work is done 960 wide.
            k = 0.5f / std::min(F.x, F.y);
            halfInt = true;
        } else if ((P.x <= 6.0f || P.y <= 6.0f) && (F.x <= 0.5f || F.y <= 0.5f)) {
            // Reached only when neither factor is below 0.5 and at least one equals it, with LEDs
            // of 6 pixels or less on an axis.
            float const m = std::max(s0.x, s0.y);
            // For a downsample of at most 1 on both axes k is 1, which keeps the pixel counts and
            // F. Above that k is 1 / m, below 1, and the larger downsample comes out as 1: with m
            // = 2 the frame is worked at half its size.
            k = m > 1.0f ? 1.0f / m : 1.0f;
        }
    }
    // The enlargement follows the frame's width alone, so a frame far taller than wide would ask
    // for a working frame of gigabytes (1 x 300 for 960 x 288000): the working frame keeps within
    // the pixels of a UHD frame, k lowered to fit, and a frame that cannot be enlarged within them
    // stays as it is.
    if (k > 1.0f && double(W) * double(H) * double(k) * double(k) > kMostWorkingPixels) {
        // Solves W * H * k * k = kMostWorkingPixels for k. The 1 x 300 frame would ask for k =
        // 960; here it gets sqrt(8294400 / 300), about 166.28, for a working frame of 166 x 49883.
        // F then stays below 0.5, so code after this must not count on that minimum.
        k = float(std::sqrt(kMostWorkingPixels / (double(W) * double(H))));
        // The frame already holds as many pixels as allowed, or more. A 400 x 30000 frame would
        // get about 0.83, a reduction, so it is dropped.
        if (k <= 1.0f) k = 0.0f;
    }
    // A frame so large that the enlarged one leaves int's range stays as it is.
    if (k > 0.0f && !B0.isEmpty() && W * k < 1.0e9f && H * k < 1.0e9f) {
        // Truncates, so the working frame can be a fraction of a pixel smaller than W * k by H *
        // k. The bounds tested just above keep both conversions within int.
        int const nx = int(W * k), ny = int(H * k);
        // The centre of the new frame. Under halfInt the integer division drops the odd half
        // pixel: ny = 541 gives 270, where the other case gives 270.5.
        float const hx = halfInt ? float(nx / 2) : float(nx) * 0.5f, hy = halfInt ? float(ny / 2) : float(ny) * 0.5f;
        // Scales the old origin about the centre of the old frame and sets it down about the
        // centre of the new one. With W = 480, k = 2 and B0.x0 = -10 this is (-10 - 240) * 2 + 480
        // = -20.
        float const ox = (float(B0.x0) - W * 0.5f) * k + hx, oy = (float(B0.y0) - H * 0.5f) * k + hy;
        // Converting a float outside int's range is undefined in C++, so a very distant origin
        // skips the rewrite, and a value that is not a number fails the comparison too. With
        // origin and extent both under 1e9 the sums in nb stay under 2e9, which still fits a
        // 32-bit int.
        if (std::fabs(ox) < 1.0e9f && std::fabs(oy) < 1.0e9f) {
            // int() cuts toward zero, which absorbs the small negative origin that truncation
            // leaves: a 361-high frame at y0 = 0 and k = 1.5 has ny = 541 and oy = -270.75 + 270 =
            // -0.75, and lands on 0. Adding nx and ny to the converted origin makes the box
            // exactly that large; its extent comes from the frame's size, not from B0.
            Box const nb{int(ox), int(oy), int(ox) + nx, int(oy) + ny};
            // Box, domain, size, F and downsample change together or not at all. Later passes mix
            // them, so a context with only some of them scaled would place the grid and the source
            // at different resolutions.
            out.roi = nb;
            // render compares this width with that of requestedOutputBox to learn whether the
            // picture has to be resampled to the working size and back at the end.
            out.dod = nb;
            // render divides the requested size by this one for its resampling scale: 480 / 960 =
            // 0.5 for the frame doubled from 480.
            out.size = Size{nb.width(), nb.height()};
            // Keeps F true for the enlarged frame, so lengths multiplied by it come out in working
            // pixels: 0.25 with k = 2 becomes 0.5.
            F = Point2D{F.x * k, F.y * k};
            // May exceed 1: a full-resolution render enlarged twice now says 2. The LED shape
            // texture is made with this value.
            out.downsample = Point2D{s0.x * k, s0.y * k};
        }
    }
    // When nothing was rewritten this is the factor for the resolution asked for, so the caller
    // can apply it without asking which case held.
    return F;
}

}  // namespace

// Besides filling s it may change ctx.output, so it belongs at the start of a render, before the
// source is evaluated. The caller puts the context back from the two requested fields in s.led;
// render does so through its restore step.
void readSettings(Settings& s, Operator::InputContext const& in, Operator::EvalContext& ctx) {
    // Replaces the whole record. No row of the table names sharpRgb, requestedOutputBox or
    // requestedRenderScale, so those three have to be set after this line.
    s = settingsTable().read(in, "superLED");
    // Menu positions and whole numbers stored off their range are clamped, never used as indexes.
    s.filmGlow.edgeMode = std::clamp(s.filmGlow.edgeMode, 0, 3);
    // render casts this to EdgeMode without a test of its own.
    s.textureDve.edgeMode = std::clamp(s.textureDve.edgeMode, 0, 3);
    s.flicker.flickerType = std::clamp(s.flicker.flickerType, 0, 1);
    s.led.shapeType = std::clamp(s.led.shapeType, 0, 2);
    // The same limits as the parameter's row; change both together.
    s.led.polygonSide = std::clamp(s.led.polygonSide, 3, 9);
    s.led.stagger = std::clamp(s.led.stagger, 0, 2);
    s.led.gapFillType = std::clamp(s.led.gapFillType, 0, 1);
    // blendModeOf clamps again by itself, so this keeps the record's own value within the menu for
    // other readers.
    s.applyMode = std::clamp(s.applyMode, 0, 11);
    s.fadeMap.srcType = std::clamp(s.fadeMap.srcType, 0, 1);
    // fadeMatte adds 1 and casts the sum to the matte's channel, so 0 to 4 here become 1 to 5
    // there.
    s.fadeMap.matteChannel = std::clamp(s.fadeMap.matteChannel, 0, 4);
    // Percentages kept as fractions.
    s.flicker.hue *= 0.01f;
    // The flicker stage works out its colour from fractions and multiplies the result by 100 for
    // the child: a brightness of 10 becomes 0.1 and, at saturation 0, comes out as 10 in red,
    // green and blue. Speed and the two randomness values are handed on as percent and must not be
    // scaled here.
    s.flicker.brightness *= 0.01f;
    s.flicker.saturation *= 0.01f;
    // The other blink settings, the share of LEDs, their irregularity and intensity, stay in
    // percent in this record.
    s.flicker.blinkSpeed *= 0.01f;
    // The map's black level, white level and blur are not scaled: they go to the matte child as
    // stored.
    s.fadeMap.amount *= 0.01f;
    // The checkbox "Blurred RGB" asks for the opposite of this flag. At its default, off, sharpRgb
    // is true and render combines the source with its blurred copy in the edge-blur pass; when
    // ticked, the LEDs take the blurred picture itself. It has no effect when the fade map is a
    // gradient, which yields no blurred source.
    s.fadeMap.sharpRgb = !s.fadeMap.edgeBlurOn;
    // LED size and gap in pixels of the working resolution.
    Settings::Led& l = s.led;
    // Must be saved, with the scale below, before workingResolution overwrites both in the
    // context. Saved later, render would see no difference in width and hand back the picture at
    // the working size.
    l.requestedOutputBox = ctx.output.roi;
    l.requestedRenderScale = ctx.output.downsample;
    // Reads cellScale as stored, so the conversion of cellScale has to come after it; the other
    // way round F would count twice in the LED size it tests.
    Point2D const F = workingResolution(l, ctx.output);
    // From here on the field is no longer the user's percentage but that percentage times F. A
    // stored 100 with F = 0.5 becomes 50, and with a scale of 18 the LED measures 18 * 50 * 0.01 =
    // 9 working pixels.
    l.cellScale = Point2D{l.cellScale.x * F.x, l.cellScale.y * F.y};
    // The gap takes the same factor as the LED, so the ratio between them is the same at each
    // render resolution. l.scale and l.gap keep their stored values, because F must enter each
    // product only once.
    l.gapScale = Point2D{l.gapScale.x * F.x, l.gapScale.y * F.y};
}

}  // namespace fxx::superled
