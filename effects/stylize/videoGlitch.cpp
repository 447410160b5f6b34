// "videoGlitch" (the effect "Video Glitch"): damaged digital video. Glitch events start at chosen
// frames and last a number of frames; while a group's event runs, its stage damages the picture
// with the group's envelope s (0 to 1: rising from the event's start to its peak position and
// falling to its last frame):
//   - shift: runs of lines displaced sideways, slanted, jittered, one line repeated over a run,
//     every other line made partly transparent;
//   - flicker: the frame brightened or darkened and its saturation raised or lowered.
// Then, with "useBackgroundColor", the result is laid over the background colour ("fill", then
// "alphaComposite" in "Normal").
//
// Timing: every random number is a Philox draw from a 64-bit counter of a frame (bits 48..63), a
// seed byte (40..47), a purpose tag (32..39), the global seed (24..31) and an index, so any frame
// renders on its own, in any order, the same. A frame's values (interval, randomness, intensity)
// are read at that frame; an event at frame F is found by walking back to the frame that started
// it, and lasts the interval times "glitchDuration", varied by "durationRandomness".
//
// Not built yet, each reported once in the log and rendering nothing: the block-damage and shake
// stages and the curve view. Their parameters are declared, so values set on them are kept.
//
// Regions: the shift reads whole rows and other rows, so the input is asked for over the frame;
// the pattern is made over the full-resolution frame, so tiles and render scales see the same
// runs. The output covers the request within the input. Engines: the CPU rows and the kernels
// "videoGlitch.shift" and "videoGlitch.flicker" take the same steps (within 1e-5); both resolve a
// point beyond the picture by the same edge rule ("Reflect" mirrors without repeating the edge
// pixel). The stages write new images; the input is never changed in place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include <CL/cl.h>

#include "core/Log.h"
#include "core/Parallel.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "imaging/Philox.h"

namespace fxx::op_videoGlitch {
namespace {

constexpr int kGroups = 4;  // block damage, shift, shake, flicker

struct Group {
    bool enabled = false;
    float intensity = 0, peak = 0, minimum = 0, randomness = 0;  // x 0.01
    std::int32_t seed = 0, intervalSeed = 0;
};

struct Params {
    std::int32_t triggerMode = 0, globalSeed = 0, intensitySeed = 0, intervalSeed = 0, durationMode = 0, edgeMode = 2;
    float glitchIntensity = 0, intensityRandomness = 0, triggerThreshold = 0, glitchInterval = 1, intervalRandomness = 0;
    float glitchDuration = 0, durationRandomness = 0;
    bool startAtZero = true;
    Group group[kGroups];
    // shift (x 0.01)
    float lineDuplication = 0, shiftAmount = 0, density = 0, runLength = 0, skew = 0, jitter = 0, lineDrop = 0,
          lineDropDensity = 0;
    // flicker (x 0.01)
    float brightness = 0, brightnessRandomness = 0, brightnessOffset = 0, saturation = 0, saturationRandomness = 0,
          saturationOffset = 0;
    bool useBackgroundColor = false;
    Pixel backgroundColor{0, 0, 0, 1};
    std::int32_t curveView = 0;
};

StringList list(std::initializer_list<char const*> items) {
    StringList l;
    for (char const* item : items) l.push_back(String(item, -1, true));
    return l;
}

// A row whose value goes where `ref` points in the Params; percentages arrive x 0.01.
template <class T, class Ref>
kit::Row<Params> field(char const* id, ParamDef def, Ref ref, float scale = 1.0f) {
    kit::Row<Params> row(kit::param(id, std::move(def)));
    row.read = [ref, scale](Params& p, Value const& v, ParamDef const& d, char const* name) {
        if constexpr (std::is_same_v<T, float>)
            ref(p) = kit::detail::read<float>(v, d, name) * scale;
        else
            ref(p) = kit::detail::read<T>(v, d, name);
    };
    return row;
}

#define FXX_AT(expr) [](Params& p) -> auto& { return p.expr; }

kit::Row<Params> percent(char const* id, char const* label, double def, double high, auto ref, double low = 0) {
    return field<float>(id, ParamDef(float(def), float(low), float(high)).setLabel(label), ref, 0.01f);
}
kit::Row<Params> seed(char const* id, char const* label, auto ref) {
    return field<std::int32_t>(id, ParamDef(std::int32_t(0), 0, 255).setLabel(label), ref);
}
kit::AnyRow declared(char const* id, char const* label, double def, double low, double high) {
    return kit::param(id, ParamDef(float(def), float(low), float(high)).setLabel(label));
}
kit::Row<Params> enable(char const* id, char const* label, int g) {
    kit::Row<Params> row(kit::param(id, ParamDef(true).setLabel(label).addFlags(ParamDef::kFlag_ReportChanges)));
    row.read = [g](Params& p, Value const& v, ParamDef const&, char const*) { p.group[g].enabled = v.toBool(); };
    return row;
}
// The four values every group has, at the group's index: "<prefix>.intensity" labelled
// `intensity`, the others labelled after `name` ("Shift Peak Position").
kit::Bundle<Params> groupCurve(char const* prefix, char const* intensity, char const* name, int g, double level,
                               double peak, double minimum, double randomness) {
    auto row = [&](char const* id, std::string const& label, double def, float Group::*member) {
        std::string const full = std::string(prefix) + "." + id;
        kit::Row<Params> r(kit::param(full.c_str(), ParamDef(float(def), 0.0f, 100.0f).setLabel(label.c_str())));
        r.read = [g, member](Params& p, Value const& v, ParamDef const& d, char const* n) {
            p.group[g].*member = kit::detail::read<float>(v, d, n) * 0.01f;
        };
        return r;
    };
    std::string const n(name);
    return {row("intensity", intensity, level, &Group::intensity), row("peakPosition", n + " Peak Position", peak, &Group::peak),
            row("minimumIntensity", n + " Minimum Intensity", minimum, &Group::minimum),
            row("intensityRandomness", n + " Intensity Randomness", randomness, &Group::randomness)};
}
kit::Row<Params> groupSeed(char const* id, char const* label, int g, bool interval) {
    kit::Row<Params> row(kit::param(id, ParamDef(std::int32_t(0), 0, 255).setLabel(label)));
    row.read = [g, interval](Params& p, Value const& v, ParamDef const&, char const*) {
        (interval ? p.group[g].intervalSeed : p.group[g].seed) = v.toInt();
    };
    return row;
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
    GlitchState(Params const& p, Operator::InputContext const& in, Operator::OutputContext const& out)
        : p_(p), in_(in) {
        current = int(std::trunc(out.time));
        if (current < 0) current = 0;
        frameCount = int(std::lround(out.duration));
        fieldFlag = out.field != kField_None;
        width = out.size.width;
        height = out.size.height;
        downX = std::max(1, int(std::lround(1.0 / std::max(out.downsample.x, 1e-6f))));
        downY = std::max(1, int(std::lround(1.0 / std::max(out.downsample.y, 1e-6f))));
        frames_.resize(std::size_t(std::max(frameCount, current + 1)));
    }

    std::uint64_t counter(int frame, std::uint32_t seedByte, std::uint32_t tag, std::uint32_t index) const {
        return ((std::uint64_t(std::uint32_t(frame) & 0xFFFFu)) << 48) | (std::uint64_t(seedByte & 0xFFu) << 40) |
               (std::uint64_t(tag & 0xFFu) << 32) | (std::uint64_t(std::uint32_t(p_.globalSeed) & 0xFFu) << 24) |
               (index & 0xFFFFFFu);
    }

    FrameRecord const& record(int f) {
        if (f < 0) f = 0;
        if (std::size_t(f) >= frames_.size()) frames_.resize(std::size_t(f) + 1);
        FrameRecord& r = frames_[std::size_t(f)];
        if (r.computed) return r;
        // Only the values a frame's record holds are read at that frame: a search for an event's
        // start may pass many frames.
        double const time = double(f);
        auto at = [&](ID const& id, float scale) { return in_.getParam(id, time).toFloat() * scale; };
        static ID const kInterval("glitchInterval"), kIntervalRandomness("intervalRandomness"),
            kIntensityRandomness("intensityRandomness"), kThreshold("triggerThreshold"), kDuration("glitchDuration"),
            kDurationRandomness("durationRandomness"), kIntensity("glitchIntensity");
        static ID const kCurve[kGroups][4] = {
            {ID("blockDamage.intensity"), ID("blockDamage.peakPosition"), ID("blockDamage.minimumIntensity"),
             ID("blockDamage.intensityRandomness")},
            {ID("shift.intensity"), ID("shift.peakPosition"), ID("shift.minimumIntensity"), ID("shift.intensityRandomness")},
            {ID("shake.intensity"), ID("shake.peakPosition"), ID("shake.minimumIntensity"), ID("shake.intensityRandomness")},
            {ID("flicker.intensity"), ID("flicker.peakPosition"), ID("flicker.minimumIntensity"),
             ID("flicker.intensityRandomness")}};
        r.interval = at(kInterval, 1.0f) * (fieldFlag ? 2.0f : 1.0f);
        r.intervalRandomness = at(kIntervalRandomness, 0.01f);
        r.randomness = at(kIntensityRandomness, 0.01f);
        r.threshold = at(kThreshold, 0.01f);
        r.duration = at(kDuration, 0.01f);
        r.durationRandomness = at(kDurationRandomness, 0.01f);
        r.draw = PhiloxRandFloatBipolar(counter(f, std::uint32_t(p_.intensitySeed), 1, 0));
        float const gi = at(kIntensity, 0.01f);
        r.intensity = std::clamp(gi + gi * r.randomness * r.draw, 0.0f, 1.0f);
        for (int g = 0; g < kGroups; ++g) {
            r.group[g] = Group{};
            r.group[g].enabled = p_.group[g].enabled;
            if (!r.group[g].enabled) continue;
            r.group[g].intensity = at(kCurve[g][0], 0.01f);
            r.group[g].peak = at(kCurve[g][1], 0.01f);
            r.group[g].minimum = at(kCurve[g][2], 0.01f);
            r.group[g].randomness = at(kCurve[g][3], 0.01f);
        }
        r.computed = true;
        return r;
    }

    // The frame's whole interval when an event starts there, else -1.
    int startAt(std::uint32_t seedByte, int f) {
        FrameRecord const r = record(f);
        float const I = std::max(1.0f, r.interval);
        int const N = std::max(1, int(I));
        if (p_.triggerMode == 1) {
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

    Event event(int g, int F) {
        std::uint32_t const seedByte = std::uint32_t(p_.intervalSeed + p_.group[g].intervalSeed) & 0xFFu;
        int n = F, d = -1;
        for (; n >= 0; --n)
            if ((d = startAt(seedByte, n)) > 0) break;
        if (n < 0) return {};
        int G = d;
        bool const average = p_.durationMode == 1 && p_.triggerMode == 0;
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
        int const duration = int(std::clamp(std::round(L), 1.0, 1e6));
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

    Params const& params() const { return p_; }

    int current = 0, frameCount = 0, width = 0, height = 0, downX = 1, downY = 1;
    bool fieldFlag = false;

private:
    Params const& p_;
    Operator::InputContext const& in_;
    std::vector<FrameRecord> frames_;
};

// ---- the stages ----

// A coordinate beyond [lo, hi) by the edge rule: 0 zero (-1: transparent), 1 tile, 2 reflect
// without repeating the edge, 3 clamp. The kernels resolve the same way.
int resolve(int v, int lo, int hi, int mode) {
    if (v >= lo && v < hi) return v;
    int const w = hi - lo;
    if (w <= 0) return -1;
    switch (mode) {
    case 1: return lo + ((v - lo) % w + w) % w;
    case 2: {
        if (w == 1) return lo;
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
    Params const& p = st.params();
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

boost::intrusive_ptr<Buffer> upload(char const* op, Engine& engine, void const* data, std::size_t bytes) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail(op, "the shift rows go to the OpenCL engine only");
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(std::max<std::size_t>(bytes, 1), CL_MEM_READ_ONLY);
    if (bytes == 0) return buffer;
    cl_int const status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(op) + ": clEnqueueWriteBuffer");
    return buffer;
}

void logOnce(std::once_flag& flag, char const* what) {
    std::call_once(flag, [what] {
        if (Log* log = Log::instance()) *log << "videoGlitch: " << what << " is not built yet and renders nothing\n";
    });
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

class VideoGlitchOperator : public kit::Op<VideoGlitchOperator, Params> {
public:
    static constexpr char kName[] = "videoGlitch";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        field<std::int32_t>("triggerMode", ParamDef(0u, list({"Automatic", "Intensity Threshold"})).setLabel("Trigger Mode"),
                            FXX_AT(triggerMode)),
        seed("globalSeed", "Global Seed", FXX_AT(globalSeed)),
        percent("glitchIntensity", "Glitch Intensity", 40, 100, FXX_AT(glitchIntensity)),
        percent("intensityRandomness", "Intensity Randomness", 10, 100, FXX_AT(intensityRandomness)),
        seed("intensitySeed", "Intensity Seed", FXX_AT(intensitySeed)),
        percent("triggerThreshold", "Intensity Trigger Threshold", 20, 100, FXX_AT(triggerThreshold)),
        field<float>("glitchInterval", ParamDef(20.0f, 1.0f, 100.0f).setLabel("Glitch Interval"), FXX_AT(glitchInterval)),
        percent("intervalRandomness", "Interval Randomness", 20, 100, FXX_AT(intervalRandomness)),
        seed("intervalSeed", "Interval Seed", FXX_AT(intervalSeed)),
        field<bool>("startAtZero", ParamDef(true).setLabel("Start at 0"), FXX_AT(startAtZero)),
        percent("glitchDuration", "Glitch Duration", 35, 100, FXX_AT(glitchDuration), 1),
        percent("durationRandomness", "Duration Randomness", 20, 100, FXX_AT(durationRandomness)),
        field<std::int32_t>("durationMode", ParamDef(0u, list({"Actual", "Average"})).setLabel("Duration Mode"),
                            FXX_AT(durationMode)),
        field<std::int32_t>("edgeHandling", ParamDef(2u, list({"Zero", "Tile", "Reflect", "Clamp"})).setLabel("Edge Mode"),
                            FXX_AT(edgeMode)),

        kit::group("blockDamage.group", "Block Damage", InitContext::kGroup_Collapsed),
        enable("enableBlockDamage", "Enable Block Damage", 0),
        groupCurve("blockDamage", "Block Damage Intensity", "Block", 0, 70, 0, 50, 15),
        declared("blockDamage.runLength", "Block Run Length", 75, 0, 100),
        kit::param("blockDamage.blockSize",
                   ParamDef(4u, list({"4", "8", "16", "32", "64", "128", "256"})).setLabel("Block Size")),
        declared("blockDamage.saturation", "Block Saturation", 200, 0, 1000),
        kit::param("blockDamage.blendMode",
                   ParamDef(0u, list({"None", "Add", "Subtract", "Multiply", "Screen", "Color", "Luma"})).setLabel("Block Blend Mode")),
        declared("blockDamage.patternAmount", "Pattern Amount", 40, 0, 100),
        declared("blockDamage.patternComplexity", "Pattern Complexity", 20, 0, 100),
        declared("blockDamage.patternOpacity", "Pattern Opacity", 30, 0, 100),
        declared("blockDamage.patternOpacityRandomness", "Vary Pattern Opacity", 25, 0, 100),
        declared("blockDamage.colorRandomness", "Vary Pattern Color", 16, 0, 100),
        kit::param("blockDamage.freezeSource", ParamDef(true).setLabel("Freeze Source")),
        groupSeed("blockDamage.seed", "Block Seed", 0, false),
        groupSeed("blockDamage.intervalSeed", "Block Interval Seed", 0, true),
        kit::endGroup(),

        kit::group("shift.group", "Shift", InitContext::kGroup_Collapsed),
        enable("enableShift", "Enable Shift", 1),
        groupCurve("shift", "Shift Group Intensity", "Shift", 1, 40, 50, 0, 60),
        percent("shift.lineDuplication", "Line Duplication", 20, 100, FXX_AT(lineDuplication)),
        percent("shift.amount", "Shift Amount", 50, 2000, FXX_AT(shiftAmount)),
        percent("shift.density", "Density", 30, 100, FXX_AT(density)),
        percent("shift.runLength", "Run Length", 35, 100, FXX_AT(runLength)),
        percent("shift.skew", "Skew", 20, 100, FXX_AT(skew)),
        percent("shift.jitter", "Jitter", 6, 100, FXX_AT(jitter)),
        percent("shift.lineDrop", "Line Drop", 20, 100, FXX_AT(lineDrop)),
        percent("shift.lineDropDensity", "Line Drop Density", 100, 100, FXX_AT(lineDropDensity)),
        groupSeed("shift.intensitySeed", "Shift Intensity Seed", 1, false),
        groupSeed("shift.intervalSeed", "Shift Interval Seed", 1, true),
        kit::endGroup(),

        kit::group("shake.group", "Shake", InitContext::kGroup_Collapsed),
        enable("enableShake", "Enable Shake", 2),
        groupCurve("shake", "Shake Group Intensity", "Shake", 2, 40, 50, 0, 60),
        declared("shake.amount", "Shake Amount", 500, 0, 1000),
        declared("shake.x", "Shake X", 0, 0, 100),
        declared("shake.y", "Shake Y", 40, 0, 100),
        declared("shake.rgbSplit", "RGB Split", 30, 0, 100),
        declared("shake.skew", "Skew", 0, 0, 100),
        declared("shake.rotate", "Rotate", 0, 0, 100),
        kit::param("shake.motionBlur", ParamDef(0u, list({"Off", "Smooth", "Smoother", "Smoothest"}))
                                           .setLabel("Motion Blur")
                                           .addFlags(ParamDef::kFlag_Hidden)),
        groupSeed("shake.intensitySeed", "Shake Intensity Seed", 2, false),
        groupSeed("shake.intervalSeed", "Shake Interval Seed", 2, true),
        kit::endGroup(),

        kit::group("flicker.group", "Flicker", InitContext::kGroup_Collapsed),
        enable("enableFlicker", "Enable Flicker", 3),
        groupCurve("flicker", "Flicker Group Intensity", "Flicker", 3, 50, 50, 0, 60),
        percent("flicker.brightness", "Brightness", 80, 100, FXX_AT(brightness)),
        percent("flicker.brightnessRandomness", "Brightness Randomness", 10, 100, FXX_AT(brightnessRandomness)),
        percent("flicker.brightnessOffset", "Brightness Offset", 100, 100, FXX_AT(brightnessOffset), -100),
        percent("flicker.saturation", "Saturation", 75, 100, FXX_AT(saturation)),
        percent("flicker.saturationRandomness", "Saturation Randomness", 10, 100, FXX_AT(saturationRandomness)),
        percent("flicker.saturationOffset", "Saturation Offset", -50, 100, FXX_AT(saturationOffset), -100),
        groupSeed("flicker.intensitySeed", "Flicker Intensity Seed", 3, false),
        groupSeed("flicker.intervalSeed", "Flicker Interval Seed", 3, true),
        kit::endGroup(),

        field<bool>("useBackgroundColor", ParamDef(false).setLabel("Use Background Color"), FXX_AT(useBackgroundColor)),
        field<Pixel>("backgroundColor", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Background Color"), FXX_AT(backgroundColor)),
        kit::group("curves.group", "Curves", InitContext::kGroup_Collapsed),
        field<std::int32_t>("curveView",
                            ParamDef(0u, list({"Off", "Render Over Black", "Render Over Effect"}))
                                .setLabel("Curve View")
                                .addFlags(ParamDef::kFlag_ReportChanges),
                            FXX_AT(curveView)),
        kit::param("curves.timeView", ParamDef(0u, list({"Full Effect", "30 Seconds", "15 Seconds", "10 Seconds", "5 Seconds",
                                                         "2 Seconds"}))
                                          .setLabel("Time View")),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        composite_.init(ID("alphaComposite"), ctx);
        fill_.init(ID("fill"), ctx);
        return Op::init(ctx);
    }

    // The shift reads other rows and columns: the frame.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override {
        Box const frame(0, 0, out.size.width, out.size.height);
        return out.roi.isInfinite() || frame.isEmpty() ? out.roi : frame.unite(out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext request = out;
        request.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        if (!ctx.output.engine) fail("no engine");
        Engine& engine = *ctx.output.engine;
        ImagePtr const source = engine.straighten(engine.ready(ctx.image));
        Box const region = ctx.output.roi.isInfinite() ? source->dod : ctx.output.roi.intersect(source->dod);
        ImagePtr picture = source;
        GlitchState st(p, in, ctx.output);
        static std::once_flag blockOnce, shakeOnce, curveOnce;
        if (p.curveView != 1) {
            FrameRecord const now = st.record(st.current);
            if (now.group[0].enabled && st.event(0, st.current).active) logOnce(blockOnce, "the block damage");
            if (now.group[1].enabled && st.event(1, st.current).active) {
                float const s = st.envelope(1, st.current);
                if (s >= 0.0001f) picture = shift(st, s, engine, picture, region);
            }
            if (now.group[2].enabled && st.event(2, st.current).active) logOnce(shakeOnce, "the shake");
            if (now.group[3].enabled && st.event(3, st.current).active) {
                float const s = st.envelope(3, st.current);
                if (s >= 0.0001f) picture = flicker(st, s, engine, picture, region);
            }
        }
        if (picture->dod != region) picture = engine.copyPadded(picture, region);
        ctx.image = picture;
        if (p.curveView != 1 && p.useBackgroundColor && fill_.op() && composite_.op()) {
            ImagePtr const glitched = ctx.image;
            OpAdapter::ExecContext(fill_, in)
                .setInput(kit::kInputId, glitched)
                .setParam(ID("color"), Value(backgroundAt(in, st.current)))
                .evalOp(kit::kOutputId, ctx);
            ImagePtr const colour = ctx.image;
            OpAdapter::ExecContext(composite_, in)
                .setInput(ID("background"), colour)
                .setInput(ID("foreground"), glitched)
                .setParam(ID("mode"), Value(std::int32_t(1)))
                .evalOp(kit::kOutputId, ctx);
        }
        if (p.curveView != 0) logOnce(curveOnce, "the curve view");
        return true;
    }

private:
    using ImagePtr = boost::intrusive_ptr<Image>;

    static Pixel backgroundAt(InputContext const& in, int frame) {
        return kDecl.read(in, kName, double(frame)).backgroundColor;
    }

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

    ImagePtr flicker(GlitchState& st, float s, Engine& engine, ImagePtr const& src, Box const& box) const {
        Params const& p = st.params();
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

    OpAdapter composite_, fill_;
};

#undef FXX_AT

kit::Registration<VideoGlitchOperator> const registration("Video Glitch", Cap::Cpu | Cap::OpenCL | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_videoGlitch
