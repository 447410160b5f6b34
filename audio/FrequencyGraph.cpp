/*
 * Turns decoded audio into a spectrum graph for one render time, moves such a graph to other
 * times, and maps the sampler readings stored in it onto parameter values. CreateFrequencyGraph
 * reads the parameters into one Format, which getReasonableFrequencyValues, setSpan and
 * attachSamples fill in that order, since each uses what the one before wrote. buildGraph then
 * runs a reactor over that Format, and the reactor has to live until the sampler values are read
 * from it. ResampleFrequencyGraph repeats the path from setSpan on with the format, audio and
 * settings kept in the graph. EvaluateReactorOutput works from the finished graph without a
 * reactor.
 */
#include "audio/FrequencyGraph.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace fxx {

namespace GEN3::AudioReactor {

namespace {
StringList list(std::initializer_list<char const*> items) {
    StringList out;
    for (char const* item : items) out.push_back(String(item));
    return out;
}
}  // namespace

// Built on the first call; callers get a copy. The position of an entry is the resolution value:
// CreateFrequencyGraph takes 1 << (position + 5), so position 3 has to stay "256".
StringList FrequencyResolutionList() {
    static StringList const items = list({"32", "64", "128", "256", "512", "1024"});
    return items;
}
StringList ChannelList() {
    static StringList const items = list({"Mixed", "Left", "Right"});
    return items;
}
StringList ShowGraphOptions() {
    static StringList const items = list({"Yes", "No", "With Black Background"});
    return items;
}
StringList FalloffOptions() {
    // Positions are the falloff modes CreateFrequencyGraph tests: 0 asks for no look-back, 1 to 4
    // look back by the falloff time, 5 and 6 as far as the start of the audio.
    static StringList const items = list({"Unused (Immediate)", "Linear", "Quadratic Hard", "Quadradic Soft", "Sustain",
                                          "Build Up to Max", "Build Up Indefinitely"});
    return items;
}
StringList SamplerOptions(bool withLink) {
    static StringList const plain = list({"Box Percentage", "Max Frequency", "Toggle ON/OFF"});
    // The first three entries repeat the plain list, so a mode means the same with either list.
    // Position 3 is the link, tested as samplerMode 3 in CreateFrequencyGraph.
    static StringList const linked =
        list({"Box Percentage", "Max Frequency", "Toggle ON/OFF", "Link to Sampler from Apply Options A"});
    return withLink ? linked : plain;
}
StringList EffectOnParamOptions() {
    static StringList const items = list({"Replace Value", "Add to Value", "Subtract from Value"});
    return items;
}
StringList OutputRangeOptions() {
    // Positions match the rangeMode cases in EvaluateReactorOutput one for one; reordering either
    // alone would change what a chosen entry does.
    static StringList const items =
        list({"Custom", "0 to Current Value", " Current Value to 0", "0 to Max", "Max to 0", "Min to Max", "Max to Min",
              "Current Value to Max", "Max to Current Value", "Current Value to Min", "Min to Current Value"});
    return items;
}

// Applies the outputs with applyIndex k in stored order, starting from a, so a comes back
// unchanged when none match. A null m counts as the range 0 to 0.
float EvaluateReactorOutput(FrequencyGraph const* graph, std::int32_t k, float const* m, float a) {
    if (!graph || graph->samplerOutputs.empty()) return a;
    float const m0 = m ? m[0] : 0, m1 = m ? m[1] : 0;
    float result = a;
    for (SamplerOutput const& s : graph->samplerOutputs) {
        if (s.applyIndex != k) continue;
        float lo = 0, hi = a;
        switch (s.rangeMode) {
        // Custom limits are percentages, min of m[0] and max of m[1]. With m = {10, 200}, min 50
        // and max 100 the span is 5 to 200, and a sampler value of 0.5 gives 102.5 below.
        case 0: lo = s.min * 0.01f * m0, hi = s.max * 0.01f * m1; break;
        case 1: lo = 0, hi = a; break;
        case 2: lo = a, hi = 0; break;
        case 3: lo = 0, hi = m1; break;
        case 4: lo = m1, hi = 0; break;
        case 5: lo = m0, hi = m1; break;
        case 6: lo = m1, hi = m0; break;
        case 7: lo = a, hi = m1; break;
        case 8: lo = m1, hi = a; break;
        case 9: lo = a, hi = m0; break;
        case 10: lo = m0, hi = a; break;
        default: break;
        }
        // lo may lie above hi: the "Max to …" modes rely on this to make the parameter fall as the
        // sampler value rises.
        float const v = lo + (hi - lo) * s.value;
        switch (s.effectOnParam) {
        // Replace blends from a, not from result, so it discards what earlier outputs added. With
        // a = 40, v = 55 and strength 0.5 it gives 47.5. Add and subtract accumulate on result,
        // which makes the order of the outputs matter.
        case 0: result = a + (v - a) * s.strength; break;
        case 1: result += v * s.strength; break;
        case 2: result -= v * s.strength; break;
        default: break;
        }
    }
    return result;
}

}  // namespace GEN3::AudioReactor

namespace GEN3 {

bool getReasonableFrequencyValues(GEN2::AudioReactor::AudioDataFormat& format, std::int32_t N, float r, float low,
                                  float high) {
    // The negated comparisons also turn away NaN, which would pass a plain low >= high or r <= 0
    // test.
    if (!(low < high) || N <= 0 || !(r > 0)) return false;
    float w = r / float(N);
    std::int64_t M = N;
    // Half the sample rate lies above the band, so a transform of N steps would spend most of them
    // beyond high. The loop doubles M until N steps of width w reach just past high. For r =
    // 44100, N = 256 and high = 5000 it runs three times: M = 2048, w = 21.5 Hz, and 256 steps
    // cover about 5512 Hz.
    if (float(N / 2) * w > high) {
        float H = high;
        std::int64_t before = 0;
        do {
            // before * w stays at r / 2, because before is M ahead of the doubling and w is
            // already halved; only H moves. If high is zero or negative H never catches up, and
            // the cap below is what ends the loop.
            before = M;
            w *= 0.5f;
            H *= 2;
            M *= 2;
            // Past the cap the transform is refused before it is ever allocated.
            if (4 * M > GEN2::kMaxFftSize) return false;
        } while (float(before) * w > H);
    }
    // Four bins per step of w: in the example above fftSize is 8192 and binWidth about 5.38 Hz,
    // which is r / fftSize.
    std::int32_t const fftSize = std::int32_t(4 * M);
    float const binWidth = w * 0.25f;
    std::int32_t const bound = std::max(1, fftSize - 1);
    // Stays at bound when no bin lies above low. With low = 100 in the example, bin 18 is at 96.9
    // Hz and bin 19 at 102.3 Hz, so firstBin is 19.
    std::int32_t firstBin = bound;
    for (std::int32_t u = 0; u < bound; ++u)
        if (float(u) * binWidth > low) {
            firstBin = u;
            break;
        }
    // The last bin not above high; -1 means the search found none above it. With high = 5000 bin
    // 929 is the first above, so endBin is 928.
    std::int32_t endBin = -1;
    for (std::int32_t v = firstBin; v < fftSize - 1; ++v)
        if (float(v) * binWidth > high) {
            endBin = v - 1;
            break;
        }
    if (endBin >= 0) {
        if (endBin <= firstBin) return false;
    } else {
        endBin = N;
        if (firstBin >= N) return false;
    }
    // A real signal has fftSize / 2 + 1 distinct bins. With r = 44100, N = 256 and high = 30000
    // the search gives 696 and this brings it down to 513.
    endBin = std::min(endBin, fftSize / 2 + 1);
    // Written only after the last refusal, which is what leaves format untouched on false.
    format.outputCount = N;
    format.fftSize = fftSize;
    format.firstBin = firstBin;
    format.endBin = endBin;
    format.binWidth = binWidth;
    return true;
}

namespace {

using Format = GEN2::AudioReactor::AudioDataFormat;

// The group's identifiers a build reads, joined once: a build reads some fifty of them.
struct Keys {
    struct Sampler {
        ID apply, mode, falloffMode, falloffTime, corner1, corner2, min, max, strength, effectOnParam, range;
    };
    ID enabled{"_br.enabled"}, resolution{"_br.spectrum.freqResolution"}, delay{"_br.delay"};
    ID lowBand{"_br.spectrum.lowBand"}, highBand{"_br.spectrum.highBand"}, smoother{"_br.spectrum.smoother"};
    ID scale{"_br.spectrum.scale"}, minDB{"_br.spectrum.minDB"};
    ID boosts[4] = {ID("_br.spectrum.subBassBoost"), ID("_br.spectrum.bassBoost"), ID("_br.spectrum.midBoost"),
                    ID("_br.spectrum.trebleBoost")};
    ID topLeft{"_br.graph.topLeftCorner"}, bottomRight{"_br.graph.bottomRightCorner"};
    Sampler samplers[3];
    Keys() {
        for (int s = 0; s < 3; ++s) {
            std::string const l(1, char('A' + s));
            auto id = [&](char const* stem) { return ID("_br.sampler." + std::string(stem) + l); };
            // Filled by position, so this order must follow the fields of Sampler. They all have
            // the type ID, so a swap would still compile and read the wrong parameter.
            samplers[s] = Sampler{id("apply."),
                                  id("mode."),
                                  id("falloff.mode."),
                                  id("falloff.time."),
                                  id("corner.1."),
                                  id("corner.2."),
                                  id("audioOutput.min."),
                                  id("audioOutput.max."),
                                  id("audioOutput.applyStrength."),
                                  id("audioEffectOnParam."),
                                  id("audioOutput.range.")};
        }
    }
};

Keys const& keys() {
    // Allocated once and never deleted, so the identifiers stay valid even for calls made while
    // other statics are being destroyed.
    static Keys const* const k = new Keys;
    return *k;
}

float readFloat(Operator::InputContext const& in, ID const& id) { return float(in.getParam(id).toDouble()); }
std::int32_t readInt(Operator::InputContext const& in, ID const& id) { return std::int32_t(std::lround(in.getParam(id).toDouble())); }
Point2D readPoint(Operator::InputContext const& in, ID const& id) { return in.getParam(id).toPoint(); }

// Step 7: a span of two transform lengths from the current time, snapped to 1/1000 frame.
void setSpan(Format& f, float rate) {
    f.spanStartTicks = std::int64_t(double(f.ticksPerSecond) * double(f.currentTime));
    f.spanDurationTicks = std::int64_t(2.0f * (float(f.fftSize) / rate) * f.ticksPerSecond);
    f.spanStart = float(f.spanStartTicks) / f.ticksPerSecond;
    f.spanDuration = float(f.spanDurationTicks) / f.ticksPerSecond;
    f.sampleCount = std::int32_t(rate * f.spanDuration);
    f.spanTicks = std::int32_t(f.spanDurationTicks);
}

// The history window: the span widened back by maxLookBack, with silence before the audio.
void generateFalloffData(Format& f, AudioReactor::AudioData const& audio, std::vector<float>& buffer) {
    // Leaves the plain span that attachSamples has set in place when no falloff asks for history.
    if (f.maxLookBack <= 1e-9f || audio.sourceKind != 0 || !audio.samples) return;
    float const L = f.maxLookBack, r = f.sampleRate;
    std::int64_t const back = std::int64_t(L * f.ticksPerSecond);
    f.spanStartTicks -= back;
    f.spanDurationTicks += back;
    f.spanStart = float(f.spanStartTicks) / f.ticksPerSecond;
    f.spanDuration = float(f.spanDurationTicks) / f.ticksPerSecond;
    f.sampleCount = std::int32_t(f.spanDuration * r);
    f.spanTicks = std::int32_t(f.spanDurationTicks);
    std::int64_t const total = std::int64_t(audio.duration * audio.sampleRate);
    float const t0 = f.currentTime - L;
    std::int64_t const first = std::int64_t(std::max(0.0f, t0) * r);
    if (first >= total) {
        f.sampleCount = 0;
        return;
    }
    // Samples missing before time 0. With currentTime 1 s, a look-back of 2 s and 44100 Hz, first
    // is 0 and pad is 44100, so the audio starts at index 44100 and the current time stays 88200
    // samples into the window.
    std::int64_t const pad = std::int64_t(std::max(0.0f, -t0) * r);
    std::int64_t n = std::int64_t(std::max(0.0f, f.spanDuration) * r);
    if (total < first + n) n = total - first, f.sampleCount = std::int32_t(n);
    n = std::max<std::int64_t>(n, 0);
    std::int64_t const held = std::int64_t(audio.samples->size());
    // Silence before the audio starts needs a buffer of its own; without it the window is a
    // stretch of the decoded audio, read where it is (the same samples, no copy).
    if (pad == 0 && first + n <= held) {
        f.samples = audio.samples->data() + first;
        return;
    }
    buffer.assign(std::size_t(n), 0.0f);
    std::int64_t const from = std::min(pad, n);
    // The limit of held - first keeps the copy inside the vector, which can be shorter than
    // duration * sampleRate suggests; the rest of the buffer stays silent.
    std::int64_t const count = std::clamp<std::int64_t>(std::min(n, total + pad - first) - from, 0, std::max<std::int64_t>(held - first, 0));
    if (count > 0) std::copy_n(audio.samples->data() + first, count, buffer.begin() + from);
    f.samples = buffer.data();
}

// Step 8: the samples of the span; false when the graph is null (or, with emptyOnEnd, empty).
enum class Attach { Ok, Null, Empty };
Attach attachSamples(Format& f, AudioReactor::AudioData const& audio, std::vector<float>& buffer) {
    // Also guards the clamp further down, whose upper limit, size - 1, would be below its lower
    // limit for an empty vector.
    if (!audio.samples || audio.samples->empty()) return Attach::Null;
    std::int64_t const total = std::int64_t(audio.duration * audio.sampleRate);
    std::int64_t const c = std::int64_t(f.currentTime * audio.sampleRate);
    if (c >= total - 1 && !f.buildsUp) return Attach::Null;
    std::int64_t const first = std::int64_t(f.spanStart * audio.sampleRate);
    if (total - first <= 0) {
        // A build-up sampler goes on past the end of the audio: its own span has no samples left,
        // but generateFalloffData still widens the window back over the history.
        f.sampleCount = 0;
        if (!f.buildsUp) return Attach::Empty;
    } else if (first + f.sampleCount > total) {
        f.sampleCount = std::int32_t(total - first);
    }
    // Keeps the start on an existing sample, so the pointer is in bounds even when the span begins
    // past the end.
    std::int64_t const at = std::clamp<std::int64_t>(std::min<std::int64_t>(first, std::int64_t(audio.duration * audio.sampleRate - 1)), 0,
                                                     std::int64_t(audio.samples->size()) - 1);
    f.samples = audio.samples->data() + at;
    f.sampleCount = std::int32_t(std::min<std::int64_t>(f.sampleCount, std::int64_t(audio.samples->size()) - at));
    f.sampleRate = audio.sampleRate;
    f.outputScale = audio.outputScale;
    f.channels = 1;
    f.channelIndex = 0;
    // Comes last because it reads f.sampleRate and replaces the samples pointer and count set
    // above.
    generateFalloffData(f, audio, buffer);
    return Attach::Ok;
}

boost::intrusive_ptr<FrequencyGraph> emptyGraph(float count, AudioReactor::AudioData const& audio,
                                                AudioReactor::GraphSettings const& settings, Format const& f) {
    boost::intrusive_ptr<FrequencyGraph> g(new FrequencyGraph);
    g->valueCount = count;
    g->outputScale = 1;
    g->audio = audio;
    g->settings = settings;
    g->format = f;
    // The samples may sit in a look-back buffer local to the caller, so the stored format keeps no
    // pointer to them; resampling attaches them again from g->audio.
    g->format.samples = nullptr;
    g->format.lookBackBuffer = nullptr;
    return g;
}

float samplerOutput(GEN2::AudioReactor& reactor, std::int32_t useSampler, std::int32_t sampler) {
    GEN2::AudioOutputParams q;
    q.useSampler = useSampler;
    q.sampler = sampler;
    return reactor.GetReactorOutputValue(q);
}

// Step 11: the reactor and the graph's spectrum at the current time.
boost::intrusive_ptr<FrequencyGraph> buildGraph(Format const& f, AudioReactor::AudioData const& audio,
                                                AudioReactor::GraphSettings const& settings,
                                                std::unique_ptr<GEN2::AudioReactor>& reactor) {
    // The reactor reads the span where it is: the look-back buffer and the decoded audio both
    // outlive it (it goes before the graph is handed out), so a private copy would be the same
    // samples copied once more.
    reactor = std::make_unique<GEN2::AudioReactor>(f, false);
    boost::intrusive_ptr<FrequencyGraph> g(new FrequencyGraph);
    g->valueCount = float(f.outputCount);
    g->values.assign(std::size_t(std::max(f.outputCount, 0)), 0.0f);
    reactor->CreateFrequencyGraphData(g->values.data(), f.outputCount, 0, 1);
    g->outputScale = f.outputScale;
    g->audio = audio;
    g->settings = settings;
    g->format = f;
    g->format.samples = nullptr;
    g->format.lookBackBuffer = nullptr;
    return g;
}

}  // namespace

namespace AudioReactor {

boost::intrusive_ptr<FrequencyGraph> CreateFrequencyGraph(GraphInputContext const& input, AudioData const& audio) {
    // The group's parameters by their whole identifiers, as a scope over "_br" would ask for them.
    Operator::InputContext const& in = input.context;
    Keys const& key = keys();
    if (!in.getParam(key.enabled).toBool()) return nullptr;
    std::int32_t const resolution = std::clamp(readInt(in, key.resolution), 0, 5);
    std::int32_t const N = 1 << (resolution + 5);
    Operator::OutputContext const& out = input.evalContext.output;
    GraphSettings settings;
    settings.frame = float(out.time);
    settings.frameRate = float(out.frameRate);
    settings.ticksPerSecond = float(out.frameRate * 1000.0);
    settings.rowOrigin = out.origin;
    settings.menuIds = input.menuIds;
    if (!(settings.frameRate > 0)) return nullptr;
    // A positive delay makes the graph lag: frame 50 at 25 frames per second with a delay of 0.5 s
    // analyses 1.5 s.
    float const currentTime = settings.frame / settings.frameRate - readFloat(in, key.delay);
    Format f;
    f = Format{};
    for (float& b : f.bandScale) b = 0;
    f.outputScale = 0;
    f.minDB = 0;
    f.graphRate = 0;
    // Tested ahead of the band and the samples, so before the delayed start even an unusable band
    // yields an empty graph and not null.
    if (currentTime < 0) return emptyGraph(float(N), audio, settings, f);
    f.currentTime = currentTime;
    // Each sampler's menu entry and, when it is applied, its mode: read once for the passes below.
    std::int32_t apply[3], samplerMode[3] = {0, 0, 0};
    for (int s = 0; s < 3; ++s) {
        apply[s] = readInt(in, key.samplers[s].apply);
        if (apply[s] != 0) samplerMode[s] = readInt(in, key.samplers[s].mode);
    }
    // Falloff of the active samplers.
    for (int s = 0; s < 3; ++s) {
        if (apply[s] == 0) continue;
        std::int32_t const mode = std::clamp(readInt(in, key.samplers[s].falloffMode), 0, 6);
        float const time = float(in.getParam(key.samplers[s].falloffTime).toDouble());
        f.falloffMode[s] = mode;
        f.falloffTime[s] = mode != 0 ? time : 0;
        // One window serves all samplers, so the longest request wins: at 10 s, a 2 s linear
        // falloff beside a build-up gives a look-back of 10 s.
        if (mode == 5 || mode == 6) f.maxLookBack = std::max(f.maxLookBack, currentTime), f.buildsUp = true;
        else if (mode != 0) f.maxLookBack = std::max(f.maxLookBack, time);
    }
    float const low = readFloat(in, key.lowBand), high = readFloat(in, key.highBand);
    if (!(low < high) || !getReasonableFrequencyValues(f, N, audio.sampleRate, low, high)) return nullptr;
    f.ticksPerSecond = settings.ticksPerSecond;
    setSpan(f, audio.sampleRate);
    std::vector<float> lookBack;
    switch (attachSamples(f, audio, lookBack)) {
    case Attach::Null: return nullptr;
    case Attach::Empty: return emptyGraph(float(N), audio, settings, f);
    case Attach::Ok: break;
    }
    f.smoothing = float(N) * readFloat(in, key.smoother) * 0.01f;
    float const scale = readFloat(in, key.scale) * 0.01f;
    for (int b = 0; b < 4; ++b) f.bandScale[b] = scale * (readFloat(in, key.boosts[b]) * 0.01f);
    f.minDB = readFloat(in, key.minDB);
    f.graphRate = 60;
    // Samplers: boxes in the graph's frame (0 … 1 after the shift), the spectrum on its left.
    auto flip = [&](Point2D p) { return Point2D{p.x + 0.5f, (settings.rowOrigin == 0 ? -p.y : p.y) + 0.5f}; };
    Point2D const tl = flip(readPoint(in, key.topLeft)), br = flip(readPoint(in, key.bottomRight));
    float const xl = std::min(tl.x, br.x), w = std::fabs(tl.x - br.x);
    float const yb = std::min(tl.y, br.y), h = std::fabs(tl.y - br.y);
    float const fn = float(N);
    float const pitch = ((fn - 1) / 1920.0f + w - 0.05f * w * w) / fn;
    // The (N - 1) / 1920 terms cancel, leaving W = w - 0.05 * w * w: a graph of width 1 has a
    // spectrum 0.95 wide. Sampler boxes are measured against W, not w.
    float const W = fn * pitch - (fn - 1) / 1920.0f;
    // A graph of zero width or height makes the divisions below infinite or NaN; these become 0,
    // because converting them to an integer index would be undefined.
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    for (int s = 0; s < 3; ++s) {
        if (apply[s] <= 0) continue;
        Keys::Sampler const& k = key.samplers[s];
        Point2D const c1 = flip(readPoint(in, k.corner1)), c2 = flip(readPoint(in, k.corner2));
        float hi = (std::max(c1.y, c2.y) - yb) / h, lo = (std::min(c1.y, c2.y) - yb) / h;
        hi = unit(hi), lo = unit(lo);
        float const uL = unit((std::min(c1.x, c2.x) - xl) / W), uR = unit((std::max(c1.x, c2.x) - xl) / W);
        GEN2::RangeParams& r = f.ranges[s];
        r.enabled = true;
        // A box from 0.25 to 0.5 of the spectrum with N = 256 gives 64 and 128; a right edge at 1
        // gives N itself.
        r.firstIndex = std::int32_t(std::floor(uL * fn));
        r.endIndex = std::int32_t(std::floor(uR * fn));
        // Brings the box's lower edge from drawn height to the scale of the spectrum values: 0.5
        // with an outputScale of 100 becomes 0.005. It depends on attachSamples having set
        // outputScale, which starts at 0.
        r.threshold = lo / f.outputScale;
        r.range = hi - lo;
        r.mode = samplerMode[s];
        GEN2::IntegratedOutputInfo& o = f.outputs[s];
        o = GEN2::IntegratedOutputInfo{};
        o.min = readFloat(in, k.min);
        o.max = readFloat(in, k.max);
        o.strength = readFloat(in, k.strength) * 0.01f;
        o.effectOnParam = readInt(in, k.effectOnParam);
        o.rangeMode = readInt(in, k.range);
    }
    std::unique_ptr<GEN2::AudioReactor> reactor;
    // The ranges and outputs must be complete here, since the reactor is constructed from f.
    // lookBack is declared before reactor, so it is destroyed after it.
    boost::intrusive_ptr<FrequencyGraph> g = buildGraph(f, audio, settings, reactor);
    for (int s = 0; s < 3; ++s) {
        if (apply[s] == 0) continue;
        // useSampler counts from 1. A linked sampler reads the first one: sampler index 2 in mode
        // 3 gets useSampler 1 but keeps its own index in o.sampler.
        std::int32_t const u = samplerMode[s] == 3 ? 1 : s + 1;
        SamplerOutput o;
        o.applyIndex = apply[s];
        o.sampler = s;
        o.effectOnParam = f.outputs[s].effectOnParam;
        o.rangeMode = f.outputs[s].rangeMode;
        o.useSampler = u;
        o.min = f.outputs[s].min;
        o.max = f.outputs[s].max;
        o.strength = f.outputs[s].strength;
        o.value = samplerOutput(*reactor, u, s);
        g->samplerOutputs.push_back(o);
    }
    return g;
}

boost::intrusive_ptr<FrequencyGraph> ResampleFrequencyGraph(boost::intrusive_ptr<FrequencyGraph> const& graph, double t) {
    if (!graph) return nullptr;
    if (t == kCurrentTime || t == double(graph->settings.frame) || graph->values.empty()) return graph;
    if (!(graph->settings.frameRate > 0)) return graph;
    Format f = graph->format;
    // Recovers the delay from the stored times. Frame 50 at 25 frames per second with currentTime
    // 1.5 gives 0.5, so frame 75 is analysed at 2.5 s.
    float const d = graph->settings.frame / graph->settings.frameRate - f.currentTime;
    f.currentTime = float(t) / graph->settings.frameRate - d;
    // The stored span may already be widened by the look-back; it is rebuilt from the new time so
    // the look-back isn't added twice.
    setSpan(f, graph->audio.sampleRate);
    std::vector<float> lookBack;
    switch (attachSamples(f, graph->audio, lookBack)) {
    // Past the end of the audio without build-up the caller keeps the graph it passed in, where
    // CreateFrequencyGraph would return null.
    case Attach::Null: return graph;
    case Attach::Empty: return emptyGraph(graph->valueCount, graph->audio, graph->settings, f);
    case Attach::Ok: break;
    }
    std::unique_ptr<GEN2::AudioReactor> reactor;
    boost::intrusive_ptr<FrequencyGraph> g = buildGraph(f, graph->audio, graph->settings, reactor);
    // Works on a copy of each output: only value depends on the time, and the source graph stays
    // unchanged for its other holders.
    for (SamplerOutput o : graph->samplerOutputs) {
        o.value = samplerOutput(*reactor, o.useSampler, o.sampler);
        g->samplerOutputs.push_back(o);
    }
    return g;
}

}  // namespace AudioReactor

}  // namespace GEN3

}  // namespace fxx
