#pragma once
// "videoGlitch" (effects/stylize/videoGlitch.cpp) as its parents set it. Values are as the user
// sees them (percentages as percent); the four glitch groups share their envelope settings
// (`curve`, indexed by Group) and each has a struct of its own values.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct VideoGlitch {
    static constexpr char kName[] = "videoGlitch";

    enum class TriggerMode { Automatic, IntensityThreshold };
    enum class DurationMode { Actual, Average };
    // How a shifted row reads beyond the picture ("edgeHandling").
    enum class EdgeMode { Zero, Tile, Reflect, Clamp };
    enum class BlockSize { Px4, Px8, Px16, Px32, Px64, Px128, Px256 };
    enum class BlockBlend { None, Add, Subtract, Multiply, Screen, Color, Luma };
    enum class MotionBlur { Off, Smooth, Smoother, Smoothest };
    enum class CurveView { Off, RenderOverBlack, RenderOverEffect };
    enum class TimeView { FullEffect, Seconds30, Seconds15, Seconds10, Seconds5, Seconds2 };
    // The glitch groups, in the order of the operator's table.
    enum Group : int { kBlockDamage, kShift, kShake, kFlicker, kGroups };

    // What every group has: its switch ("enable<Group>"), its envelope ("<group>.intensity",
    // ".peakPosition", ".minimumIntensity", ".intensityRandomness", percent) and its two seeds (block
    // damage: ".seed"; the others ".intensitySeed"; all ".intervalSeed").
    struct Curve {
        bool enabled = true;
        float intensity = 40, peakPosition = 50, minimumIntensity = 0, intensityRandomness = 60;
        std::int32_t seed = 0, intervalSeed = 0;
    };
    struct BlockDamage {
        float runLength = 75;
        BlockSize blockSize = BlockSize::Px64;
        float saturation = 200;
        BlockBlend blendMode = BlockBlend::None;
        float patternAmount = 40, patternComplexity = 20, patternOpacity = 30, patternOpacityRandomness = 25,
              colorRandomness = 16;
        bool freezeSource = true;
    };
    struct Shift {
        float lineDuplication = 20, amount = 50, density = 30, runLength = 35, skew = 20, jitter = 6, lineDrop = 20,
              lineDropDensity = 100;
    };
    struct Shake {
        float amount = 500, x = 0, y = 40, rgbSplit = 30, skew = 0, rotate = 0;
        MotionBlur motionBlur = MotionBlur::Off;
    };
    struct Flicker {
        float brightness = 80, brightnessRandomness = 10, brightnessOffset = 100, saturation = 75,
              saturationRandomness = 10, saturationOffset = -50;
    };

    struct Params {
        TriggerMode triggerMode = TriggerMode::Automatic;
        std::int32_t globalSeed = 0;
        float glitchIntensity = 40, intensityRandomness = 10;
        std::int32_t intensitySeed = 0;
        float triggerThreshold = 20, glitchInterval = 20, intervalRandomness = 20;
        std::int32_t intervalSeed = 0;
        bool startAtZero = true;
        float glitchDuration = 35, durationRandomness = 20;
        DurationMode durationMode = DurationMode::Actual;
        EdgeMode edgeHandling = EdgeMode::Reflect;
        Curve curve[kGroups] = {{true, 70, 0, 50, 15}, {true, 40, 50, 0, 60}, {true, 40, 50, 0, 60}, {true, 50, 50, 0, 60}};
        BlockDamage blockDamage{};
        Shift shift{};
        Shake shake{};
        Flicker flicker{};
        bool useBackgroundColor = false;
        Pixel backgroundColor{0, 0, 0, 1};
        CurveView curveView = CurveView::Off;
        TimeView timeView = TimeView::FullEffect;
    };

    // The glitch the transitions play (the Video Glitch Dissolve, the Flutter Cut's flash): harder,
    // shorter-spaced and longer glitches than the effect's own defaults, at `intensity`.
    static Params hard(float intensity) {
        Params p{.glitchIntensity = intensity, .intensityRandomness = 0, .glitchInterval = 10, .intervalRandomness = 10,
                 .glitchDuration = 95};
        p.curve[kBlockDamage].peakPosition = 50;
        p.curve[kBlockDamage].seed = 8;
        p.blockDamage.runLength = 80;
        p.blockDamage.saturation = 125;
        p.blockDamage.patternComplexity = 125;
        p.blockDamage.patternOpacity = 30;
        p.blockDamage.patternOpacityRandomness = 20;
        p.blockDamage.colorRandomness = 65;
        p.curve[kShift].intensity = 50;
        p.curve[kShift].intensityRandomness = 80;
        p.shift = {.lineDuplication = p.shift.lineDuplication, .amount = 800, .density = 75, .runLength = 50, .skew = 25,
                   .jitter = 20, .lineDrop = 0, .lineDropDensity = p.shift.lineDropDensity};
        p.curve[kShake].intensity = 50;
        p.shake.amount = 800;
        p.shake.rgbSplit = 45;
        p.shake.y = 50;
        p.curve[kFlicker].intensity = 100;
        p.curve[kFlicker].intensityRandomness = 26;
        p.flicker.brightness = 100;
        p.flicker.brightnessRandomness = 12;
        p.flicker.saturation = 43;
        p.flicker.saturationOffset = -30;
        return p;
    }
};

}  // namespace fxx::ops
