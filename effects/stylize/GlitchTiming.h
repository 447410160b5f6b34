/*
 * Turns the user's parameters into a strength per group and frame. declaration() holds the table
 * that fills Params, settingsOf reduces one Params to plain Settings, and GlitchState combines
 * those Settings with Params read again at other frame times. The path ends in envelope: it asks
 * event for the latest glitch, event walks back through startAt, and all three take a frame's
 * values from record, which caches them. Random draws are keyed by frame, seeds and a tag through
 * counter, with no running generator, so a frame's result does not depend on which frames were
 * asked for earlier.
 */
#pragma once
// Video Glitch's settings and timing (videoGlitch.cpp, whose opening comment states the rules): the
// parameters as the stages read them, the effect's declaration table and the rows it shares, and
// the glitch events of each group over the frames. Included by videoGlitch.cpp alone, as its other stages are.
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>
#include <CL/cl.h>
#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "effects/stylize/MosquitoPatterns.h"
#include "effects/stylize/videoGlitch.h"
#include "effects/stylize/WholeFrame.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/fill.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "imaging/Philox.h"
#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

namespace fxx::op_videoGlitch {
namespace {

using Params = ops::VideoGlitch::Params;
using VG = ops::VideoGlitch;
// The curves in Params, the groups in Settings and FrameRecord, and the draw tags in envelope are
// all indexed by the same group number, so the order of the groups must agree in all of them.
constexpr int kGroups = VG::kGroups;  // block damage, shift, shake, flicker

// A group's envelope as the stages use it (fractions, x 0.01 of the user's percentages).
struct Group {
    // A default Group stands for a disabled one: with intensity 0, envelope works out a strength
    // of 0 for it.
    bool enabled = false;
    float intensity = 0, peak = 0, minimum = 0, randomness = 0;  // x 0.01
    // Seeds stay whole numbers. counter keeps their low eight bits, so values 256 apart would draw
    // the same.
    std::int32_t seed = 0, intervalSeed = 0;
};

// The values are listed by position and must follow the member order of Group. Swapping two of its
// floats would still compile and would silently exchange their meanings.
Group groupOf(VG::Curve const& c) {
    return Group{c.enabled, c.intensity * 0.01f, c.peakPosition * 0.01f, c.minimumIntensity * 0.01f,
                 c.intensityRandomness * 0.01f, c.seed, c.intervalSeed};
}

// The Params as the stages read them: percentages as fractions, menus as the numbers the timing and
// the kernels take.
struct Settings {
    // The trigger's intensity, threshold, interval and duration are absent from this struct on
    // purpose: they may be animated, so GlitchState::record reads them at each frame it looks at.
    std::int32_t globalSeed = 0, intensitySeed = 0, intervalSeed = 0, edgeMode = 2;
    bool threshold = false;       // events start where the intensity crosses the threshold
    bool averageDuration = false;
    bool startAtZero = true;
    // event and envelope take the seeds from here and record takes the switches. The curve values
    // that envelope uses come from the frame's own record instead.
    Group group[kGroups];
    // shift (x 0.01)
    float lineDuplication = 0, shiftAmount = 0, density = 0, runLength = 0, skew = 0, jitter = 0, lineDrop = 0,
          lineDropDensity = 0;
    // shake (x 0.01); the motion blur's step in render pixels (0: off)
    float shakeAmount = 0, shakeX = 0, shakeY = 0, rgbSplit = 0, shakeSkew = 0, shakeRotate = 0;
    int motionBlurStep = 0;
    // block damage (x 0.01); the block's side in full-resolution pixels
    float blockRunLength = 0, blockSaturation = 1, patternAmount = 0, patternComplexity = 0, patternOpacity = 0,
          patternOpacityRandomness = 0, colorRandomness = 0;
    int blockSize = 64;
    VG::BlockBlend blockBlend = VG::BlockBlend::None;
    bool freezeSource = false;
    // flicker (x 0.01)
    float brightness = 0, brightnessRandomness = 0, brightnessOffset = 0, saturation = 0, saturationRandomness = 0,
          saturationOffset = 0;
};

// Converts without checking ranges, apart from the two menu indices that are clamped because they
// index an array and set a shift width. A percentage becomes a fraction and may pass 1 where its
// row allows it: a shift amount of 2000 becomes 20.
Settings settingsOf(Params const& p) {
    Settings s;
    s.globalSeed = p.globalSeed, s.intensitySeed = p.intensitySeed, s.intervalSeed = p.intervalSeed;
    s.edgeMode = std::int32_t(p.edgeHandling);
    s.threshold = p.triggerMode == VG::TriggerMode::IntensityThreshold;
    s.averageDuration = p.durationMode == VG::DurationMode::Average;
    s.startAtZero = p.startAtZero;
    // Each curve is converted by the same groupOf that record uses, so a group's fractions mean
    // the same in both places.
    for (int g = 0; g < kGroups; ++g) s.group[g] = groupOf(p.curve[g]);
    VG::Shift const& h = p.shift;
    s.lineDuplication = h.lineDuplication * 0.01f, s.shiftAmount = h.amount * 0.01f, s.density = h.density * 0.01f;
    s.runLength = h.runLength * 0.01f, s.skew = h.skew * 0.01f, s.jitter = h.jitter * 0.01f;
    s.lineDrop = h.lineDrop * 0.01f, s.lineDropDensity = h.lineDropDensity * 0.01f;
    VG::Shake const& k = p.shake;
    s.shakeAmount = k.amount * 0.01f, s.shakeX = k.x * 0.01f, s.shakeY = k.y * 0.01f, s.rgbSplit = k.rgbSplit * 0.01f;
    s.shakeSkew = k.skew * 0.01f, s.shakeRotate = k.rotate * 0.01f;
    // Indexed by the menu's position, so the entries must keep the menu's order. A higher setting
    // gives a smaller step, except that 0 switches the blur off.
    static constexpr int kSteps[] = {0, 8, 4, 1};  // Off, Smooth, Smoother, Smoothest
    s.motionBlurStep = kSteps[std::clamp(int(k.motionBlur), 0, 3)];
    VG::BlockDamage const& d = p.blockDamage;
    s.blockRunLength = d.runLength * 0.01f, s.blockSaturation = d.saturation * 0.01f;
    s.patternAmount = d.patternAmount * 0.01f, s.patternComplexity = d.patternComplexity * 0.01f;
    s.patternOpacity = d.patternOpacity * 0.01f, s.patternOpacityRandomness = d.patternOpacityRandomness * 0.01f;
    s.colorRandomness = d.colorRandomness * 0.01f;
    // The menu's position becomes a power of two: index 0 gives 1 << 2 = 4, index 4 gives 64 and
    // index 6 gives 256. The clamp keeps a value outside the menu within these seven sizes.
    s.blockSize = 1 << (std::clamp(int(d.blockSize), 0, 6) + 2);
    s.blockBlend = d.blendMode;
    s.freezeSource = d.freezeSource;
    VG::Flicker const& f = p.flicker;
    s.brightness = f.brightness * 0.01f, s.brightnessRandomness = f.brightnessRandomness * 0.01f;
    s.brightnessOffset = f.brightnessOffset * 0.01f, s.saturation = f.saturation * 0.01f;
    s.saturationRandomness = f.saturationRandomness * 0.01f, s.saturationOffset = f.saturationOffset * 0.01f;
    return s;
}

// A row read into a member of one of the group structs (`Params::*outer`, then `inner`).
template <class S, class T>
kit::Row<Params> param(char const* id, ParamDef def, S Params::*outer, T S::*inner) {
    // The row starts from the id and definition alone, then gets its own read and write, because
    // the target sits two levels deep and takes two member pointers to reach. Both lambdas capture
    // the pointers by value, since they run long after this call has returned.
    kit::Row<Params> row(kit::param(id, std::move(def)));
    row.read = [outer, inner](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.*outer.*inner = kit::detail::read<T>(v, d, name);
    };
    // The mirror of read: it must name the same member, or a value written out would come back
    // into another parameter.
    row.write = [outer, inner](Params const& p) { return kit::detail::write<T>(p.*outer.*inner); };
    return row;
}
// A row read into a member of group g's curve.
template <class T>
kit::Row<Params> curve(std::string const& id, ParamDef def, int g, T VG::Curve::*member) {
    // As in param, but the first step is an array index, which a member pointer cannot express, so
    // g is captured next to the pointer. g is not checked and must lie in 0 to kGroups - 1.
    kit::Row<Params> row(kit::param(id.c_str(), std::move(def)));
    row.read = [g, member](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.curve[g].*member = kit::detail::read<T>(v, d, name);
    };
    row.write = [g, member](Params const& p) { return kit::detail::write<T>(p.curve[g].*member); };
    return row;
}

// The upper limit comes before the lower one, so that the lower can be left out when it is 0.
// ParamDef takes them the other way round: number("Brightness Offset", 100, 100, -100) means
// default 100, range -100 to 100.
ParamDef number(char const* label, double def, double high, double low = 0) {
    return ParamDef(float(def), float(low), float(high)).setLabel(label);
}
// The range 0 to 255 is exactly the eight bits that counter keeps of a seed, so each setting gives
// a key of its own.
ParamDef seed(char const* label) { return ParamDef(std::int32_t(0), 0, 255).setLabel(label); }
kit::Row<Params> enable(char const* id, char const* label, int g) {
    // The switch is flagged to report its changes, unlike the other rows of a group. Its id is
    // passed whole and does not carry the group's prefix.
    return curve(id, ParamDef(true).setLabel(label).addFlags(ParamDef::kFlag_ReportChanges), g, &VG::Curve::enabled);
}
// The four values every group has, at the group's index: "<prefix>.intensity" labelled
// `intensity`, the others labelled after `name` ("Shift Peak Position"); its defaults are the
// header's.
kit::Bundle<Params> groupCurve(char const* prefix, char const* intensity, char const* name, int g) {
    // Taking the defaults from a fresh Params keeps the table and the struct from drifting apart:
    // a default changed in the struct shows up here by itself. The one curve is copied out before
    // the temporary Params is gone.
    VG::Curve const d = Params{}.curve[g];
    std::string const pre = std::string(prefix) + ".", n(name);
    // Captures by reference, which is enough because the lambda is used only within this function.
    // The rows it returns hold g and the member pointer by value.
    auto row = [&](char const* id, std::string const& label, float def, float VG::Curve::*member, char const* hint) {
        return curve(pre + id, ParamDef(def, 0.0f, 100.0f).setLabel(label.c_str()).setHint(hint), g, member);
    };
    return {
        row("intensity", intensity, d.intensity, &VG::Curve::intensity,
            "percent strength of the group's damage, times the glitch intensity"),
        row("peakPosition", n + " Peak Position", d.peakPosition, &VG::Curve::peakPosition,
            "percent of a glitch's length where the group is strongest: it rises to it and falls after"),
        row("minimumIntensity", n + " Minimum Intensity", d.minimumIntensity, &VG::Curve::minimumIntensity,
            "percent of its strength the group keeps at a glitch's start and end"),
        row("intensityRandomness", n + " Intensity Randomness", d.intensityRandomness, &VG::Curve::intensityRandomness,
            "percent by which the group's strength varies at random from frame to frame")};
}
// A group's two seeds.
kit::Bundle<Params> groupSeeds(char const* seedId, char const* seedLabel, char const* intervalId, char const* intervalLabel,
                               int g) {
    // The ids arrive complete instead of being built from a prefix because the groups do not name
    // them alike: block damage uses "blockDamage.seed" where shift uses "shift.intensitySeed".
    return {curve(seedId, seed(seedLabel).setHint("picks the group's random damage and strength: each number another"),
                  g, &VG::Curve::seed),
            curve(intervalId,
                  seed(intervalLabel)
                      .setHint("moves the group's glitches (added to Interval Seed): each number another timing"),
                  g, &VG::Curve::intervalSeed)};
}

// Rows and bundles as one bundle, in order: a group's own rows around the bundles it shares.
kit::Bundle<Params> joined(std::initializer_list<kit::Decl<Params>::Item> items) {
    // Order matters: the rows between a group's opening and its endGroup belong to it, so
    // everything is appended as listed. The rows are copied, as the elements of an initializer
    // list are const and cannot be moved from.
    kit::Bundle<Params> all;
    for (kit::Decl<Params>::Item const& item : items) all.insert(all.end(), item.rows.begin(), item.rows.end());
    return all;
}

// The trigger, the intensity and the glitches' timing, shown first.
kit::Bundle<Params> timingRows() {
    // These limits carry weight beyond the user interface. The interval's maximum of 100 and the
    // duration's maximum of 100 percent are what kLongestEvent is worked out from, so raising
    // either means working out that bound again.
    return joined({
        kit::param("triggerMode",
                   kit::menu(VG::TriggerMode::Automatic, {"Automatic", "Intensity Threshold"}).setLabel("Trigger Mode"),
                   &Params::triggerMode),
        kit::param("globalSeed",
                   seed("Global Seed").setHint("changes every random draw: each number another glitch pattern"),
                   &Params::globalSeed),
        kit::param("glitchIntensity",
                   number("Glitch Intensity", 40, 100)
                       .setHint("percent strength of every glitch; each group's intensity multiplies it"),
                   &Params::glitchIntensity),
        kit::param("intensityRandomness",
                   number("Intensity Randomness", 10, 100)
                       .setHint("percent by which the glitch intensity varies at random from frame to frame"),
                   &Params::intensityRandomness),
        kit::param("intensitySeed",
                   seed("Intensity Seed").setHint("picks the intensity's random variation: each number another"),
                   &Params::intensitySeed),
        kit::param("triggerThreshold",
                   number("Intensity Trigger Threshold", 20, 100)
                       .setHint("with Intensity Threshold, the percent intensity at which a glitch starts as the "
                                "intensity rises through it"),
                   &Params::triggerThreshold),
        kit::param("glitchInterval",
                   number("Glitch Interval", 20, 100, 1).setHint("frames between glitches (the Automatic trigger)"),
                   &Params::glitchInterval),
        kit::param(
            "intervalRandomness",
            number("Interval Randomness", 20, 100)
                .setHint(
                    "percent: 0 a glitch every Interval frames exactly, 100 every frame the same chance 1 / Interval"),
            &Params::intervalRandomness),
        kit::param("intervalSeed",
                   seed("Interval Seed").setHint("picks when the random glitches start: each number another timing"),
                   &Params::intervalSeed),
        kit::param("startAtZero", ParamDef(true).setLabel("Start at 0"), &Params::startAtZero),
        kit::param("glitchDuration",
                   number("Glitch Duration", 35, 100, 1).setHint("percent of the interval a glitch lasts"),
                   &Params::glitchDuration),
        kit::param("durationRandomness",
                   number("Duration Randomness", 20, 100)
                       .setHint("percent: 0 every glitch lasts its share of the interval, 100 random lengths"),
                   &Params::durationRandomness),
        kit::param("durationMode", kit::menu(VG::DurationMode::Actual, {"Actual", "Average"}).setLabel("Duration Mode"),
                   &Params::durationMode),
        kit::param("edgeHandling",
                   kit::menu(VG::EdgeMode::Reflect, {"Zero", "Tile", "Reflect", "Clamp"}).setLabel("Edge Mode"),
                   &Params::edgeHandling),
    });
}

// The group "Block Damage".
kit::Bundle<Params> blockDamageRows() {
    // The block size menu must keep its order and its doubling from 4 upward, because settingsOf
    // computes the side from the position and never reads the labels. A new size would also need
    // the clamp there widened.
    return joined({
        kit::group("blockDamage.group", "Block Damage", Operator::InitContext::kGroup_Collapsed),
        enable("enableBlockDamage", "Enable Block Damage", VG::kBlockDamage),
        groupCurve("blockDamage", "Block Damage Intensity", "Block", VG::kBlockDamage),
        param("blockDamage.runLength",
              number("Block Run Length", 75, 100)
                  .setHint("percent: how much the damaged blocks cluster into runs along the grid"),
              &Params::blockDamage, &VG::BlockDamage::runLength),
        param("blockDamage.blockSize",
              kit::menu(VG::BlockSize::Px64, {"4", "8", "16", "32", "64", "128", "256"}).setLabel("Block Size"),
              &Params::blockDamage, &VG::BlockDamage::blockSize),
        param("blockDamage.saturation",
              number("Block Saturation", 200, 1000)
                  .setHint("percent saturation of the damaged blocks: 100 unchanged, 0 grey"),
              &Params::blockDamage, &VG::BlockDamage::saturation),
        param("blockDamage.blendMode",
              kit::menu(VG::BlockBlend::None, {"None", "Add", "Subtract", "Multiply", "Screen", "Color", "Luma"})
                  .setLabel("Block Blend Mode"),
              &Params::blockDamage, &VG::BlockDamage::blendMode),
        param("blockDamage.patternAmount",
              number("Pattern Amount", 40, 100).setHint("percent chance that a damaged block gets a pattern"),
              &Params::blockDamage, &VG::BlockDamage::patternAmount),
        param(
            "blockDamage.patternComplexity",
            number("Pattern Complexity", 20, 100)
                .setHint("percent chance that the pattern also breaks into finer blocks (halved at each finer level)"),
            &Params::blockDamage, &VG::BlockDamage::patternComplexity),
        param("blockDamage.patternOpacity",
              number("Pattern Opacity", 30, 100).setHint("percent strength of a pattern's blend toward its colour"),
              &Params::blockDamage, &VG::BlockDamage::patternOpacity),
        param("blockDamage.patternOpacityRandomness",
              number("Vary Pattern Opacity", 25, 100)
                  .setHint("percent by which a pattern's strength varies at random from block to block"),
              &Params::blockDamage, &VG::BlockDamage::patternOpacityRandomness),
        param("blockDamage.colorRandomness",
              number("Vary Pattern Color", 16, 100)
                  .setHint("percent chance that a pattern blends toward a random colour rather than black"),
              &Params::blockDamage, &VG::BlockDamage::colorRandomness),
        param("blockDamage.freezeSource", ParamDef(true).setLabel("Freeze Source"), &Params::blockDamage,
              &VG::BlockDamage::freezeSource),
        groupSeeds("blockDamage.seed", "Block Seed", "blockDamage.intervalSeed", "Block Interval Seed",
                   VG::kBlockDamage),
        kit::endGroup(),
    });
}

// The group "Shift".
kit::Bundle<Params> shiftRows() {
    // Opens and closes its own group, as the three other group bundles do, so declaration can move
    // it as a whole. A row placed after endGroup would fall outside the group.
    return joined({
        kit::group("shift.group", "Shift", Operator::InitContext::kGroup_Collapsed),
        enable("enableShift", "Enable Shift", VG::kShift),
        groupCurve("shift", "Shift Group Intensity", "Shift", VG::kShift),
        param("shift.lineDuplication",
              number("Line Duplication", 20, 100)
                  .setHint("percent chance that a shifted run repeats its first line over the run"),
              &Params::shift, &VG::Shift::lineDuplication),
        param("shift.amount",
              number("Shift Amount", 50, 2000)
                  .setHint("percent of a quarter of the frame width a shifted run moves sideways at most"),
              &Params::shift, &VG::Shift::amount),
        param("shift.density", number("Density", 30, 100).setHint("percent of the lines in shifted runs"),
              &Params::shift, &VG::Shift::density),
        param("shift.runLength",
              number("Run Length", 35, 100)
                  .setHint("percent of a quarter of the frame height a shifted run lasts on average"),
              &Params::shift, &VG::Shift::runLength),
        param("shift.skew",
              number("Skew", 20, 100)
                  .setHint("percent of a quarter of the frame width a shifted run slants over its length at most"),
              &Params::shift, &VG::Shift::skew),
        param("shift.jitter",
              number("Jitter", 6, 100)
                  .setHint("percent of a quarter of the frame width each shifted line jitters at most"),
              &Params::shift, &VG::Shift::jitter),
        param("shift.lineDrop",
              number("Line Drop", 20, 100)
                  .setHint("percent of its alpha a dropped line loses (every other line of a shifted run)"),
              &Params::shift, &VG::Shift::lineDrop),
        param("shift.lineDropDensity",
              number("Line Drop Density", 100, 100)
                  .setHint("percent chance that an even line of a shifted run is dropped"),
              &Params::shift, &VG::Shift::lineDropDensity),
        groupSeeds("shift.intensitySeed", "Shift Intensity Seed", "shift.intervalSeed", "Shift Interval Seed",
                   VG::kShift),
        kit::endGroup(),
    });
}

// The group "Shake".
kit::Bundle<Params> shakeRows() {
    // The motion blur row is hidden but still declared, so its value is read and settingsOf still
    // turns it into a step. Its four entries must match the four steps there.
    return joined({
        kit::group("shake.group", "Shake", Operator::InitContext::kGroup_Collapsed),
        enable("enableShake", "Enable Shake", VG::kShake),
        groupCurve("shake", "Shake Group Intensity", "Shake", VG::kShake),
        param("shake.amount",
              number("Shake Amount", 500, 1000)
                  .setHint("the jolt's reach: value / 200 of the frame height, times Shake X or Y"),
              &Params::shake, &VG::Shake::amount),
        param("shake.x", number("Shake X", 0, 100).setHint("percent of the reach the frame jolts across"),
              &Params::shake, &VG::Shake::x),
        param("shake.y", number("Shake Y", 40, 100).setHint("percent of the reach the frame jolts down"),
              &Params::shake, &VG::Shake::y),
        param("shake.rgbSplit",
              number("RGB Split", 30, 100)
                  .setHint("percent: 0 the channels move together, 100 red, green and blue each their own way"),
              &Params::shake, &VG::Shake::rgbSplit),
        param("shake.skew", number("Skew", 0, 100).setHint("percent of an eighth of a turn the frame skews at most"),
              &Params::shake, &VG::Shake::skew),
        param("shake.rotate",
              number("Rotate", 0, 100).setHint("percent of an eighth of a turn the frame turns at most"),
              &Params::shake, &VG::Shake::rotate),
        param("shake.motionBlur",
              kit::menu(VG::MotionBlur::Off, {"Off", "Smooth", "Smoother", "Smoothest"})
                  .setLabel("Motion Blur")
                  .addFlags(ParamDef::kFlag_Hidden),
              &Params::shake, &VG::Shake::motionBlur),
        groupSeeds("shake.intensitySeed", "Shake Intensity Seed", "shake.intervalSeed", "Shake Interval Seed",
                   VG::kShake),
        kit::endGroup(),
    });
}

// The group "Flicker".
kit::Bundle<Params> flickerRows() {
    // The two offsets are signed, so they pass a low limit of -100 explicitly. Their defaults of
    // 100 and -50 reach the stages as 1.0 and -0.5.
    return joined({
        kit::group("flicker.group", "Flicker", Operator::InitContext::kGroup_Collapsed),
        enable("enableFlicker", "Enable Flicker", VG::kFlicker),
        groupCurve("flicker", "Flicker Group Intensity", "Flicker", VG::kFlicker),
        param("flicker.brightness",
              number("Brightness", 80, 100)
                  .setHint("percent: scales the brightness change b, which gives the factor (b + 1.01) / (1.01 - b): "
                           "about 200 (white) at b = 1"),
              &Params::flicker, &VG::Flicker::brightness),
        param("flicker.brightnessRandomness",
              number("Brightness Randomness", 10, 100)
                  .setHint("percent by which the brightness change varies at random from glitch to glitch"),
              &Params::flicker, &VG::Flicker::brightnessRandomness),
        param("flicker.brightnessOffset",
              number("Brightness Offset", 100, 100, -100)
                  .setHint("percent: the brightness change before the scaling; above 0 brighter, below 0 darker"),
              &Params::flicker, &VG::Flicker::brightnessOffset),
        param("flicker.saturation", number("Saturation", 75, 100).setHint("percent: scales the saturation change"),
              &Params::flicker, &VG::Flicker::saturation),
        param("flicker.saturationRandomness",
              number("Saturation Randomness", 10, 100)
                  .setHint("percent by which the saturation change varies at random from glitch to glitch"),
              &Params::flicker, &VG::Flicker::saturationRandomness),
        param("flicker.saturationOffset",
              number("Saturation Offset", -50, 100, -100)
                  .setHint("percent: the saturation change before the scaling; above 0 more colour, below 0 less"),
              &Params::flicker, &VG::Flicker::saturationOffset),
        groupSeeds("flicker.intensitySeed", "Flicker Intensity Seed", "flicker.intervalSeed", "Flicker Interval Seed",
                   VG::kFlicker),
        kit::endGroup(),
    });
}

// The effect's parameters, in the order the host shows them.
kit::Decl<Params> const& declaration() {
    // Built once, on the first call, which the language makes safe when several threads arrive
    // together. Later calls return the same table, so the reference stays valid until the program
    // ends.
    static kit::Decl<Params> const table{
        kit::input("input", "Input"),
        kit::output(),
        timingRows(),
        blockDamageRows(),
        shiftRows(),
        shakeRows(),
        flickerRows(),
        kit::param("useBackgroundColor", ParamDef(false).setLabel("Use Background Color"), &Params::useBackgroundColor),
        kit::param("backgroundColor", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Background Color"),
                   &Params::backgroundColor),
        kit::group("curves.group", "Curves", Operator::InitContext::kGroup_Collapsed),
        kit::param("curveView",
                   kit::menu(VG::CurveView::Off, {"Off", "Render Over Black", "Render Over Effect"})
                       .setLabel("Curve View")
                       .addFlags(ParamDef::kFlag_ReportChanges),
                   &Params::curveView),
        kit::param("curves.timeView",
                   kit::menu(VG::TimeView::FullEffect,
                             {"Full Effect", "30 Seconds", "15 Seconds", "10 Seconds", "5 Seconds", "2 Seconds"})
                       .setLabel("Time View"),
                   &Params::timeView),
        kit::endGroup(),
    };
    return table;
}

// ---- timing ----

struct Event {
    // Can be false while start and duration are filled in: event then found a glitch that had
    // ended before the frame asked about. Test this before dividing by duration, which is 0 when
    // no glitch was found at all.
    bool active = false;
    int start = 0, duration = 0;
};

// What one frame contributes to the timing, as fractions apart from the interval in frames.
// Neighbouring frames may hold different values when the parameters are animated.
struct FrameRecord {
    // Tells a filled record from the empty one that looking up a new frame in the map creates.
    bool computed = false;
    float intensity = 0, randomness = 0, threshold = 0, duration = 0, durationRandomness = 0, intervalRandomness = 0;
    float interval = 1;
    float draw = 0;  // the frame's bipolar intensity draw
    Group group[kGroups];
};

class GlitchState {
public:
    // `at(t)` reads the operator's Params at frame time t.
    GlitchState(Settings const& p, std::function<Params(double)> at, Operator::OutputContext const& out)
        : p_(p), at_(std::move(at)) {
        // Cuts off the fraction, so time 12.9 belongs to frame 12, and treats times before the
        // start as frame 0.
        current = int(std::trunc(out.time));
        if (current < 0) current = 0;
        frameCount = int(std::lround(out.duration));
        fieldFlag = out.field != kField_None;
        width = out.size.width;
        height = out.size.height;
        // Turns a render scale into a whole number of full-resolution pixels per render pixel: 0.5
        // gives 2 and 1 gives 1. The inner limit avoids a division by zero, the outer one keeps
        // scales above 1 from rounding to 0.
        downX = std::max(1, int(std::lround(1.0 / std::max(out.downsample.x, 1e-6f))));
        downY = std::max(1, int(std::lround(1.0 / std::max(out.downsample.y, 1e-6f))));
    }

    // Packs the key of one draw into separate bit fields: 16 bits of frame, 8 each of seed, tag
    // and global seed, and 24 of index. Frame 1, seed 2, tag 3, global seed 4 and index 5 give
    // 0x0001020304000005. Two draws are independent only if some field differs, so a new use needs
    // a tag or index not yet taken. Frames 65536 apart share their keys.
    std::uint64_t counter(int frame, std::uint32_t seedByte, std::uint32_t tag, std::uint32_t index) const {
        return ((std::uint64_t(std::uint32_t(frame) & 0xFFFFu)) << 48) | (std::uint64_t(seedByte & 0xFFu) << 40) |
               (std::uint64_t(tag & 0xFFu) << 32) | (std::uint64_t(std::uint32_t(p_.globalSeed) & 0xFFu) << 24) |
               (index & 0xFFFFFFu);
    }

    // Fills a frame's record on first use and returns the stored one afterwards. The reference
    // stays valid while other frames are added, since an unordered_map does not move its elements.
    // It writes to the map without a lock, so one GlitchState must not be used from several
    // threads at once.
    FrameRecord const& record(int f) {
        if (f < 0) f = 0;
        FrameRecord& r = frames_[f];
        if (r.computed) return r;
        // The timing values are read at the frame itself (they may be animated); the switches and
        // seeds are the current frame's.
        Params const q = at_(double(f));
        // Rendering in fields doubles the interval, so 20 becomes 40. This is why kLongestEvent
        // reckons with 200 rather than 100.
        r.interval = q.glitchInterval * (fieldFlag ? 2.0f : 1.0f);
        r.intervalRandomness = q.intervalRandomness * 0.01f;
        r.randomness = q.intensityRandomness * 0.01f;
        r.threshold = q.triggerThreshold * 0.01f;
        r.duration = q.glitchDuration * 0.01f;
        r.durationRandomness = q.durationRandomness * 0.01f;
        r.draw = PhiloxRandFloatBipolar(counter(f, std::uint32_t(p_.intensitySeed), 1, 0));
        float const gi = q.glitchIntensity * 0.01f;
        // The draw moves the intensity up or down in proportion to itself: 0.4 with randomness 0.1
        // and a draw of 0.5 gives 0.42. The clamp matters near full strength, where an upward draw
        // would pass 1.
        r.intensity = std::clamp(gi + gi * r.randomness * r.draw, 0.0f, 1.0f);
        for (int g = 0; g < kGroups; ++g) {
            r.group[g] = Group{};
            // A disabled group keeps the cleared values, so its intensity is 0. The switch tested
            // is the one in Settings, not the one at frame f.
            if (!p_.group[g].enabled) continue;
            r.group[g] = groupOf(q.curve[g]);
            // groupOf has just copied the switch as it stands at frame f. Setting it again keeps
            // one switch in force over all frames of the search.
            r.group[g].enabled = true;
        }
        r.computed = true;
        return r;
    }

    // The frame's whole interval when an event starts there, else -1.
    int startAt(std::uint32_t seedByte, int f) {
        // Decides from frame f alone, plus the frame before it in threshold mode, so the same
        // frame gives the same answer whichever frame is being rendered. event relies on this when
        // it searches backward and forward.
        FrameRecord const r = record(f);
        float const I = std::max(1.0f, r.interval);
        // At least 1, because it is the divisor of the phase below and because event takes any
        // positive result as a start.
        int const N = std::max(1, int(I));
        if (p_.threshold) {
            // Only the crossing counts, so an intensity that stays above the threshold starts one
            // glitch and not one per frame. Frame 0 is compared with 0 and can therefore start one
            // itself. The seed plays no part here, so all groups start together in this mode.
            float const before = f > 0 ? record(f - 1).intensity : 0.0f;
            return r.intensity >= r.threshold && before < r.threshold ? N : -1;
        }
        if (f == 0 && p_.startAtZero) return N;
        // The position within the regular grid of N frames, where 0 is the frame on which an
        // evenly timed glitch falls.
        int const phase = f % N;
        float const c = r.intervalRandomness;
        float P = c * ((1 - c) * (std::fabs(2.0f * float(phase) / I - 1.0f) - 1.0f) + 1.0f) / I;
        if (phase == 0) P += 1 - c;
        return P > PhiloxRandFloat(counter(f, seedByte, 0, 1)) ? N : -1;
    }

    // The longest an event lasts, from the limits of its settings: an interval of at most 100
    // frames (200 in fields), a duration of at most 100%, at most 100 frames to the next start and
    // a draw whose logarithm is at least -23.03 give L < 200 + 1 + 199 x 23.03 < 4800. The search
    // for the event of a frame goes no further back: a far frame costs what an early one does.
    static constexpr int kLongestEvent = 5000;

    // Finds the latest start at or before F and works out how long that glitch lasts. A newer
    // start replaces an older glitch even if the older one would still be running, so a group has
    // at most one glitch at a time.
    Event event(int g, int F) {
        // The sum wraps at 256: 200 and 100 give 44. Groups whose sums agree start at the same
        // frames, which is how equal interval seeds keep groups in step.
        std::uint32_t const seedByte = std::uint32_t(p_.intervalSeed + p_.group[g].intervalSeed) & 0xFFu;
        int n = F, d = -1;
        // Walks back from F itself, so a glitch starting on this very frame is found at once. d
        // ends up as the whole interval in force at the start frame, not at F.
        for (; n >= 0 && F - n <= kLongestEvent; --n)
            if ((d = startAt(seedByte, n)) > 0) break;
        if (n < 0 || F - n > kLongestEvent) return {};
        // The gap falls back to the interval when it is not measured below, or when no further
        // start turns up within 100 frames or before the last frame.
        int G = d;
        // Average mode spares the forward search and uses the interval for the gap. It has no
        // effect with the threshold trigger, where the gap is measured in either mode.
        bool const average = p_.averageDuration && !p_.threshold;
        if (!average && n + 1 < frameCount)
            for (int h = n + 1; h <= n + 100 && h < frameCount; ++h)
                if (startAt(seedByte, h) > 0) {
                    // Counts the frames strictly between the two starts: starts at 10 and 25 give
                    // 14, and starts on neighbouring frames give 0.
                    G = h - n - 1;
                    break;
                }
        FrameRecord const& r = record(n);
        double const l = r.duration, m = r.durationRandomness;
        // A draw of exactly 0 would make the logarithm infinite: the smallest draw above it.
        double const U = std::max<double>(PhiloxRandFloat(counter(n, 0, 0, 2)), 1e-10);
        // Blends from a fixed length, d * l, to a random one with an exponential spread, by the
        // randomness m. With d = 20, l = 0.35 and m = 0 this is 7 frames. With m = 1, G = 20 and U
        // = 0.5 it is 1 + 19 * 0.35 * 0.693, about 5.6, which rounds to 6.
        double const L = d * l + m * ((1 - (G - 1) * l * std::log(U)) - d * l);
        // The lower limit is needed because a gap of 0 makes the random part shrink below 1, even
        // below 0, and envelope divides by the duration.
        int const duration = int(std::clamp(std::round(L), 1.0, double(kLongestEvent)));
        // The end frame is included: a start at 10 with duration 7 is active from frame 10 to
        // frame 17, so the position in envelope runs from 0 to exactly 1.
        return Event{n + duration >= F, n, duration};
    }

    // The strength of group g at frame F, from 0 to 1, and 0 when no glitch is running. The
    // strength values come from the record of F, while the start and length come from the record
    // of the start frame, so animating the intensity changes a running glitch but not its length.
    float envelope(int g, int F) {
        FrameRecord const r = record(F);
        float v = std::clamp(r.intensity + r.draw * r.randomness * r.intensity, 0.0f, 1.0f) * r.group[g].intensity;
        Event const e = event(g, F);
        if (!e.active || v < 0.00001f) return 0;
        float const pos = float(F - e.start) / float(e.duration);
        if (pos > 1) return 0;
        float const k = r.group[g].peak;
        // Rises in a straight line to 1 at the peak and falls back to 0 at the end. Neither
        // division can be by zero: pos < k implies k above 0, and pos > k with pos at most 1
        // implies k below 1. A peak at either end is met by the equal case, which gives 1.
        float const shape = pos < k ? pos / k : pos > k ? 1 - (pos - k) / (1 - k) : 1.0f;
        // Lifts the ramp so that its ends rest at the minimum. For a start at 10, duration 8, peak
        // 0.5 and minimum 0.2, frame 12 has position 0.25 and shape 0.5, which gives a factor of
        // 0.2 + 0.8 * 0.5 = 0.6.
        v *= r.group[g].minimum + (1 - r.group[g].minimum) * shape;
        // One tag per group, in group order, so that groups with the same seed still vary
        // independently. They must also stay clear of tags 0 and 1, which the start, duration and
        // intensity draws use.
        static constexpr std::uint32_t kTags[kGroups] = {3, 6, 14, 23};
        float const R2 = PhiloxRandFloatBipolar(counter(F, std::uint32_t(p_.group[g].seed), kTags[g], 0));
        return std::clamp(v + r.group[g].randomness * v * R2, 0.0f, 1.0f);
    }

    Settings const& params() const { return p_; }

    int current = 0, frameCount = 0, width = 0, height = 0, downX = 1, downY = 1;
    bool fieldFlag = false;

private:
    // Held by reference and not copied, so the Settings passed to the constructor must outlive
    // this object; a temporary would leave it dangling.
    Settings const& p_;
    // Called once for each frame on which record is asked for the first time, which may lie well
    // before or after the current one, so it must accept any frame from 0 upward.
    std::function<Params(double)> at_;
    // Only the frames a render looks at: a far frame's number costs no memory.
    std::unordered_map<int, FrameRecord> frames_;
};


}  // namespace
}  // namespace fxx::op_videoGlitch
