/*
 * Answers questions about an effect's state from constant tables, looked up by the effect's
 * identifier, without rendering anything. Notes and engine bounds come back as pointers into their
 * tables, while menu gaps are copied into strings the caller owns. The status mark has no table of
 * its own: it is worked out from the unfinished rows and the menu gaps, so a row added to either
 * changes the mark by itself. Notes and engine bounds do not affect the mark.
 */
#include "host/fxservice/EffectStatus.h"

namespace fxservice {

namespace {

// Rows that name another effect's missing part go with that part: none today.
std::vector<Unfinished> const& unfinishedRows() {
    // Static so that the address unfinishedEffect() hands out stays valid after the call, and
    // const so that no element can move. With no rows, every lookup ends in null.
    static std::vector<Unfinished> const rows;
    return rows;
}

// What a user of an effect built in full should know that its rows do not say: an effect neutral
// by design, a stand-in's method, a bound the engines keep between them. One row a note, in the
// order --describe prints them.
EffectNote const kNotes[] = {
    {"grungeTexture", "look",
     "no look of its own: it declares no controls and hands its input on unchanged, on every output"},
    {"dissolveTransition", "transition",
     "Ease In, Ease Mid and Ease Out shape only the strength of the Color Correct settings (none at either end, "
     "full at the middle); the cross-fade itself is linear over the Dissolve Duration"},
    {"compositeTransition", "transition",
     "the first frame is the outgoing clip blended onto the incoming one in the chosen Blend Mode, not the "
     "outgoing clip alone; the last frame is the incoming clip"},
    {"flutterCut", "transition",
     "a colour ordered \"Before Outgoing\" with frames to show opens the transition with that colour instead of the "
     "outgoing clip; the first and last frames are never flashed"},
    {"colorCorrect", "temperature",
     "Temperature trades red for blue, not blue for amber: red is multiplied by 1 - t and blue by 1 + t (t = "
     "Temperature / 100), green is left as it is, so positive values cool and negative ones warm; at 60 red falls to "
     "40 % and blue rises by 60 %, which turns skin and hair cyan-green (the ranges' Temperature alike, within their "
     "range); Kelvin shifts a colour temperature"},
    {"videoGlitch", "look",
     "the flicker multiplies the colour by (b + 1.01) / (1.01 - b), b = (Brightness Offset + Brightness Randomness "
     "x a draw in -1..1) x Brightness x s^2 (percentages as fractions, s the flicker's strength, at most 1): 6 to 14 "
     "with the default Brightness settings at full strength, up to 201, so a strong flicker turns most of the frame white; a lower "
     "Brightness or Brightness Offset flickers gently, a negative offset darkens"},
    {"dissolveVideoGlitchTransition", "look",
     "the flicker is Video Glitch's, here at Flicker Group Intensity and Brightness 100: it multiplies the colour by up "
     "to 201 where the glitch is strongest, so a Glitch Intensity of 80 turns most of the middle frames white and 100 "
     "all of it; lower videoGlitch.flicker.brightness or videoGlitch.flicker.brightnessOffset, or turn "
     "videoGlitch.enableFlicker off, for glitches without the white"},
    {"dissolveAtmosphericGlow", "view",
     "the Glow and Threshold views show the glow stage alone, of the dissolved frame, at this dissolve's gentler glow "
     "(Intensity 15 and Threshold 55 by default, against Atmospheric Glow's 62 and 37) and, under \"Animate\", growing "
     "and shrinking with the transition: on a photograph little is above the threshold and the Glow view is nearly "
     "transparent (its alpha is the glow's brightness); the rays, smoke, prism, grain, orbs and vignette that light "
     "the Output view are not in it"},
    // The learning effects' results come from our stand-in of the platform's learning library
    // (outside/mlplugin).
    {"mlDepthEstimation", "method",
     "the stand-in learning library estimates depth from classical single-image cues: a ground-plane prior (lower "
     "is nearer), figure and ground by the minimum barrier distance to the top and side borders, objects taking the "
     "ground depth where they stand, refined edge-aware by a guided filter on the picture's luma (0 far to 10 near)"},
    {"lensBlur", "method",
     "zmap.type \"Depth Map ML\": the stand-in learning library's depth, from classical single-image cues (a "
     "ground-plane prior, minimum-barrier figure and ground, guided refinement; see mlDepthEstimation)"},
    {"pickwellFilter", "method",
     "the depth stage (pcfo.depth.*): the stand-in learning library's depth, from classical single-image cues (a "
     "ground-plane prior, minimum-barrier figure and ground, guided refinement; see mlDepthEstimation)"},
    {"mlDenoise", "method",
     "the stand-in learning library estimates the noise (the finest wavelet band's median absolute deviation over "
     "the flattest tenth of the frame) and sets from it non-local means of luma at half and chroma at a quarter "
     "size, the finer bands kept by Wiener gains; \"Light\" keeps more detail, \"Strong\" removes more"},
    {"mlFrameFixer", "method",
     "the stand-in learning library measures motion both ways (DIS optical flow, phase correlation and block "
     "search candidates), moves each pixel to its place at the time asked and takes it from the frame where it is "
     "visible"},
    {"mlRetimer", "method",
     "the stand-in learning library measures motion both ways (DIS optical flow, phase correlation and block "
     "search candidates), moves each pixel to its place at the time asked and takes it from the frame where it is "
     "visible"},
    {"mlMotionBlur", "method",
     "the stand-in learning library's motion is OpenCV's DIS optical flow, fast preset (\"Flow Fast\"), or its "
     "occlusion-aware two-way motion (\"Flow Two-Way\", the default)"},
    {"mlUpRes", "method", "the stand-in learning library enlarges by Lanczos resampling"},
    {"witnessProtection", "method", "the stand-in learning library finds faces with OpenCV's frontal-face Haar cascade"},
    {"licensePlateML", "method", "the stand-in learning library finds licence plates with OpenCV's plate Haar cascade"},
};

// Menu values that do not render, by effect: none today. A row is one menu of one effect with the
// entries whose render fails; the service test renders every entry of every menu and fails on a
// failing entry that has no row here and on a row whose entry renders.
struct GapRow {
    // Compared with the caller's identifier by its exact text, so it must be the registered
    // identifier and not a displayed name. It must not be null, since the comparison reads it as a
    // C string.
    char const* effect;
    // The menu's own parameter; an effect with gaps in two menus takes two rows, which menuGaps()
    // returns as two entries.
    char const* parameter;
    // A vector because menus differ in how many entries fail. It holds pointers only, so the texts
    // must outlive the table, as string literals do.
    std::vector<char const*> items;
};
// Wrapped in a function so that the vectors inside the rows are built on first use and not at
// program start; later calls return the same table.
std::vector<GapRow> const& gapRows() {
    static std::vector<GapRow> const rows;
    return rows;
}

}  // namespace

// Effects whose engines may differ on a few pixels, each with the reason.
EngineBound const kEngineBounds[] = {
    {"displacement", 8,
     "in 8-bit frames the device works in half floats (the GPU Rendering setting's default precision), so a map value "
     "that lies on a footprint's whole-pixel step may round to the other footprint; a white level near or below the "
     "black level stretches the map so steeply that more of its values lie on such a step"},
    {"vectorDisplace", 8,
     "in 8-bit frames the device works in half floats (the GPU Rendering setting's default precision), so a map value "
     "that lies on a footprint's whole-pixel step may round to the other footprint; a white level near or below the "
     "black level stretches the map so steeply that more of its values lie on such a step"},
    {"light", 4,
     "the gobo is placed with the filter's weights in single floats on the device and in doubles on the CPU, which "
     "agree within 1e-4 but at the shutters' hard edges (4e-4 there at the defaults); a light or shadow brightness "
     "far above the default multiplies that edge into the tolerance on a few pixels"},
    {"polarDisplace", 2,
     "in 8-bit frames the device works in half floats (the GPU Rendering setting's default precision), so a map value "
     "that lies on a footprint's whole-pixel step may round to the other footprint"},
    {"atmosphericGlow", 4,
     "the Saturation and Color blend modes take the hue of a nearly grey colour (the background's for Saturation, "
     "the foreground's for Color); where its channels lie within a few thousandths of each other its hue is "
     "decided by rounding, which the device's half floats (8-bit frames) and single floats make differently from "
     "the CPU, and the hue may turn a whole sextant"},
    {"dissolveAtmosphericGlow", 8,
     "the Saturation and Color blend modes take the hue of a nearly grey colour (the background's for Saturation, "
     "the foreground's for Color); where its channels lie within a few thousandths of each other its hue is "
     "decided by rounding, which the device's half floats (8-bit frames) and single floats make differently from "
     "the CPU, and the hue may turn a whole sextant"},
    {"dissolveLensFlareTransition", 12,
     "an element a few pixels across is drawn with the device's own sin, cos and pow, whose last bits may move its "
     "edge by a pixel; an aspect near 0 squashes the elements to lines a pixel or two wide, whose edges are many of "
     "their pixels"},
    {"dissolveLightLeaksTransition", 800,
     "the Saturation and Color blend modes take the hue of a nearly grey colour (the background's for Saturation, "
     "the foreground's for Color); where its channels lie within a few thousandths of each other its hue is "
     "decided by rounding, which the device's half floats (8-bit frames) and single floats make differently from "
     "the CPU, and the hue may turn a whole sextant"},
    {"dissolveMosaic", 8,
     "the Hue blend mode takes the hue of the mosaic's picture; where it is nearly grey (its channels within a few "
     "thousandths of each other) its hue is decided by rounding, which the device's half floats (8-bit frames) and "
     "single floats make differently from the CPU, and the hue may turn a whole sextant"},
    {"dissolveRaysTransition", 8,
     "in 8-bit frames the device works in half floats (the GPU Rendering setting's default precision), so a pixel at "
     "the rays' threshold may fall on its other side and its ray differs"},
    {"dissolveVideoGlitchTransition", 8,
     "in 8-bit frames the device works in half floats (the GPU Rendering setting's default precision), which leave "
     "a grey pixel a rounding off grey; a saturation offset far above the default multiplies that tint to a few code "
     "values"},
    {"lensBlur", 760,
     "the blur is an FFT convolution whose float round-off (about 1e-7 of the brightest value) differs between the "
     "engines; a gamma far above the default raises dark pixels to values below that round-off before the blur and "
     "the reciprocal gamma afterwards lifts the round-off itself into the picture (gamma 10: (1e-7)^0.1 = 0.2), so at "
     "such a gamma the dark pixels next to bright ones differ"},
    {"lensFlare", 4,
     "an element a few pixels across is drawn with the device's own sin, cos and pow, whose last bits may move its "
     "edge by a pixel"},
};

// Gives the row that bounds how many pixels of an effect may lie beyond the tolerance. The bound
// is a share of the frame and not a count: at 1920 x 1080 there are 2,073,600 pixels, so the 4 of
// "light" allows about 829 of them and the 760 of "lensBlur", 7.6 %, about 157,594. Whoever
// compares a render with it has to scale by the frame's size first.
EngineBound const* engineBound(std::string const& effectId) {
    // The first matching row wins, so a second row for the same effect would have no effect; raise
    // or lower the number in the existing row instead. The loop variable must stay a reference,
    // because its address is returned: the address of a copy would dangle.
    for (EngineBound const& b : kEngineBounds)
        if (effectId == b.effect) return &b;
    // Null is an ordinary answer here and means that no exception applies, so the caller must test
    // the pointer before reading the bound or its reason.
    return nullptr;
}

// Looks only at the rows for effects that are unfinished as a whole. An effect whose gaps lie in
// its menus alone is not found here; statusMark() therefore asks menuGaps() as well, and code that
// wants the full answer should go through the mark.
Unfinished const* unfinishedEffect(std::string const& effectId) {
    // unfinishedRows() returns a reference to one lasting vector, and the loop binds to its
    // elements, so the pointer returned is to the table's own row. If the function returned the
    // vector by value, that pointer would be left hanging.
    for (Unfinished const& u : unfinishedRows())
        if (effectId == u.effect) return &u;
    return nullptr;
}

// Unlike the lookups that stop at a first match, this one goes through the whole table, so an
// effect may have several notes, for instance one on "look" and one on "method". They need not
// stand next to each other: their order in the result is their order in the table.
std::vector<EffectNote const*> effectNotes(std::string const& effectId) {
    std::vector<EffectNote const*> notes;
    // Only addresses are collected. The notes lie in a constant array that lasts as long as the
    // program, so the result may be kept after the call, and the caller must not delete what it
    // points to.
    for (EffectNote const& n : kNotes)
        if (effectId == n.effect) notes.push_back(&n);
    // An effect without notes gives an empty vector, which a caller can loop over without a
    // special case.
    return notes;
}

// Turns the rows of one effect into values that stand on their own: the parameter's name and every
// entry are copied into strings, so a caller may change or keep them without touching the table. A
// row for menu "mode" with the entries "A" and "B" becomes one MenuGap with parameter "mode" and
// two items.
std::vector<MenuGap> menuGaps(std::string const& effectId) {
    std::vector<MenuGap> gaps;
    // Rows are taken as they stand and not merged: two rows for the same menu give two gaps. A row
    // with an empty list of entries still gives a gap, with no items, and that alone is enough for
    // a "(partial)" mark, so delete a row when its last entry goes.
    for (GapRow const& row : gapRows())
        if (effectId == row.effect) gaps.push_back(MenuGap{row.parameter, {row.items.begin(), row.items.end()}});
    return gaps;
}

// Chooses the mark from the strongest statement down: a row that renders nothing comes first, then
// any other unfinished row or any menu gap, then no mark. An effect with both a renders-nothing
// row and a menu gap is therefore marked as not built.
std::string statusMark(std::string const& effectId) {
    // The pointer may be null, and both tests below check it before anything is read through it.
    Unfinished const* unfinished = unfinishedEffect(effectId);
    if (unfinished && unfinished->rendersNothing) return "(not built: renders nothing yet)";
    // The order of the two conditions saves work: with an unfinished row the menu table is not
    // searched, and otherwise a single gap suffices, however many there are.
    if (unfinished || !menuGaps(effectId).empty()) return "(partial)";
    // The empty mark is also what an unknown identifier gets, since it matches no row. It says
    // that nothing is recorded against the effect, not that the effect exists; the caller has to
    // know that already.
    return "";
}

}  // namespace fxservice
