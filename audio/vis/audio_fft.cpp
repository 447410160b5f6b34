// "audio_fft" (AudioFFT): the band levels, 0 … 1, of the stretch of one-channel audio that starts
// at the render time. One real transform of F samples (no window function, zeros past the input's
// end), bins scaled by 1/√F, each analysed bin's power P turned into L = 20·log10 P dB (the floor
// "minDB" at P ≤ 1e-9), v = (L − m)/(−2m) above the floor m, times the gain of its region (bins past
// n/2 "trebleBoost", past n/4 "midBoost", past n/12 "bassBoost", else "subBassBoost"), at most 1;
// the bins laid over S = max(32, B) slots in four zones (audio/AudioReactor's LogscaleFloatArrays),
// bands as the maxima of S/B slots, then the triangular smoothing of radius ⌈B·smoother/100⌉.
//
// The parent places the audio in the evaluation context's slot and evaluates "output"; with the
// slot empty the operator evaluates its input "audio" first. The spectrum replaces the slot's
// buffer: one channel of B samples, sample rate 0. No bins between the bands (equal or inverted
// bounds, a bin width coarser than the band, a transform past the shared 2^20 cap, no sample rate)
// empty the slot. Sturdier than the plain reading of the bin search: the limit bin stops at F/2,
// the last bin the transform gives, and input of several channels is read as its first channel.
//
// One transform and its buffers serve the whole process under one recursive lock.
#include <algorithm>
#include <cmath>

#include "audio/AudioReactor.h"
#include "audio/vis/AudioSpectrum.h"
#include "core/Audio.h"
#include "core/Mutex.h"
#include "framework/Kit.h"
#include "imaging/FFTW.h"

namespace fxx::audiofft {

using Params = ops::AudioFFT::Params;

Bins bins(Params const& p, float r) {
    Bins b;
    std::int32_t const i = std::clamp(p.resolution, 0, 7);
    b.bands = 1 << (i + 3);
    b.slots = 1 << (std::max(i, 2) + 3);
    std::int32_t const S = b.slots;
    b.fftSize = S;
    if (!(p.lowBand < p.highBand) || !(r > 0) || !std::isfinite(r)) return b;
    float const w0 = r / float(S);
    std::int64_t F = 4 * std::int64_t(S);
    if (float(S / 2) * w0 > p.highBand) {
        std::int32_t k = 1;
        // A band far below half the rate grows the transform; past the shared cap there is none.
        while (std::ldexp(p.highBand, k) < float(S) * w0 / 2.0f) {
            if ((F << (k + 1)) > GEN2::kMaxFftSize) {
                b.fftSize = 0;
                return b;
            }
            ++k;
        }
        F <<= k;
    }
    if (F > GEN2::kMaxFftSize) {
        b.fftSize = 0;
        return b;
    }
    b.fftSize = std::int32_t(F);
    float const w = r / float(F);
    std::int32_t const bound = std::max(b.fftSize - 1, 1);
    b.b0 = bound;
    for (std::int32_t j = 0; j < bound; ++j)
        if (float(j) * w > p.lowBand) {
            b.b0 = j;
            break;
        }
    std::int32_t const last = b.fftSize / 2;  // the transform's bins are 0 … F/2
    b.b1 = last;
    for (std::int32_t j = b.b0; j <= last; ++j)
        if (float(j) * w > p.highBand) {
            b.b1 = j - 1;
            break;
        }
    return b;
}

float binLevel(double power, float minDB) {
    float const L = power > 1e-9 ? 20.0f * std::log10(float(power)) : minDB;
    return L > minDB ? (L - minDB) / (-2.0f * minDB) : 0.0f;
}

float regionGain(Params const& p, std::int32_t d, std::int32_t n) {
    if (d > n / 2) return p.trebleBoost;
    if (d > n / 4) return p.midBoost;
    if (d > n / 12) return p.bassBoost;
    return p.subBassBoost;
}

std::vector<float> levels(Params const& p, Bins const& b, float const* c) {
    std::int32_t const n = b.count();
    if (n <= 0) return {};
    std::vector<float> v(std::size_t(n), 0.0f);
    // The regions' bounds once (regionGain's), not per bin.
    std::int32_t const mid = n / 4, treble = n / 2, bass = n / 12;
    // A power well below the floor (0.9 of it: the level is then 0.46 dB under it, far beyond the
    // logarithm's rounding) gives 0 without a logarithm, the same 0 binLevel gives.
    double const quiet = 0.9 * std::pow(10.0, double(p.minDB) / 20.0);
    for (std::int32_t d = 0; d < n; ++d) {
        std::int32_t const j = b.b0 + d;
        float const re = c[2 * j], im = c[2 * j + 1];
        float const P = re * re + im * im;
        float const gain = d > treble ? p.trebleBoost : d > mid ? p.midBoost : d > bass ? p.bassBoost : p.subBassBoost;
        float const level = double(P) < quiet ? 0.0f : binLevel(P, p.minDB);
        v[std::size_t(d)] = std::min(1.0f, level * gain);
    }
    std::vector<float> slots(std::size_t(b.slots), 0.0f);
    GEN2::LogscaleFloatArrays(v.data(), n, slots.data(), b.slots, 0.0f, 0.0f);
    std::vector<float> bands(std::size_t(b.bands), 0.0f);
    std::int32_t const g = b.slots / b.bands;
    for (std::int32_t k = 0; k < b.bands; ++k)
        bands[std::size_t(k)] = *std::max_element(slots.begin() + k * g, slots.begin() + (k + 1) * g);
    GEN2::SmoothOutData(bands.data(), b.bands, float(b.bands) * p.smoother * 0.01f);
    return bands;
}

namespace {
Mutex& spectrumMutex() {
    static Mutex* mutex = new Mutex;  // lives to process exit, past any static user
    return *mutex;
}
FFTWUtil& spectrumTransform() {
    static FFTWUtil* fft = new FFTWUtil;
    return *fft;
}
}  // namespace

std::vector<float> analyse(Params const& p, float rate, float const* samples, std::int64_t count, std::int64_t first) {
    Bins const b = bins(p, rate);
    if (b.fftSize < 2 || b.count() <= 0) return {};
    Mutex::ScopedLock lock(spectrumMutex());
    FFTW& table = FFTW::get();
    if (!table.isBound()) table.init(nullptr);
    FFTWUtil& fft = spectrumTransform();
    fft.Initialize(b.fftSize, 1, 0, 0);
    float* space = fft.SpaceBuf();
    if (!space) return {};
    first = std::max<std::int64_t>(first, 0);
    std::int64_t const copied = std::clamp<std::int64_t>(std::min<std::int64_t>(count, first + b.fftSize) - first, 0, b.fftSize);
    if (copied > 0) std::copy(samples + first, samples + first + copied, space);
    std::fill(space + copied, space + b.fftSize, 0.0f);
    fft.Forward();
    return levels(p, b, reinterpret_cast<float const*>(fft.FreqBuf()));
}

}  // namespace fxx::audiofft

namespace fxx::op_audio_fft {
namespace {

using Params = ops::AudioFFT::Params;

StringList const& resolutionItems() {
    static StringList const items = [] {
        StringList l;
        for (char const* s : {"8", "16", "32", "64", "128", "256", "512", "1024"}) l.push_back(String(s));
        return l;
    }();
    return items;
}

ParamDef percent(char const* label) { return ParamDef(100.0f, 0.0f, 500.0f).setLabel(label); }

class AudioFFTOperator : public kit::Op<AudioFFTOperator, Params> {
public:
    static constexpr auto& kName = ops::AudioFFT::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("audio", PortDef::audio()),
        kit::output("output", PortDef::audio()),
        kit::param("resolution", ParamDef(std::uint32_t(2), resolutionItems()).setLabel("Resolution"), &Params::resolution),
        kit::param("subBassBoost", percent("Sub-Bass (%)"), &Params::subBassBoost),
        kit::param("bassBoost", percent("Bass (%)"), &Params::bassBoost),
        kit::param("midBoost", percent("Mid-Range (%)"), &Params::midBoost),
        kit::param("trebleBoost", percent("Treble (%)"), &Params::trebleBoost),
        kit::param("minDB", ParamDef(-50.0f, -120.0f, -10.0f).setLabel("Low Cutoff dB"), &Params::minDB),
        kit::param("lowBand", ParamDef(20.0f, 0.0f, 20000.0f).setLabel("Min Freq (Hz)"), &Params::lowBand),
        kit::param("highBand", ParamDef(2000.0f, 0.0f, 20000.0f).setLabel("Max Freq (Hz)"), &Params::highBand),
        kit::param("smoother", ParamDef(5.0f, 0.0f, 100.0f).setLabel("Smoothness (%)"), &Params::smoother),
    };

    bool init(InitContext& ctx) override {
        FFTW::get().init(ctx.resources());
        return Op::init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("audio"), out);
        return true;
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!ctx.audio) in.eval(ID("audio"), ctx);
        if (!ctx.audio) return true;
        Params const p = params(in);
        Audio const& a = *ctx.audio;
        Audio::Descriptor const& d = a.descriptor;
        double const fps = ctx.output.frameRate;
        double t = fps > 0 ? ctx.output.time / fps : d.startTime;
        if (!std::isfinite(t)) t = d.startTime;
        t = std::clamp(t, d.startTime, d.startTime + std::max(d.duration, 0.0));
        std::int64_t const first = std::max<std::int64_t>(std::int64_t(double(d.sampleRate) * (t - d.startTime)), 0);
        // Several channels: the first one, counted in frames.
        std::int32_t const channels = std::max(d.channels, 1);
        std::int64_t const frames = std::min<std::int64_t>(d.sampleCount, std::int64_t(a.samples.size()) / channels);
        std::vector<float> mono;
        float const* samples = a.data();
        if (channels > 1) {
            mono.resize(std::size_t(std::max<std::int64_t>(frames, 0)));
            for (std::int64_t i = 0; i < frames; ++i) mono[std::size_t(i)] = a.samples[std::size_t(i * channels)];
            samples = mono.data();
        }
        std::vector<float> const bands = audiofft::analyse(p, float(d.sampleRate), samples, std::max<std::int64_t>(frames, 0), first);
        if (bands.empty()) {
            ctx.audio = nullptr;
            return true;
        }
        Audio::Descriptor o;
        o.channels = 1;
        o.sampleCount = std::int32_t(bands.size());
        boost::intrusive_ptr<Audio> out(new Audio(o));
        std::copy(bands.begin(), bands.end(), out->samples.begin());
        ctx.audio = out;
        return true;
    }
};

kit::Registration<AudioFFTOperator> const registration("AudioFFT", Cap::Cpu | Cap::Tag20);

}  // namespace
}  // namespace fxx::op_audio_fft
