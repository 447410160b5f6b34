// "videoGlitch" (the effect "Video Glitch"): damaged digital video. Glitch events start at chosen
// frames and last a number of frames; while a group's event runs, its stage damages the picture
// with the group's envelope s (0 to 1: rising from the event's start to its peak position and
// falling to its last frame), in this order:
//   - block damage: a run-length walk over a grid of square blocks picks damaged blocks; each shows
//     the source (frozen at the event's start frame with "freezeSource"), blended towards a random
//     colour by one of 64 "mosquito" patterns on whole blocks and finer sub-blocks, its saturation
//     scaled; the layer of damaged blocks is laid over the picture with the block blend mode
//     ("alphaComposite");
//   - shift: runs of lines displaced sideways, slanted, jittered, one line repeated over a run,
//     every other line made partly transparent;
//   - shake: the frame displaced, skewed and rotated about its centre, each colour channel by its
//     own amounts with the RGB split, averaged over steps from rest with the motion blur;
//   - flicker: the frame brightened or darkened and its saturation raised or lowered.
// Then, with "useBackgroundColor", the result is laid over the background colour ("fill", then
// "alphaComposite" in "Normal"), and the curve view draws the four envelopes over a window of
// frames (over the result, or alone on black with "Render Over Black", which runs no stage).
//
// Timing: every random number is a Philox draw from a 64-bit counter of a frame (bits 48..63), a
// seed byte (40..47), a purpose tag (32..39), the global seed (24..31) and an index, so any frame
// renders on its own, in any order, the same. A frame's values (interval, randomness, intensity)
// are read at that frame; an event at frame F is found by walking back to the frame that started
// it, and lasts the interval times "glitchDuration", varied by "durationRandomness". The block
// damage's, shake's and flicker's draws are those of the event's start frame, so one event keeps
// its blocks, direction and change while its strength follows the envelope.
//
// Regions: the shift and the shake read across the frame, so the input is asked for over the
// frame, and a stage that one of them follows renders the whole input (tiles read the same
// picture); the shift pattern and the block grid are made over the full-resolution frame, so tiles
// and render scales see the same runs and blocks. The output covers the request within the input.
// Engines: the CPU rows and the kernels "videoGlitch.blockDamage", "videoGlitch.shift" and
// "videoGlitch.flicker" take the same steps (within 1e-5); both resolve a shifted point beyond the
// picture by the same edge rule ("Reflect" mirrors without repeating the edge pixel). The shake's
// "videoGlitch.shake" takes the same pixels as its CPU rows (the nearest pixel, half away from
// zero, of a point computed with the same fused multiply-adds, and the same edge rule), so a frame
// that the host renders again on the CPU, or tiles from both engines, look the same. The stages
// write new images; the input is never changed in place.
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

namespace fxx {

std::uint8_t const* mosquitoPatterns() {
    static std::vector<std::uint8_t> const table = [] {
        int const side = kMosquitoPatternSide, area = side * side;
        std::vector<std::uint8_t> t(std::size_t(kMosquitoPatternCount) * std::size_t(area));
        for (int p = 0; p < kMosquitoPatternCount; ++p) {
            int const k = p % 32, u = k % 7, v = k / 7;
            for (int y = 0; y < side; ++y) {
                double const b = v == 0 ? 0.0 : M_PI * y * std::ldexp(1.0, v - 1) / side;
                double const cb = std::cos(b) * std::cos(b), sb = std::sin(b) * std::sin(b);
                for (int x = 0; x < side; ++x) {
                    double const a = u == 0 ? 0.0 : M_PI * x * std::ldexp(1.0, u - 1) / side;
                    double const ca = std::cos(a) * std::cos(a), sa = std::sin(a) * std::sin(a);
                    double const w = p < 32 ? ca * cb + sa * sb : sa * cb + ca * sb;
                    t[std::size_t(p) * std::size_t(area) + std::size_t(y * side + x)] =
                        std::uint8_t(std::floor(128.0 * std::sqrt(w) + 0.5));
                }
            }
        }
        return t;
    }();
    return table.data();
}

}  // namespace fxx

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

// ---- the stages ----

// A coordinate beyond [lo, hi) by the edge rule: 0 zero (-1: transparent), 1 tile, 2 reflect
// without repeating the edge, 3 clamp. The kernels resolve the same way. A coordinate within one
// period of the box (every shaken or shifted point of a modest jolt) takes no division.
inline int resolve(int v, int lo, int hi, int mode) {
    if (v >= lo && v < hi) return v;
    int const w = hi - lo;
    if (w <= 0) return -1;
    switch (mode) {
    case 1:
        if (v < lo && v >= lo - w) return v + w;
        if (v >= hi && v < hi + w) return v - w;
        return lo + ((v - lo) % w + w) % w;
    case 2: {
        if (w == 1) return lo;
        if (v < lo && lo - v <= w - 2) return lo + (lo - v);
        if (v >= hi && v - hi + 1 <= w - 2) return hi - 1 - (v - hi + 1);
        int const period = 2 * w - 2;
        int t = ((v - lo) % period + period) % period;
        return lo + (t < w ? t : period - t);
    }
    case 3: return std::clamp(v, lo, hi - 1);
    default: return -1;
    }
}

// One row of the shift as the kernel reads it (20 bytes).
struct ShiftLine {
    std::int32_t active;
    std::int32_t shift;
    std::int32_t drop;
    float dropAlpha;
    std::int32_t sourceY;
};
static_assert(sizeof(ShiftLine) == 20);

// The run pattern of the whole full-resolution frame, as row descriptors of every line.
std::vector<ShiftLine> shiftLines(GlitchState& st, float s) {
    Settings const& p = st.params();
    int const fullW = st.width * st.downX, n = st.height * st.downY;
    int const start = st.event(1, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.group[1].seed);
    auto uniform = [&](std::uint32_t tag, int index) {
        return double(PhiloxRandFloat(st.counter(start, seedByte, tag, std::uint32_t(index))));
    };
    auto bipolar = [&](std::uint32_t tag, int index) {
        return double(PhiloxRandFloatBipolar(st.counter(start, seedByte, tag, std::uint32_t(index))));
    };
    // -ln U x mean, kept within the frame (a draw of 0 would be endless).
    auto runOf = [&](double U, double mean) { return std::min(std::round(-std::log(std::max(U, 1e-10)) * mean), double(n) + 1); };
    double const shiftPx = p.shiftAmount * s * fullW * 0.25, skewPx = p.skew * s * fullW * 0.25,
                 jitterPx = fullW * p.jitter * s * 0.25;
    double const D = 0.99 * p.density + 0.01, runMean = n * (0.99 * p.runLength + 0.01) * 0.25,
                 gapMean = (1 / D - 1) * runMean;
    std::vector<ShiftLine> lines(std::size_t(std::max(n, 0)));
    std::vector<char> duplicate(lines.size(), 0);
    bool active = D > uniform(7, 0);
    int runStart = 0, runLength = int(runOf(uniform(8, 0), gapMean));
    double offset = 0, slope = 0;
    bool dup = false;
    for (int i = 0; i < n; ++i) {
        if (i == runStart + runLength) {
            double const mean = active ? gapMean : runMean;
            active = !active;
            runLength = std::max(1, int(runOf(uniform(8, i), mean)));
            runStart = i;
        }
        ShiftLine& line = lines[std::size_t(i)];
        line = ShiftLine{0, 0, 0, 0, i};
        if (!active) continue;
        if (i == runStart) {
            double const R5 = bipolar(5, i), Ra = bipolar(0xa, i), Uc = uniform(0xc, i);
            offset = Ra * skewPx * 0.5 + R5 * shiftPx;
            slope = -(Ra * skewPx) / runLength;
            dup = p.lineDuplication > Uc;
        }
        if (double(i - runStart) / runLength >= s) dup = false;
        double shift = (i - runStart) * slope + offset;
        if (p.jitter > 0) shift += bipolar(9, i) * jitterPx;
        line.active = 1;
        line.shift = int(std::lround(shift));
        line.dropAlpha = 1 - p.lineDrop;
        line.drop = i % 2 == 0 && p.lineDrop > 0 && p.lineDropDensity * s > uniform(0xb, i) ? 1 : 0;
        duplicate[std::size_t(i)] = dup;
        // A duplicated stretch repeats its first row, wherever the region starts.
        if (i > 0 && dup && duplicate[std::size_t(i - 1)]) line.sourceY = lines[std::size_t(i - 1)].sourceY;
    }
    return lines;
}

// ---- shake ----

// A destination point's source point (m0 x + m1 y + m2, m3 x + m4 y + m5); the kernel takes the
// eight floats, the last two unused.
struct Affine {
    float m[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    // Fused multiply-adds, as the kernel computes the point, so both engines pick the same pixel.
    Point2D map(float x, float y) const {
        return Point2D{std::fma(m[0], x, std::fma(m[1], y, m[2])), std::fma(m[3], x, std::fma(m[4], y, m[5]))};
    }
};

// One jolt: skew and rotation angles in radians, a displacement in render pixels.
struct Jolt {
    float skew = 0, rotate = 0, dx = 0, dy = 0;
};
using Jolts = std::array<Jolt, 4>;     // red, green, blue, and the common one (alpha's)
using Transforms = std::array<Affine, 4>;  // per output channel R, G, B, A

// The jolts of the shake event: bipolar draws of its start frame, scaled by the envelope s.
Jolts shakeJolts(GlitchState& st, float s) {
    Settings const& p = st.params();
    int const start = st.event(VG::kShake, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.intensitySeed + p.group[VG::kShake].seed) & 0xFFu;
    auto R = [&](std::uint32_t i) { return PhiloxRandFloatBipolar(st.counter(start, seedByte, 0xd, i)); };
    float const ratio = float(st.downY / st.downX);
    float const A = float(st.height) * p.shakeAmount * 0.5f * s;
    float const ax = ratio * s * p.shakeX * A, ay = s * p.shakeY * A;
    float const eighth = 2.0f * float(M_PI) * 0.125f;
    float const rotMax = p.shakeRotate * eighth * s, skewMax = p.shakeSkew * eighth * s;
    Jolts j;
    for (std::uint32_t k = 0; k < 3; ++k)
        j[k] = Jolt{R(0x80 + k) * s * skewMax, R(0x60 + k) * s * rotMax, R(0x30 + k) * ax, R(0x40 + k) * ay};
    j[3] = Jolt{R(0x70) * s * skewMax, R(0x50) * s * rotMax, R(0x10) * ax, R(0x20) * ay};
    return j;
}

// The channel transforms at the fraction t of the motion with the split d: about the frame's
// centre c, the point p goes to q = p - c + o, turned by theta, sheared along x by tan(phi), + c.
Transforms shakeTransforms(Jolts const& j, int W, int H, float t, float d) {
    float const cx = float(W) * 0.5f, cy = float(H) * 0.5f;
    auto build = [&](float phi, float theta, float ox, float oy) {
        float const tn = std::tan(phi), cs = std::cos(theta), sn = std::sin(theta);
        Affine a;
        a.m[0] = cs + tn * sn, a.m[1] = -sn + tn * cs;
        a.m[3] = sn, a.m[4] = cs;
        a.m[2] = a.m[0] * (ox - cx) + a.m[1] * (oy - cy) + cx;
        a.m[5] = a.m[3] * (ox - cx) + a.m[4] * (oy - cy) + cy;
        return a;
    };
    Jolt const& c = j[3];
    Transforms m;
    for (int k = 0; k < 3; ++k) {
        Jolt const& e = j[std::size_t(k)];
        m[std::size_t(k)] = build(((e.skew - c.skew) * d + c.skew) * t, -((e.rotate - c.rotate) * d + c.rotate) * t,
                                  ((e.dx - c.dx) * d + c.dx) * t, ((e.dy - c.dy) * d + c.dy) * t);
    }
    float const h = (1 - d) * t;
    m[3] = build(c.skew * h, -c.rotate * h, c.dx * h, c.dy * h);
    return m;
}

// The motion blur's steps: the largest corner movement over the step size, at least one. A
// movement that is not a finite number (never from the menus' values) takes one step.
int shakeSteps(Jolts const& j, int W, int H, float d, int step) {
    if (step <= 0) return 1;
    Transforms const m = shakeTransforms(j, W, H, 1.0f, d);
    float const corners[4][2] = {{0, 0}, {float(W), 0}, {float(W), float(H)}, {0, float(H)}};
    double far = 0;
    for (Affine const& a : m)
        for (auto const& c : corners) {
            Point2D const q = a.map(c[0], c[1]);
            far = std::max(far, std::hypot(double(q.x) - c[0], double(q.y) - c[1]));
        }
    double const n = std::ceil(far / step);
    return std::isfinite(n) ? int(std::clamp(n, 1.0, 1e6)) : 1;
}

// A mapped coordinate as the CPU takes it: the nearest pixel (half away from zero), kept within
// the int range (far points resolve like any point beyond the edge). std::round's result without
// its call: below 1e9 the truncation and the fraction v - trunc(v) are exact.
inline int nearestPixel(float v) {
    if (!(std::fabs(v) < 1e9f)) return v > 0 ? 1000000000 : -1000000000;
    int i = int(v);
    float const f = v - float(i);
    if (f >= 0.5f) ++i;
    else if (f <= -0.5f) --i;
    return i;
}

// One row of a shake step on the CPU: each output channel c reads the input's channel c at the
// nearest pixel of its transform (the inner multiply-add of a row once, the outer per pixel, in
// the order Affine::map takes them), resolved by the edge mode; with an accumulator `q` the read
// is added at the step's opacity. Built twice, with the processor's fused multiply-add and with
// the library's (the same results); the first contracts nothing else into a fused multiply-add.
// With `straighten` the picture holds premultiplied pixels read as straight: each read channel is
// divided by the alpha of its pixel as the engine's straightening pass divides it (an alpha below
// 0.0001, or NaN, reads all zero), so no straightened copy of the frame is made.
struct ShakeRow {
    Transforms const& m;
    Image const& in;
    int edge;
    float opacity;
    bool straighten = false;
};
inline float straightChannel(float const* p, int c) {
    float const a = p[3];
    if (!(a >= 0.0001f)) return 0.0f;
    return c == 3 ? a : p[c] / a;
}
__attribute__((always_inline)) inline void shakeRowBody(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    Box const sd = r.in.dod;
    float const fy = float(y);
    float cx[4], cy[4];
    for (int c = 0; c < 4; ++c) {
        float const* m = r.m[std::size_t(c)].m;
        cx[c] = __builtin_fmaf(m[1], fy, m[2]);
        cy[c] = __builtin_fmaf(m[4], fy, m[5]);
    }
    std::uint8_t const* const base = r.in.data;
    std::ptrdiff_t const rowBytes = r.in.rowBytes;
    for (int x = x0; x < x1; ++x, o += 4) {
        float const fx = float(x);
        for (int c = 0; c < 4; ++c) {
            float const* m = r.m[std::size_t(c)].m;
            int sx = nearestPixel(__builtin_fmaf(m[0], fx, cx[c]));
            int sy = nearestPixel(__builtin_fmaf(m[3], fx, cy[c]));
            if (!(sx >= sd.x0 && sx < sd.x1)) sx = resolve(sx, sd.x0, sd.x1, r.edge);
            if (!(sy >= sd.y0 && sy < sd.y1)) sy = resolve(sy, sd.y0, sd.y1, r.edge);
            float v = 0.0f;
            if (sx >= 0 && sy >= 0) {
                float const* const p = reinterpret_cast<float const*>(base + std::ptrdiff_t(sy - sd.y0) * rowBytes +
                                                                      std::ptrdiff_t(sx - sd.x0) * 16);
                v = r.straighten ? straightChannel(p, c) : p[c];
            }
            o[c] = q ? q[c] + v * r.opacity : v;
        }
        if (q) q += 4;
    }
}
__attribute__((target("fma"), optimize("fp-contract=off"))) void shakeRowFma(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    shakeRowBody(r, y, x0, x1, q, o);
}

// The same row eight pixels at a time (AVX2 and the fused multiply-add): each lane's point and its
// nearest pixel are the scalar row's. Each output pixel loads the (up to) four source pixels its
// channels read whole and takes channel c from the c-th of them, so a straightening read divides
// by an alpha that came with the same load (no gathers). Lanes whose point lies outside the
// picture's box are resolved by the edge rule one by one (a transparent one reads a zero pixel);
// eight pixels with any point beyond 1e9 (or not a number) go through the scalar row.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void shakeRowAvx2(ShakeRow const& r, int y, int x0, int x1,
                                                                                  float const* q, float* o) {
    Box const sd = r.in.dod;
    float const fy = float(y);
    __m256 cx[4], cy[4], m0[4], m3[4];
    for (int c = 0; c < 4; ++c) {
        float const* m = r.m[std::size_t(c)].m;
        cx[c] = _mm256_set1_ps(__builtin_fmaf(m[1], fy, m[2]));
        cy[c] = _mm256_set1_ps(__builtin_fmaf(m[4], fy, m[5]));
        m0[c] = _mm256_set1_ps(m[0]);
        m3[c] = _mm256_set1_ps(m[3]);
    }
    __m256i const lo = _mm256_set1_epi32(std::max(sd.x0, 0) - 1), hi = _mm256_set1_epi32(sd.x1);
    __m256i const top = _mm256_set1_epi32(std::max(sd.y0, 0) - 1), bottom = _mm256_set1_epi32(sd.y1);
    __m256i const ox = _mm256_set1_epi32(sd.x0), oy = _mm256_set1_epi32(sd.y0);
    std::int32_t const rowFloats = std::int32_t(r.in.rowBytes / 4);
    __m256i const rowStride = _mm256_set1_epi32(rowFloats);
    __m256 const half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f), far = _mm256_set1_ps(1e9f);
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m128 const opacity = _mm_set1_ps(r.opacity);
    __m128 const least = _mm_set1_ps(0.0001f);
    float const* const base = reinterpret_cast<float const*>(r.in.data);
    static float const kNothing[4] = {0, 0, 0, 0};
    // The edge rule in lanes for points within a period of the box (resolve's first cases); lanes
    // beyond stay outside the box and are resolved one by one.
    int const edge = sd.width() > 0 && sd.height() > 0 ? r.edge : 0;
    auto within = [&](__m256i v, int a, int b) {
        __m256i const lo = _mm256_set1_epi32(a), last = _mm256_set1_epi32(b - 1), w = _mm256_set1_epi32(b - a);
        __m256i const below = _mm256_cmpgt_epi32(lo, v), above = _mm256_cmpgt_epi32(v, last);
        __m256i const one = _mm256_set1_epi32(1);
        switch (edge) {
        case 1: {
            __m256i const up = _mm256_and_si256(below, _mm256_cmpgt_epi32(v, _mm256_sub_epi32(lo, _mm256_add_epi32(w, one))));
            __m256i const down = _mm256_and_si256(above, _mm256_cmpgt_epi32(_mm256_add_epi32(last, _mm256_add_epi32(w, one)), v));
            v = _mm256_blendv_epi8(v, _mm256_add_epi32(v, w), up);
            return _mm256_blendv_epi8(v, _mm256_sub_epi32(v, w), down);
        }
        case 2: {
            // lo - v <= w - 2 and v - hi + 1 <= w - 2, as lo - v < w - 1 and v - last < w - 1.
            __m256i const reach = _mm256_sub_epi32(w, one);
            __m256i const up = _mm256_and_si256(below, _mm256_cmpgt_epi32(reach, _mm256_sub_epi32(lo, v)));
            __m256i const down = _mm256_and_si256(above, _mm256_cmpgt_epi32(reach, _mm256_sub_epi32(v, last)));
            v = _mm256_blendv_epi8(v, _mm256_sub_epi32(_mm256_add_epi32(lo, lo), v), up);
            return _mm256_blendv_epi8(v, _mm256_sub_epi32(_mm256_add_epi32(last, last), v), down);
        }
        case 3: return _mm256_max_epi32(_mm256_min_epi32(v, last), lo);
        default: return v;
        }
    };
    auto nearest = [&](__m256 v, __m256& refused) {
        refused = _mm256_or_ps(refused, _mm256_cmp_ps(_mm256_and_ps(v, absMask), far, _CMP_NLT_UQ));
        __m256i i = _mm256_cvttps_epi32(v);
        __m256 const f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));
        i = _mm256_sub_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(f, half, _CMP_GE_OQ)));
        return _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(f, minusHalf, _CMP_LE_OQ)));
    };
    // One output pixel from the pixels its four channels read.
    auto pixel = [&](float const* p0, float const* p1, float const* p2, float const* p3, float const* before, float* out) {
        __m128 const a0 = _mm_loadu_ps(p0), a1 = _mm_loadu_ps(p1), a2 = _mm_loadu_ps(p2), a3 = _mm_loadu_ps(p3);
        __m128 v = _mm_blend_ps(_mm_blend_ps(_mm_blend_ps(a0, a1, 0x2), a2, 0x4), a3, 0x8);
        if (r.straighten) {
            // The alphas of the four read pixels; the alpha channel keeps its own.
            __m128 const a = _mm_movehl_ps(_mm_unpackhi_ps(a2, a3), _mm_unpackhi_ps(a0, a1));
            __m128 const divides = _mm_cmp_ps(a, least, _CMP_GE_OQ);  // false for NaN
            v = _mm_and_ps(divides, _mm_blend_ps(_mm_div_ps(v, a), a, 0x8));
        }
        if (before) v = _mm_add_ps(_mm_loadu_ps(before), _mm_mul_ps(v, opacity));
        _mm_storeu_ps(out, v);
    };
    alignas(32) std::int32_t offset[4][8], sxs[4][8], sys[4][8], away[4][8];
    float const* from[4][8];
    int x = x0;
    for (; x + 8 <= x1; x += 8, o += 32, q = q ? q + 32 : q) {
        __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(x)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
        __m256 refused = _mm256_setzero_ps();
        __m256i outside = _mm256_setzero_si256();
        __m256i sx[4], sy[4], out[4];
        for (int c = 0; c < 4; ++c) {
            sx[c] = within(nearest(_mm256_fmadd_ps(m0[c], fx, cx[c]), refused), sd.x0, sd.x1);
            sy[c] = within(nearest(_mm256_fmadd_ps(m3[c], fx, cy[c]), refused), sd.y0, sd.y1);
            // Read in place where the point lies in the box (and at non-negative coordinates, as the row reads).
            __m256i const inX = _mm256_and_si256(_mm256_cmpgt_epi32(sx[c], lo), _mm256_cmpgt_epi32(hi, sx[c]));
            __m256i const inY = _mm256_and_si256(_mm256_cmpgt_epi32(sy[c], top), _mm256_cmpgt_epi32(bottom, sy[c]));
            out[c] = _mm256_andnot_si256(_mm256_and_si256(inX, inY), _mm256_set1_epi32(-1));
            outside = _mm256_or_si256(outside, out[c]);
            __m256i const at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sy[c], oy), rowStride),
                                                _mm256_slli_epi32(_mm256_sub_epi32(sx[c], ox), 2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(offset[c]), _mm256_andnot_si256(out[c], at));
        }
        if (_mm256_movemask_ps(refused) != 0) {
            shakeRowBody(r, y, x, x + 8, q, o);
            continue;
        }
        if (_mm256_testz_si256(outside, outside)) {
            for (int l = 0; l < 8; ++l)
                pixel(base + offset[0][l], base + offset[1][l], base + offset[2][l], base + offset[3][l], q ? q + 4 * l : nullptr,
                      o + 4 * l);
            continue;
        }
        // Some points beyond the box: those resolved by the edge rule, as the scalar row does.
        for (int c = 0; c < 4; ++c) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(sxs[c]), sx[c]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(sys[c]), sy[c]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(away[c]), out[c]);
            for (int l = 0; l < 8; ++l) {
                if (!away[c][l]) {
                    from[c][l] = base + offset[c][l];
                    continue;
                }
                int px = sxs[c][l], py = sys[c][l];
                if (!(px >= sd.x0 && px < sd.x1)) px = resolve(px, sd.x0, sd.x1, r.edge);
                if (!(py >= sd.y0 && py < sd.y1)) py = resolve(py, sd.y0, sd.y1, r.edge);
                from[c][l] = px >= 0 && py >= 0 ? base + std::ptrdiff_t(py - sd.y0) * rowFloats + std::ptrdiff_t(px - sd.x0) * 4
                                                : kNothing;
            }
        }
        for (int l = 0; l < 8; ++l) pixel(from[0][l], from[1][l], from[2][l], from[3][l], q ? q + 4 * l : nullptr, o + 4 * l);
    }
    if (x < x1) shakeRowBody(r, y, x, x1, q, o);
}
void shakeRowPlain(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) { shakeRowBody(r, y, x0, x1, q, o); }
void shakeRow(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    static bool const fma = __builtin_cpu_supports("fma"), avx2 = fma && __builtin_cpu_supports("avx2");
    // The vector row addresses the picture in signed 32-bit float offsets from its first row, so
    // rows at decreasing addresses (a host tile read in place) take it too.
    bool const lanes = avx2 && r.in.pixelBytes == 16 && r.in.rowBytes % 4 == 0 &&
                       std::llabs(std::int64_t(r.in.rowBytes)) * r.in.dod.height() < (std::int64_t(1) << 31);
    if (lanes)
        shakeRowAvx2(r, y, x0, x1, q, o);
    else if (fma)
        shakeRowFma(r, y, x0, x1, q, o);
    else
        shakeRowPlain(r, y, x0, x1, q, o);
}

// ---- block damage ----

// One drawn block or sub-block, as the kernel reads it (64 bytes).
struct BlockRenderDescriptor {
    float randColor[4];             // the colour the pattern blends towards (alpha 1)
    std::int32_t origin[2];         // top-left corner, full-resolution pixels
    std::int32_t dsOrigin[2];       // origin over the downsample factors
    std::int32_t blockSide;         // full-resolution pixels
    std::int32_t patNum;            // 0 to 63
    std::int32_t patternSubsample;  // pattern texels per block pixel
    std::int32_t patternModulation;  // 0 (no pattern blending) to 128
    std::int32_t padding[4];
};
static_assert(sizeof(BlockRenderDescriptor) == 64);

// The descriptors of one event, levels in order; `ends` the running count at the end of each level
// that added any (each level one consecutive span).
struct BlockPlan {
    std::vector<BlockRenderDescriptor> descs;
    std::vector<std::size_t> ends;
};

// The grid of blocks over the full-resolution frame.
struct BlockGrid {
    long cols = 0, rows = 0;
    long count() const { return cols * rows; }
};
BlockGrid blockGrid(int fullWidth, int fullHeight, int blockSize) {
    if (blockSize <= 0 || fullWidth <= 0 || fullHeight <= 0) return {};
    return BlockGrid{(fullWidth + blockSize - 1) / blockSize, (fullHeight + blockSize - 1) / blockSize};
}

// Which blocks are damaged and how they are drawn at envelope s: a run-length walk over the grid
// from a random first block, then per level (halving the side down to 4 pixels) the patterned
// sub-blocks of damaged blocks. Every draw is of the event's start frame and the group's seed.
BlockPlan blockPlan(GlitchState& st, float s) {
    Settings const& p = st.params();
    BlockPlan plan;
    BlockGrid const grid = blockGrid(st.width * st.downX, st.height * st.downY, p.blockSize);
    long const N = grid.count();
    if (N <= 0 || s < 0.0001f) return plan;
    double const x = double(s) * double(N);
    if (x < 0.5) return plan;
    double const L = std::max(1.0, double(p.blockRunLength) * x * 0.25);
    if (x / L < 1) return plan;
    int const start = st.event(VG::kBlockDamage, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.group[VG::kBlockDamage].seed);
    auto counter = [&](std::uint32_t tag, long index) { return st.counter(start, seedByte, tag, std::uint32_t(index)); };
    std::vector<char> damaged(std::size_t(N), 0);
    long const first = std::clamp<long>(PhiloxRandInt(counter(4, 0), 0, int(N - 1)), 0, N - 1);
    damaged[std::size_t(first)] = 1;
    if (N >= 2) {
        double const gap = std::max(1.0, (double(N) - x) / (x / L));
        bool on = true;
        for (long k = 1; k < N; ++k) {
            long const b = (first + k) % N;
            if (double(PhiloxRandFloat(counter(2, b))) < 1.0 / (on ? L : gap)) on = !on;
            damaged[std::size_t(b)] = on;
        }
    }
    int levels = 1;
    for (int side = p.blockSize; side > 4; side >>= 1) ++levels;
    for (int l = 0; l < levels; ++l) {
        int const side = p.blockSize >> l, subsample = 256 / side;
        long const colsL = grid.cols << l, rowsL = grid.rows << l, nL = colsL * rowsL;
        float const levelChance = l == 0 ? 1.0f : p.patternComplexity / float(1 << (l - 1));
        std::size_t const before = plan.descs.size();
        for (long i = 0; i < nL; ++i) {
            long const xi = i % colsL, yi = i / colsL, parent = (yi >> l) * grid.cols + (xi >> l);
            if (!damaged[std::size_t(parent)]) continue;
            long const index = i + nL;
            int pattern = 0;
            if (p.patternAmount > PhiloxRandFloat(counter(0x10, parent))) {
                int const drawn = int(PhiloxRand32Bits(std::uint32_t(index) + (std::uint32_t(p.globalSeed) << 24)) % 64u);
                pattern = l == 0 || levelChance > PhiloxRandFloat(counter(0x14, index)) ? drawn : 0;
            }
            if (l > 0 && pattern == 0) continue;
            BlockRenderDescriptor d{};
            d.origin[0] = std::int32_t(xi * side), d.origin[1] = std::int32_t(yi * side);
            d.dsOrigin[0] = d.origin[0] / st.downX, d.dsOrigin[1] = d.origin[1] / st.downY;
            d.blockSide = side, d.patNum = pattern, d.patternSubsample = subsample;
            float const m = PhiloxRandFloatBipolar(counter(0x11, index)) * p.patternOpacityRandomness + p.patternOpacity;
            d.patternModulation = m < 0 ? 0 : int(std::round(std::min(1.0f, m) * 128.0f));
            if (PhiloxRandFloat(counter(0x13, index)) <= p.colorRandomness) {
                std::array<float, 4> const c = PhiloxRandFloat_4(counter(0x12, index));
                d.randColor[0] = c[0], d.randColor[1] = c[1], d.randColor[2] = c[2];
            }
            d.randColor[3] = 1;
            plan.descs.push_back(d);
        }
        if (plan.descs.size() > before) plan.ends.push_back(plan.descs.size());
    }
    return plan;
}

// The saturation of a colour scaled by `factor` (capped at full), keeping the largest channel and
// the middle channel's place between the others; grey and black stay as they are.
void scaleSaturation(float* c, float factor) {
    int i0 = 0, i1 = 1, i2 = 2;
    auto order = [&](int& a, int& b) {
        if (c[a] > c[b]) std::swap(a, b);
    };
    order(i0, i1), order(i1, i2), order(i0, i1);
    float const mx = c[i2], mn = c[i0], mid = c[i1];
    if (mx <= 0.00001f) return;
    float const sat = (mx - mn) / mx;
    if (sat <= 0.00001f) return;
    float const mf = (mid - mn) / (mx - mn), newSat = std::min(sat * factor, 1.0f);
    float const newMin = mx - mx * newSat;
    c[i0] = newMin, c[i1] = mx * mf - (mf - 1) * newMin;
}

// One descriptor drawn into the layer over the region (block pixels on the reduced grid only).
void drawBlock(BlockRenderDescriptor const& d, std::uint8_t const* patterns, Image const& src, Image& layer, Box const& region,
               int downX, int downY, float saturation) {
    std::uint8_t const* pattern = patterns + std::size_t(d.patNum) * 65536u;
    for (int by = 0; by < d.blockSide; ++by) {
        if ((d.origin[1] + by) % downY != 0) continue;
        int const y = by / downY + d.dsOrigin[1];
        if (y < region.y0) continue;
        if (y >= region.y1) break;
        std::uint8_t const* row = pattern + std::size_t(by * d.patternSubsample) * 256u;
        for (int bx = 0; bx < d.blockSide; ++bx) {
            if ((d.origin[0] + bx) % downX != 0) continue;
            int const x = bx / downX + d.dsOrigin[0];
            if (x < region.x0) continue;
            if (x >= region.x1) break;
            int const v = row[bx * d.patternSubsample];
            float c[4];
            std::copy_n(reinterpret_cast<float const*>(src.pixel(x, y)), 4, c);
            if (d.patternModulation > 0) {
                float const k = float(((128 - v) * d.patternModulation) >> 7) * 0.0078125f;
                for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * (1 - k) + d.randColor[ch] * k;
            }
            if (saturation != 1.0f) scaleSaturation(c, saturation);
            std::copy_n(c, 4, reinterpret_cast<float*>(layer.pixel(x, y)));
        }
    }
}

// Every descriptor of the plan drawn into the layer over the box, on the threads. A pixel shows the
// last descriptor in the plan's order that covers it, and rows are independent, so the box is cut
// into bands of rows, each drawing, in the plan's order, the descriptors that reach its rows: the
// same pixels as drawing the whole plan over the box in one pass. (At a render scale coarser than
// a block, blocks of neighbouring grid rows land on the same rows, so bands follow the rows drawn,
// not the grid.) Bands are taken by whichever worker is free: damaged rows cost, clean ones not.
// A call that gets every band at once (one thread) draws the plan over the box as one pass.
void drawBlocks(BlockPlan const& plan, Image const& src, Image& layer, Box const& box, int downX, int downY,
                float saturation) {
    std::uint8_t const* const patterns = mosquitoPatterns();
    constexpr int kBandRows = 16;
    int const bands = (box.height() + kBandRows - 1) / kBandRows;
    auto const wholePlan = [&] {
        for (BlockRenderDescriptor const& d : plan.descs) drawBlock(d, patterns, src, layer, box, downX, downY, saturation);
    };
    if (bands <= 1) return wholePlan();
    // Each band's descriptors in the plan's order: a descriptor draws rows dsOrigin[1] to
    // dsOrigin[1] + (side - 1) / downY.
    auto reach = std::vector<std::vector<std::uint32_t>>(std::size_t(bands));
    for (std::size_t i = 0; i < plan.descs.size(); ++i) {
        BlockRenderDescriptor const& d = plan.descs[i];
        int const top = d.dsOrigin[1], bottom = top + (d.blockSide - 1) / downY + 1;
        int const first = std::max(top, box.y0), last = std::min(bottom, box.y1);
        if (first >= last) continue;
        for (int k = (first - box.y0) / kBandRows; k <= (last - 1 - box.y0) / kBandRows; ++k)
            reach[std::size_t(k)].push_back(std::uint32_t(i));
    }
    Parallel::forEachBand(0, bands, [&](int b, int e) {
        if (b == 0 && e == bands) return wholePlan();
        for (int k = b; k < e; ++k) {
            int const y0 = box.y0 + k * kBandRows;
            Box const rows(box.x0, y0, box.x1, std::min(y0 + kBandRows, box.y1));
            for (std::uint32_t i : reach[std::size_t(k)])
                drawBlock(plan.descs[i], patterns, src, layer, rows, downX, downY, saturation);
        }
    }, 4 * Parallel::hardwareThreads() - 1);
}

kit::BlendMode blockBlendOf(VG::BlockBlend b) {
    switch (b) {
    case VG::BlockBlend::Add: return kit::BlendMode::Add;
    case VG::BlockBlend::Subtract: return kit::BlendMode::Subtract;
    case VG::BlockBlend::Multiply: return kit::BlendMode::Multiply;
    case VG::BlockBlend::Screen: return kit::BlendMode::Screen;
    case VG::BlockBlend::Color: return kit::BlendMode::Color;
    case VG::BlockBlend::Luma: return kit::BlendMode::Lightness;
    default: return kit::BlendMode::Normal;
    }
}

// ---- curve view ----

// The frames the curve view shows: `count` frames from `start`, over `seconds` whole seconds, at
// `fps` frames per second (doubled for fields).
struct TimeWindow {
    int start = 0, count = 0, seconds = 0;
    double fps = 0;
};

// The window of the time view centred on the current frame and kept inside the effect.
TimeWindow timeWindow(GlitchState const& st, VG::TimeView view, Operator::OutputContext const& out) {
    static constexpr double kSeconds[] = {-1, 30, 15, 10, 5, 2};
    TimeWindow w;
    w.fps = out.frameRate * (st.fieldFlag ? 2.0 : 1.0);
    if (!(w.fps > 0) || !std::isfinite(w.fps) || !(out.frameRate > 0)) {
        // Without a frame rate there are no seconds: the whole effect, no ticks.
        w.fps = 0, w.count = std::max(st.frameCount, 0);
        return w;
    }
    double const D = std::ceil(std::min(out.duration / out.frameRate, 1e6));
    double T = kSeconds[std::clamp(int(view), 0, 5)];
    if (T < 0) T = D;
    T = std::min(T, D);
    w.seconds = int(std::max(T, 0.0));
    int const W = int(std::trunc(T * w.fps));
    if (W < st.frameCount) {
        int const half = int(std::round(W * 0.5));
        w.start = st.current - half <= 0 ? 0 : std::min(st.current - half, st.frameCount - W);
    }
    w.count = std::max(0, std::min(st.frameCount - w.start, int(std::ceil(T * w.fps))));
    return w;
}

// Rectangles of one colour, collected into one path and drawn with one call.
class RectPath {
public:
    void add(float x0, float y0, float x1, float y1) {
        path_.AddMoveTo(ZPoint{x0, y0});
        path_.AddLineTo(ZPoint{x1, y0});
        path_.AddLineTo(ZPoint{x1, y1});
        path_.AddLineTo(ZPoint{x0, y1});
        path_.AddClose();
    }
    void draw(ZRenderer& renderer, ZMatrix const& place, Pixel const& c) {
        path_.AddEnd();
        auto byte = [](float v) { return std::uint8_t(std::lround(255.0f * std::clamp(v, 0.0f, 1.0f))); };
        Pixel32 colour;
        colour.r = byte(c.r), colour.g = byte(c.g), colour.b = byte(c.b), colour.a = byte(c.a);
        ZColorStencil stencil(colour);
        renderer.DrawPath(path_, &place, &stencil, 1);
    }

private:
    ZPath path_;
};

boost::intrusive_ptr<Buffer> upload(char const* op, Engine& engine, void const* data, std::size_t bytes) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail(op, "device buffers go to the OpenCL engine only");
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(std::max<std::size_t>(bytes, 1), CL_MEM_READ_ONLY);
    if (bytes == 0) return buffer;
    cl_int const status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(op) + ": clEnqueueWriteBuffer");
    return buffer;
}

class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        static char const* const kSwitches[kGroups][2] = {
            {"enableBlockDamage", "blockDamage"}, {"enableShift", "shift"}, {"enableShake", "shake"}, {"enableFlicker", "flicker"}};
        for (auto const& s : kSwitches)
            if (id == ID(s[0])) {
                ctx.update(ID(s[1]) + "*");
                return;
            }
        if (id == ID("useBackgroundColor")) return ctx.update(ID("backgroundColor"));
        if (id == ID("curveView")) return ctx.update(ID("curves") + "*");
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        String const group = id.base();
        static char const* const kSwitches[kGroups][2] = {
            {"blockDamage", "enableBlockDamage"}, {"shift", "enableShift"}, {"shake", "enableShake"}, {"flicker", "enableFlicker"}};
        for (auto const& s : kSwitches)
            if (group == String(s[0])) return ctx.setEnabled(id, ctx.getValue(ID(s[1])).toBool());
        if (group == String("curves")) {
            Value const v = ctx.getValue(ID("curveView"));
            bool const number = v.type() == Value::kType_Int || v.type() == Value::kType_UInt || v.type() == Value::kType_Float ||
                                v.type() == Value::kType_Double || v.type() == Value::kType_Bool;
            return ctx.setEnabled(id, number && v.toInt() != 0);
        }
        if (id == ID("backgroundColor")) return ctx.setEnabled(id, ctx.getValue(ID("useBackgroundColor")).toBool());
        UiDefinition::update(id, ctx);
    }
};

class VideoGlitchOperator : public stylize::WholeFrame<VideoGlitchOperator, Params> {
public:
    static constexpr auto& kName = VG::kName;
    // The stages work on straight colour; the output covers the request within the input. A shake
    // that runs first straightens the premultiplied source in its own rows on the CPU (Scene::read);
    // every other stage takes the straightened picture.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("triggerMode", kit::menu(VG::TriggerMode::Automatic, {"Automatic", "Intensity Threshold"}).setLabel("Trigger Mode"),
                   &Params::triggerMode),
        kit::param("globalSeed", seed("Global Seed"), &Params::globalSeed),
        kit::param("glitchIntensity", number("Glitch Intensity", 40, 100), &Params::glitchIntensity),
        kit::param("intensityRandomness", number("Intensity Randomness", 10, 100), &Params::intensityRandomness),
        kit::param("intensitySeed", seed("Intensity Seed"), &Params::intensitySeed),
        kit::param("triggerThreshold", number("Intensity Trigger Threshold", 20, 100), &Params::triggerThreshold),
        kit::param("glitchInterval", number("Glitch Interval", 20, 100, 1), &Params::glitchInterval),
        kit::param("intervalRandomness", number("Interval Randomness", 20, 100), &Params::intervalRandomness),
        kit::param("intervalSeed", seed("Interval Seed"), &Params::intervalSeed),
        kit::param("startAtZero", ParamDef(true).setLabel("Start at 0"), &Params::startAtZero),
        kit::param("glitchDuration", number("Glitch Duration", 35, 100, 1), &Params::glitchDuration),
        kit::param("durationRandomness", number("Duration Randomness", 20, 100), &Params::durationRandomness),
        kit::param("durationMode", kit::menu(VG::DurationMode::Actual, {"Actual", "Average"}).setLabel("Duration Mode"),
                   &Params::durationMode),
        kit::param("edgeHandling", kit::menu(VG::EdgeMode::Reflect, {"Zero", "Tile", "Reflect", "Clamp"}).setLabel("Edge Mode"),
                   &Params::edgeHandling),

        kit::group("blockDamage.group", "Block Damage", InitContext::kGroup_Collapsed),
        enable("enableBlockDamage", "Enable Block Damage", VG::kBlockDamage),
        groupCurve("blockDamage", "Block Damage Intensity", "Block", VG::kBlockDamage),
        param("blockDamage.runLength", number("Block Run Length", 75, 100), &Params::blockDamage, &VG::BlockDamage::runLength),
        param("blockDamage.blockSize",
              kit::menu(VG::BlockSize::Px64, {"4", "8", "16", "32", "64", "128", "256"}).setLabel("Block Size"),
              &Params::blockDamage, &VG::BlockDamage::blockSize),
        param("blockDamage.saturation", number("Block Saturation", 200, 1000), &Params::blockDamage,
              &VG::BlockDamage::saturation),
        param("blockDamage.blendMode",
              kit::menu(VG::BlockBlend::None, {"None", "Add", "Subtract", "Multiply", "Screen", "Color", "Luma"})
                  .setLabel("Block Blend Mode"),
              &Params::blockDamage, &VG::BlockDamage::blendMode),
        param("blockDamage.patternAmount", number("Pattern Amount", 40, 100), &Params::blockDamage,
              &VG::BlockDamage::patternAmount),
        param("blockDamage.patternComplexity", number("Pattern Complexity", 20, 100), &Params::blockDamage,
              &VG::BlockDamage::patternComplexity),
        param("blockDamage.patternOpacity", number("Pattern Opacity", 30, 100), &Params::blockDamage,
              &VG::BlockDamage::patternOpacity),
        param("blockDamage.patternOpacityRandomness", number("Vary Pattern Opacity", 25, 100), &Params::blockDamage,
              &VG::BlockDamage::patternOpacityRandomness),
        param("blockDamage.colorRandomness", number("Vary Pattern Color", 16, 100), &Params::blockDamage,
              &VG::BlockDamage::colorRandomness),
        param("blockDamage.freezeSource", ParamDef(true).setLabel("Freeze Source"), &Params::blockDamage,
              &VG::BlockDamage::freezeSource),
        groupSeeds("blockDamage.seed", "Block Seed", "blockDamage.intervalSeed", "Block Interval Seed", VG::kBlockDamage),
        kit::endGroup(),

        kit::group("shift.group", "Shift", InitContext::kGroup_Collapsed),
        enable("enableShift", "Enable Shift", VG::kShift),
        groupCurve("shift", "Shift Group Intensity", "Shift", VG::kShift),
        param("shift.lineDuplication", number("Line Duplication", 20, 100), &Params::shift, &VG::Shift::lineDuplication),
        param("shift.amount", number("Shift Amount", 50, 2000), &Params::shift, &VG::Shift::amount),
        param("shift.density", number("Density", 30, 100), &Params::shift, &VG::Shift::density),
        param("shift.runLength", number("Run Length", 35, 100), &Params::shift, &VG::Shift::runLength),
        param("shift.skew", number("Skew", 20, 100), &Params::shift, &VG::Shift::skew),
        param("shift.jitter", number("Jitter", 6, 100), &Params::shift, &VG::Shift::jitter),
        param("shift.lineDrop", number("Line Drop", 20, 100), &Params::shift, &VG::Shift::lineDrop),
        param("shift.lineDropDensity", number("Line Drop Density", 100, 100), &Params::shift, &VG::Shift::lineDropDensity),
        groupSeeds("shift.intensitySeed", "Shift Intensity Seed", "shift.intervalSeed", "Shift Interval Seed", VG::kShift),
        kit::endGroup(),

        kit::group("shake.group", "Shake", InitContext::kGroup_Collapsed),
        enable("enableShake", "Enable Shake", VG::kShake),
        groupCurve("shake", "Shake Group Intensity", "Shake", VG::kShake),
        param("shake.amount", number("Shake Amount", 500, 1000), &Params::shake, &VG::Shake::amount),
        param("shake.x", number("Shake X", 0, 100), &Params::shake, &VG::Shake::x),
        param("shake.y", number("Shake Y", 40, 100), &Params::shake, &VG::Shake::y),
        param("shake.rgbSplit", number("RGB Split", 30, 100), &Params::shake, &VG::Shake::rgbSplit),
        param("shake.skew", number("Skew", 0, 100), &Params::shake, &VG::Shake::skew),
        param("shake.rotate", number("Rotate", 0, 100), &Params::shake, &VG::Shake::rotate),
        param("shake.motionBlur",
              kit::menu(VG::MotionBlur::Off, {"Off", "Smooth", "Smoother", "Smoothest"})
                  .setLabel("Motion Blur")
                  .addFlags(ParamDef::kFlag_Hidden),
              &Params::shake, &VG::Shake::motionBlur),
        groupSeeds("shake.intensitySeed", "Shake Intensity Seed", "shake.intervalSeed", "Shake Interval Seed", VG::kShake),
        kit::endGroup(),

        kit::group("flicker.group", "Flicker", InitContext::kGroup_Collapsed),
        enable("enableFlicker", "Enable Flicker", VG::kFlicker),
        groupCurve("flicker", "Flicker Group Intensity", "Flicker", VG::kFlicker),
        param("flicker.brightness", number("Brightness", 80, 100), &Params::flicker, &VG::Flicker::brightness),
        param("flicker.brightnessRandomness", number("Brightness Randomness", 10, 100), &Params::flicker,
              &VG::Flicker::brightnessRandomness),
        param("flicker.brightnessOffset", number("Brightness Offset", 100, 100, -100), &Params::flicker,
              &VG::Flicker::brightnessOffset),
        param("flicker.saturation", number("Saturation", 75, 100), &Params::flicker, &VG::Flicker::saturation),
        param("flicker.saturationRandomness", number("Saturation Randomness", 10, 100), &Params::flicker,
              &VG::Flicker::saturationRandomness),
        param("flicker.saturationOffset", number("Saturation Offset", -50, 100, -100), &Params::flicker,
              &VG::Flicker::saturationOffset),
        groupSeeds("flicker.intensitySeed", "Flicker Intensity Seed", "flicker.intervalSeed", "Flicker Interval Seed",
                   VG::kFlicker),
        kit::endGroup(),

        kit::param("useBackgroundColor", ParamDef(false).setLabel("Use Background Color"), &Params::useBackgroundColor),
        kit::param("backgroundColor", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Background Color"), &Params::backgroundColor),
        kit::group("curves.group", "Curves", InitContext::kGroup_Collapsed),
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

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    // With a frozen source (whether or not the block damage is on) the input is also asked for at
    // the frame where the block damage's event started.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const result = WholeFrame::prepare(output, in, out);
        Params const p = this->params(in);
        if (p.blockDamage.freezeSource) {
            Settings const q = settingsOf(p);
            GlitchState st(q, [&in](double t) { return kDecl.read(in, kName, t); }, out);
            OutputContext request = out;
            request.roi = reads(p, in, out.roi, out);
            request.time = double(st.event(VG::kBlockDamage, st.current).start);
            in.prepareCopy(kit::kInputId, request);
        }
        return result;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, fill_);
        return WholeFrame::init(ctx);
    }


    void render(kit::Scene<Params> const& s) const {
        Settings const p = settingsOf(s.p);
        Engine& engine = s.engine;
        ImagePtr picture = s.src;
        GlitchState st(p, [&in = s.in](double t) { return kDecl.read(in, kName, t); }, s.request());
        bool const overBlack = s.p.curveView == VG::CurveView::RenderOverBlack;
        if (!overBlack) {
            FrameRecord const now = st.record(st.current);
            auto running = [&](int g) { return now.group[g].enabled && st.event(g, st.current).active; };
            auto strength = [&](int g) { return running(g) ? st.envelope(g, st.current) : 0.0f; };
            float const shiftBy = strength(VG::kShift), shakeBy = strength(VG::kShake), flickerBy = strength(VG::kFlicker);
            bool const shifting = shiftBy >= 0.0001f, shaking = shakeBy >= 0.0001f;
            bool const shakesSource = shaking && !shifting && !running(VG::kBlockDamage) && s.read == kit::AlphaRead::Straighten;
            if (!shakesSource) picture = s.converted();
            // A stage that a later one reads across the frame from renders the whole input, so that
            // every tile reads the same picture.
            Box const whole = picture->dod;
            if (running(VG::kBlockDamage)) picture = blockDamage(s, st, picture, shifting || shaking ? whole : s.box);
            if (shifting) picture = shift(st, shiftBy, engine, picture, shaking ? whole : s.box);
            if (shaking) picture = shake(s, st, shakeBy, picture, shakesSource);
            if (flickerBy >= 0.0001f) picture = flicker(st, flickerBy, engine, picture, s.box);
        } else {
            picture = s.converted();
        }
        if (picture->dod != s.box) picture = engine.copyPadded(picture, s.box);
        s.ctx.image = picture;
        if (!overBlack && s.p.useBackgroundColor && fill_.exists() && composite_.exists()) {
            // The colour is the one at the frame the events are counted in.
            ImagePtr const glitched = s.ctx.image;
            fill_(s.in, {.color = kDecl.read(s.in, kName, double(st.current)).backgroundColor}).input(glitched).run(s.ctx);
            ImagePtr const colour = s.ctx.image;
            composite_(s.in, {.mode = kit::BlendMode::Normal})
                .input(ID("background"), colour)
                .input(ID("foreground"), glitched)
                .run(s.ctx);
        }
        if (s.p.curveView != VG::CurveView::Off) curveView(s, st);
    }

private:
    using ImagePtr = boost::intrusive_ptr<Image>;

    ImagePtr shift(GlitchState& st, float s, Engine& engine, ImagePtr const& src, Box const& box) const {
        std::vector<ShiftLine> const lines = shiftLines(st, s);
        int const edge = st.params().edgeMode, dx = st.downX, dy = st.downY, n = int(lines.size());
        ImagePtr const in = engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
        ImagePtr out = engine.create(kit::floatDescriptor(*in, box), Image::kType_Engine);
        if (box.isEmpty()) return out;
        if (engine.type() == Engine::kType_OpenCL) {
            boost::intrusive_ptr<Buffer> const rows = upload(kName, engine, lines.data(), lines.size() * sizeof(ShiftLine));
            ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.shift"))
                .args(*in, *out, rows, n, edge, dx, dy)
                .execute(box);
            return out;
        }
        Box const d = in->dod;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            int const Y = y * dy;
            ShiftLine const line = Y >= 0 && Y < n ? lines[std::size_t(Y)] : ShiftLine{0, 0, 0, 0, Y};
            int const sy = resolve(line.active ? line.sourceY / dy : y, d.y0, d.y1, line.active ? edge : 0);
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                int const sx = resolve(line.active ? x + line.shift / dx : x, d.x0, d.x1, line.active ? edge : 0);
                Pixel v{0, 0, 0, 0};
                if (sx >= 0 && sy >= 0) v = *reinterpret_cast<Pixel const*>(in->pixel(sx, sy));
                if (line.active && line.drop) v.a *= line.dropAlpha;
                o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
            }
        });
        return out;
    }

    // The curve view: the four groups' envelopes over the time window, one band each (block damage
    // at the top), with second ticks, quarter lines, a border and the current frame's marker, on
    // black ("Render Over Black") or over the picture, laid over it with "alphaComposite".
    void curveView(kit::Scene<Params> const& sc, GlitchState& st) const {
        ImagePtr const under = sc.ctx.image;
        if (!under) return;
        Box const box = under->dod;
        int const W = st.width, H = st.height;
        Image::Descriptor const d{sc.request().size, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        ImagePtr const graph(new Image(d));
        std::uint8_t const clear[4] = {0, 0, 0, std::uint8_t(sc.p.curveView == VG::CurveView::RenderOverBlack ? 255 : 0)};
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* row = graph->row<std::uint8_t>(y);
            for (int x = 0; x < box.width(); ++x) std::copy(clear, clear + 4, row + 4 * x);
        }
        if (!box.isEmpty() && W > 8 && H > 8) {
            ZRenderer renderer;
            renderer.SetBuffer(ZRenderer::Buffer{graph->data, std::uint32_t(box.width()), std::uint32_t(box.height()),
                                                 graph->rowBytes, 4, 1, 4});
            ZMatrix place;  // frame coordinates to the graph's pixels
            place.SetTranslation(ZPoint{-float(box.x0), -float(box.y0)});
            TimeWindow const win = timeWindow(st, sc.p.timeView, sc.request());
            float const gw = float(W - 8), gh = float(H - 8), Q = gh * 0.25f;

            RectPath grid;
            if (win.seconds > 0 && win.fps > 0) {
                float const step = gw / float(win.seconds);
                double const firstSecond = std::trunc(std::ceil(win.start / win.fps) * win.fps);
                int const offset = int(std::trunc((firstSecond - win.start) * step / win.fps));
                for (int i = 0; i < win.seconds; ++i) {
                    int const x = int(std::trunc(float(i) * step)) + offset;
                    if (x == 0 || x == W - 9) continue;
                    if (float(x) >= gw) break;
                    grid.add(float(x + 4), 4, float(x + 5), float(H - 4));
                }
            }
            for (int k = 1; k <= 3; ++k) {
                float const y = std::trunc(float(k) * Q + 4);
                grid.add(4, y, gw + 4, y + 1);
            }
            grid.draw(renderer, place, Pixel{0.8824f, 0.8824f, 0.8824f, 1});

            RectPath border;
            border.add(0, 0, float(W), 4);
            border.add(0, float(H - 4), float(W), float(H));
            border.add(0, 0, 4, float(H));
            border.add(float(W - 4), 0, float(W), float(H));
            border.draw(renderer, place, Pixel{0.2745f, 0.549f, 0.7059f, 1});

            static Pixel const kGroupColours[kGroups] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
            if (win.count > 0) {
                float const S = gw / float(win.count);
                for (int g = 0; g < kGroups; ++g) {
                    if (!st.params().group[g].enabled) continue;
                    RectPath dashes;
                    for (int i = 0; i < win.count; ++i) {
                        float const v = st.envelope(g, win.start + i);
                        float const x = std::trunc(float(i) * S) + 4;
                        float const y = gh - (std::trunc(v * 0.8f * Q) + std::trunc(float(3 - g) * Q));
                        dashes.add(x, y, x + std::ceil(S), y + 4);
                    }
                    dashes.draw(renderer, place, kGroupColours[g]);
                }
                int const rel = st.current - win.start;
                if (rel >= 0 && rel <= win.count) {
                    float const x = std::round(gw / float(win.count) * float(rel)) + 4;
                    RectPath marker;
                    marker.add(x, 4, x + 2, float(H - 4));
                    marker.draw(renderer, place, Pixel{1, 1, 0, 1});
                }
            }
        }
        composite_(sc.in, {.mode = kit::BlendMode::Normal})
            .input(ID("background"), under)
            .input(ID("foreground"), sc.engine.ready(graph))
            .run(sc.ctx);
    }

    // The block damage: the damaged blocks of the (frozen) source drawn into a transparent layer,
    // laid over the picture with the block blend mode ("alphaComposite"), also when none is drawn.
    ImagePtr blockDamage(kit::Scene<Params> const& sc, GlitchState& st, ImagePtr const& current, Box const& region) const {
        Settings const& p = st.params();
        Engine& engine = sc.engine;
        ImagePtr const I = engine.convert(current, Image::kFormat_Float, Image::kChannelMask_RGBA);
        Image::Descriptor const d = kit::floatDescriptor(*I, region);
        ImagePtr const layer =
            fill_(sc.in, {.color = Pixel{0, 0, 0, 0}}).input(engine.create(d, Image::kType_Engine)).render(sc.ctx, region);
        if (!layer) kit::fail(kName, "the block damage's layer could not be made");
        ImagePtr source = I;
        if (p.freezeSource) {
            Operator::EvalContext frozen = sc.ctx;
            frozen.image = nullptr;
            frozen.output.time = double(st.event(VG::kBlockDamage, st.current).start);
            sc.in.eval(kit::kInputId, frozen);
            if (frozen.image)
                source = engine.convert(engine.straighten(engine.ready(frozen.image)), Image::kFormat_Float,
                                        Image::kChannelMask_RGBA);
        }
        BlockPlan const plan = blockPlan(st, st.envelope(VG::kBlockDamage, st.current));
        Box const draw = region.intersect(layer->dod).intersect(source->dod);
        if (!plan.descs.empty() && !draw.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL) {
                std::size_t const patternBytes = std::size_t(kMosquitoPatternCount) * kMosquitoPatternSide * kMosquitoPatternSide;
                boost::intrusive_ptr<Buffer> const patterns = upload(kName, engine, mosquitoPatterns(), patternBytes);
                boost::intrusive_ptr<Buffer> const descs =
                    upload(kName, engine, plan.descs.data(), plan.descs.size() * sizeof(BlockRenderDescriptor));
                std::size_t begin = 0;
                for (std::size_t end : plan.ends) {
                    int const count = int(end - begin);
                    ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.blockDamage"))
                        .args(*layer, *source, patterns, descs, int(begin), count, Point{st.downX, st.downY}, p.blockSaturation)
                        .executeLines(draw, count);
                    begin = end;
                }
            } else {
                drawBlocks(plan, *source, *layer, draw, st.downX, st.downY, p.blockSaturation);
            }
        }
        ImagePtr const out = composite_(sc.in, {.mode = blockBlendOf(p.blockBlend)})
                                 .input(ID("background"), I)
                                 .input(ID("foreground"), layer)
                                 .render(sc.ctx, region);
        if (!out) kit::fail(kName, "the block damage's composite gave no picture");
        return engine.convert(engine.straighten(engine.ready(out)), Image::kFormat_Float, Image::kChannelMask_RGBA);
    }

    // The shake: n steps of the jolt from rest to its full extent averaged (one without motion blur),
    // each channel read through its own transform. The accumulator starts as a transparent "fill"
    // on OpenCL, as a row of zeros on the CPU. With `straighten` the source holds premultiplied pixels (a float RGBA host picture) that the
    // rows straighten as they read them.
    ImagePtr shake(kit::Scene<Params> const& sc, GlitchState& st, float s, ImagePtr const& source, bool straighten) const {
        Settings const& p = st.params();
        Engine& engine = sc.engine;
        Box const box = sc.box;
        ImagePtr const in = engine.convert(source, Image::kFormat_Float, Image::kChannelMask_RGBA);
        Jolts const jolts = shakeJolts(st, s);
        int const W = st.width, H = st.height, n = shakeSteps(jolts, W, H, p.rgbSplit, p.motionBlurStep);
        Image::Descriptor const d = kit::floatDescriptor(*in, box);
        ImagePtr dst = engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return dst;
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        ImagePtr prev;
        // The CPU's first step adds to a row of zeros, the same sums as a cleared accumulator
        // without clearing a picture for it.
        std::vector<float> const zeros(n > 1 && !ocl ? std::size_t(box.width()) * 4 : 0, 0.0f);
        if (n > 1 && ocl) {
            fill_(sc.in, {.color = Pixel{0, 0, 0, 0}}).input(engine.create(d, Image::kType_Engine)).run(sc.ctx);
            prev = sc.ctx.image;
        }
        float const opacity = 1.0f / float(n);
        int const edge = p.edgeMode;
        for (int k = 0; k < n; ++k) {
            Transforms const m = shakeTransforms(jolts, W, H, float(k + 1) / float(n), p.rgbSplit);
            if (ocl) {
                cl_float8 x[4];
                for (int c = 0; c < 4; ++c) std::copy(m[std::size_t(c)].m, m[std::size_t(c)].m + 8, x[c].s);
                ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.shake"))
                    .args(*dst, *in, prev ? *prev : *in, x[0], x[1], x[2], x[3], opacity, edge)
                    .executePadded(box);
            } else {
                Image const* const before = prev.get();
                ShakeRow const row{m, *in, edge, opacity, straighten};
                // Tiles of 256 x 32 pixels: a turned jolt reads across the rows of the picture, and
                // a tile's reads stay within a few of its pages. Bands of a few tiles' height, taken
                // by whichever worker is free: rows whose points leave the picture cost more.
                int const tileW = 256, tileH = 32;
                Parallel::forEachBand(box.y0, box.y1, [&](int b, int e) {
                    for (int ty = b; ty < e; ty += tileH)
                        for (int tx = box.x0; tx < box.x1; tx += tileW)
                            for (int y = ty; y < std::min(ty + tileH, e); ++y) {
                                int const xe = std::min(tx + tileW, box.x1);
                                float* o = reinterpret_cast<float*>(dst->pixel(tx, y));
                                float const* q = before ? reinterpret_cast<float const*>(before->pixel(tx, y))
                                                 : zeros.empty() ? nullptr
                                                                 : zeros.data() + std::size_t(tx - box.x0) * 4;
                                shakeRow(row, y, tx, xe, q, o);
                            }
                }, 4 * Parallel::hardwareThreads() - 1, tileH);
            }
            if (prev) {
                std::swap(dst, prev);
            } else if (n > 1) {
                prev = dst;
                if (k + 1 < n) dst = engine.create(d, Image::kType_Engine);
            }
        }
        return prev ? prev : dst;
    }

    ImagePtr flicker(GlitchState& st, float s, Engine& engine, ImagePtr const& src, Box const& box) const {
        Settings const& p = st.params();
        if (p.brightness * s < 0.0001f && p.saturation * s < 0.0001f) return src;
        int const start = st.event(3, st.current).start;
        std::uint32_t const seedByte = std::uint32_t(p.group[3].seed);
        float const Rb = PhiloxRandFloatBipolar(st.counter(start, seedByte, 0x18, 0));
        float const Rs = PhiloxRandFloatBipolar(st.counter(start, seedByte, 0x19, 0));
        float const b = std::clamp((p.brightnessOffset + p.brightnessRandomness * Rb) * p.brightness * s * s, -1.0f, 1.0f);
        float const z = std::clamp((p.saturationOffset + p.saturationRandomness * Rs) * p.saturation * s * s, -1.0f, 1.0f);
        bool const doBrightness = std::fabs(b) >= 0.0001f, doSaturation = std::fabs(z) >= 0.0001f;
        if (!doBrightness && !doSaturation) return src;
        float const factor = doBrightness ? (b + 1.01f) / (1.01f - b) : 1.0f;
        ImagePtr out = engine.create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        kit::mapPixels(kName, engine, *src, *out, box, "videoGlitch.flicker",
                       [factor, doSaturation, z](Pixel q) { return flickered(q, factor, doSaturation, z); }, factor,
                       std::int32_t(doSaturation), z);
        return out;
    }

    static Pixel flickered(Pixel q, float factor, bool doSaturation, float z) {
        q.r *= factor, q.g *= factor, q.b *= factor;
        if (!doSaturation) return q;
        float* c[3] = {&q.r, &q.g, &q.b};
        // Rank by compare-and-swap: c[0] the smallest ... c[2] the largest.
        auto order = [&](int i, int j) {
            if (*c[i] > *c[j]) std::swap(c[i], c[j]);
        };
        order(0, 1), order(1, 2), order(0, 1);
        float const mx = *c[2], mn = *c[0], mid = *c[1];
        if (mx <= 0.00001f) return q;
        float const sat = (mx - mn) / mx;
        if (sat <= 0.00001f) return q;
        float const mf = (mid - mn) / (mx - mn), newSat = std::clamp(sat + z, 0.0f, 1.0f);
        float const newMin = mx - mx * newSat, newMid = mx * mf - (mf - 1) * newMin;
        *c[0] = newMin, *c[1] = newMid;
        return q;
    }

    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<VideoGlitchOperator> const registration("Video Glitch", Cap::Cpu | Cap::OpenCL | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_videoGlitch
