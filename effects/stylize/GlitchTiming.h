#pragma once
// Video Glitch's settings and timing (videoGlitch.cpp, whose opening comment states the rules): the
// parameters as the stages read them, the declaration rows they share, and the glitch events of
// each group over the frames. Included by videoGlitch.cpp alone, as its other stages are.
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
constexpr int kGroups = VG::kGroups;  // block damage, shift, shake, flicker

// A group's envelope as the stages use it (fractions, x 0.01 of the user's percentages).
struct Group {
    bool enabled = false;
    float intensity = 0, peak = 0, minimum = 0, randomness = 0;  // x 0.01
    std::int32_t seed = 0, intervalSeed = 0;
};

Group groupOf(VG::Curve const& c) {
    return Group{c.enabled, c.intensity * 0.01f, c.peakPosition * 0.01f, c.minimumIntensity * 0.01f,
                 c.intensityRandomness * 0.01f, c.seed, c.intervalSeed};
}

// The Params as the stages read them: percentages as fractions, menus as the numbers the timing and
// the kernels take.
struct Settings {
    std::int32_t globalSeed = 0, intensitySeed = 0, intervalSeed = 0, edgeMode = 2;
    bool threshold = false;       // events start where the intensity crosses the threshold
    bool averageDuration = false;
    bool startAtZero = true;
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

Settings settingsOf(Params const& p) {
    Settings s;
    s.globalSeed = p.globalSeed, s.intensitySeed = p.intensitySeed, s.intervalSeed = p.intervalSeed;
    s.edgeMode = std::int32_t(p.edgeHandling);
    s.threshold = p.triggerMode == VG::TriggerMode::IntensityThreshold;
    s.averageDuration = p.durationMode == VG::DurationMode::Average;
    s.startAtZero = p.startAtZero;
    for (int g = 0; g < kGroups; ++g) s.group[g] = groupOf(p.curve[g]);
    VG::Shift const& h = p.shift;
    s.lineDuplication = h.lineDuplication * 0.01f, s.shiftAmount = h.amount * 0.01f, s.density = h.density * 0.01f;
    s.runLength = h.runLength * 0.01f, s.skew = h.skew * 0.01f, s.jitter = h.jitter * 0.01f;
    s.lineDrop = h.lineDrop * 0.01f, s.lineDropDensity = h.lineDropDensity * 0.01f;
    VG::Shake const& k = p.shake;
    s.shakeAmount = k.amount * 0.01f, s.shakeX = k.x * 0.01f, s.shakeY = k.y * 0.01f, s.rgbSplit = k.rgbSplit * 0.01f;
    s.shakeSkew = k.skew * 0.01f, s.shakeRotate = k.rotate * 0.01f;
    static constexpr int kSteps[] = {0, 8, 4, 1};  // Off, Smooth, Smoother, Smoothest
    s.motionBlurStep = kSteps[std::clamp(int(k.motionBlur), 0, 3)];
    VG::BlockDamage const& d = p.blockDamage;
    s.blockRunLength = d.runLength * 0.01f, s.blockSaturation = d.saturation * 0.01f;
    s.patternAmount = d.patternAmount * 0.01f, s.patternComplexity = d.patternComplexity * 0.01f;
    s.patternOpacity = d.patternOpacity * 0.01f, s.patternOpacityRandomness = d.patternOpacityRandomness * 0.01f;
    s.colorRandomness = d.colorRandomness * 0.01f;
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
    kit::Row<Params> row(kit::param(id, std::move(def)));
    row.read = [outer, inner](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.*outer.*inner = kit::detail::read<T>(v, d, name);
    };
    row.write = [outer, inner](Params const& p) { return kit::detail::write<T>(p.*outer.*inner); };
    return row;
}
// A row read into a member of group g's curve.
template <class T>
kit::Row<Params> curve(std::string const& id, ParamDef def, int g, T VG::Curve::*member) {
    kit::Row<Params> row(kit::param(id.c_str(), std::move(def)));
    row.read = [g, member](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.curve[g].*member = kit::detail::read<T>(v, d, name);
    };
    row.write = [g, member](Params const& p) { return kit::detail::write<T>(p.curve[g].*member); };
    return row;
}

ParamDef number(char const* label, double def, double high, double low = 0) {
    return ParamDef(float(def), float(low), float(high)).setLabel(label);
}
ParamDef seed(char const* label) { return ParamDef(std::int32_t(0), 0, 255).setLabel(label); }
kit::Row<Params> enable(char const* id, char const* label, int g) {
    return curve(id, ParamDef(true).setLabel(label).addFlags(ParamDef::kFlag_ReportChanges), g, &VG::Curve::enabled);
}
// The four values every group has, at the group's index: "<prefix>.intensity" labelled
// `intensity`, the others labelled after `name` ("Shift Peak Position"); its defaults are the
// header's.
kit::Bundle<Params> groupCurve(char const* prefix, char const* intensity, char const* name, int g) {
    VG::Curve const d = Params{}.curve[g];
    std::string const pre = std::string(prefix) + ".", n(name);
    auto row = [&](char const* id, std::string const& label, float def, float VG::Curve::*member) {
        return curve(pre + id, ParamDef(def, 0.0f, 100.0f).setLabel(label.c_str()), g, member);
    };
    return {row("intensity", intensity, d.intensity, &VG::Curve::intensity),
            row("peakPosition", n + " Peak Position", d.peakPosition, &VG::Curve::peakPosition),
            row("minimumIntensity", n + " Minimum Intensity", d.minimumIntensity, &VG::Curve::minimumIntensity),
            row("intensityRandomness", n + " Intensity Randomness", d.intensityRandomness, &VG::Curve::intensityRandomness)};
}
// A group's two seeds.
kit::Bundle<Params> groupSeeds(char const* seedId, char const* seedLabel, char const* intervalId, char const* intervalLabel,
                               int g) {
    return {curve(seedId, seed(seedLabel), g, &VG::Curve::seed),
            curve(intervalId, seed(intervalLabel), g, &VG::Curve::intervalSeed)};
}

// ---- timing ----

struct Event {
    bool active = false;
    int start = 0, duration = 0;
};

struct FrameRecord {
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
        current = int(std::trunc(out.time));
        if (current < 0) current = 0;
        frameCount = int(std::lround(out.duration));
        fieldFlag = out.field != kField_None;
        width = out.size.width;
        height = out.size.height;
        downX = std::max(1, int(std::lround(1.0 / std::max(out.downsample.x, 1e-6f))));
        downY = std::max(1, int(std::lround(1.0 / std::max(out.downsample.y, 1e-6f))));
    }

    std::uint64_t counter(int frame, std::uint32_t seedByte, std::uint32_t tag, std::uint32_t index) const {
        return ((std::uint64_t(std::uint32_t(frame) & 0xFFFFu)) << 48) | (std::uint64_t(seedByte & 0xFFu) << 40) |
               (std::uint64_t(tag & 0xFFu) << 32) | (std::uint64_t(std::uint32_t(p_.globalSeed) & 0xFFu) << 24) |
               (index & 0xFFFFFFu);
    }

    FrameRecord const& record(int f) {
        if (f < 0) f = 0;
        FrameRecord& r = frames_[f];
        if (r.computed) return r;
        // The timing values are read at the frame itself (they may be animated); the switches and
        // seeds are the current frame's.
        Params const q = at_(double(f));
        r.interval = q.glitchInterval * (fieldFlag ? 2.0f : 1.0f);
        r.intervalRandomness = q.intervalRandomness * 0.01f;
        r.randomness = q.intensityRandomness * 0.01f;
        r.threshold = q.triggerThreshold * 0.01f;
        r.duration = q.glitchDuration * 0.01f;
        r.durationRandomness = q.durationRandomness * 0.01f;
        r.draw = PhiloxRandFloatBipolar(counter(f, std::uint32_t(p_.intensitySeed), 1, 0));
        float const gi = q.glitchIntensity * 0.01f;
        r.intensity = std::clamp(gi + gi * r.randomness * r.draw, 0.0f, 1.0f);
        for (int g = 0; g < kGroups; ++g) {
            r.group[g] = Group{};
            if (!p_.group[g].enabled) continue;
            r.group[g] = groupOf(q.curve[g]);
            r.group[g].enabled = true;
        }
        r.computed = true;
        return r;
    }

    // The frame's whole interval when an event starts there, else -1.
    int startAt(std::uint32_t seedByte, int f) {
        FrameRecord const r = record(f);
        float const I = std::max(1.0f, r.interval);
        int const N = std::max(1, int(I));
        if (p_.threshold) {
            float const before = f > 0 ? record(f - 1).intensity : 0.0f;
            return r.intensity >= r.threshold && before < r.threshold ? N : -1;
        }
        if (f == 0 && p_.startAtZero) return N;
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

    Event event(int g, int F) {
        std::uint32_t const seedByte = std::uint32_t(p_.intervalSeed + p_.group[g].intervalSeed) & 0xFFu;
        int n = F, d = -1;
        for (; n >= 0 && F - n <= kLongestEvent; --n)
            if ((d = startAt(seedByte, n)) > 0) break;
        if (n < 0 || F - n > kLongestEvent) return {};
        int G = d;
        bool const average = p_.averageDuration && !p_.threshold;
        if (!average && n + 1 < frameCount)
            for (int h = n + 1; h <= n + 100 && h < frameCount; ++h)
                if (startAt(seedByte, h) > 0) {
                    G = h - n - 1;
                    break;
                }
        FrameRecord const& r = record(n);
        double const l = r.duration, m = r.durationRandomness;
        // A draw of exactly 0 would make the logarithm infinite: the smallest draw above it.
        double const U = std::max<double>(PhiloxRandFloat(counter(n, 0, 0, 2)), 1e-10);
        double const L = d * l + m * ((1 - (G - 1) * l * std::log(U)) - d * l);
        int const duration = int(std::clamp(std::round(L), 1.0, double(kLongestEvent)));
        return Event{n + duration >= F, n, duration};
    }

    float envelope(int g, int F) {
        FrameRecord const r = record(F);
        float v = std::clamp(r.intensity + r.draw * r.randomness * r.intensity, 0.0f, 1.0f) * r.group[g].intensity;
        Event const e = event(g, F);
        if (!e.active || v < 0.00001f) return 0;
        float const pos = float(F - e.start) / float(e.duration);
        if (pos > 1) return 0;
        float const k = r.group[g].peak;
        float const shape = pos < k ? pos / k : pos > k ? 1 - (pos - k) / (1 - k) : 1.0f;
        v *= r.group[g].minimum + (1 - r.group[g].minimum) * shape;
        static constexpr std::uint32_t kTags[kGroups] = {3, 6, 14, 23};
        float const R2 = PhiloxRandFloatBipolar(counter(F, std::uint32_t(p_.group[g].seed), kTags[g], 0));
        return std::clamp(v + r.group[g].randomness * v * R2, 0.0f, 1.0f);
    }

    Settings const& params() const { return p_; }

    int current = 0, frameCount = 0, width = 0, height = 0, downX = 1, downY = 1;
    bool fieldFlag = false;

private:
    Settings const& p_;
    std::function<Params(double)> at_;
    // Only the frames a render looks at: a far frame's number costs no memory.
    std::unordered_map<int, FrameRecord> frames_;
};


}  // namespace
}  // namespace fxx::op_videoGlitch
