// "audio_fft" against the definition worked independently: a naive double-precision DFT of the
// window, the decibel floor and region gains, the four-zone slot layout, band maxima and the
// triangular smoothing, each written out here from the formulas. Levels agree within 1e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/vis/AudioSpectrum.h"
#include "core/Audio.h"
#include "framework/OpAdapter.h"

namespace fxx::audio_fft_test {
namespace {

using Params = ops::AudioFFT::Params;

// Each part is a frequency in Hz and an amplitude, and every sine starts at phase 0 on sample 0.
// The sum is taken in double and rounded to float once, so the result stays within ±1 only if the
// amplitudes add up to no more than 1.
std::vector<float> tones(double rate, int count, std::initializer_list<std::pair<double, double>> parts) {
    std::vector<float> s(std::size_t(count), 0.0f);
    for (int i = 0; i < count; ++i) {
        double v = 0;
        for (auto [f, a] : parts) v += a * std::sin(2 * std::numbers::pi * f * i / rate);
        s[std::size_t(i)] = float(v);
    }
    return s;
}

// The reference: the analysis's steps written out again, with a naive transform in double precision.
struct Reference {
    // Transform length, first bin, end bin (exclusive), bands and slots. There are at least 32
    // slots, so only 8 and 16 bands have fewer bands than slots.
    int F = 0, b0 = 0, b1 = 0, B = 0, S = 0;
    std::vector<double> slots;  // before band reduction
    std::vector<double> bands;  // unsmoothed
    std::vector<double> out;    // smoothed
};

// The rate must be positive and highBand above zero, or the bin searches below do not end. `first`
// is the index in x where the window starts and must not be negative. When no bin falls in the
// band, `out` stays empty.
Reference reference(Params const& p, double r, std::vector<float> const& x, long first) {
    Reference R;
    int const i = std::clamp(p.resolution, 0, 7);
    R.B = 1 << (i + 3);
    R.S = std::max(32, R.B);
    if (!(p.lowBand < p.highBand)) return R;
    double const w0 = r / R.S;
    R.F = 4 * R.S;
    if (R.S / 2 * w0 > p.highBand) {
        // k is the smallest exponent from 1 up for which 2^k · highBand reaches half the rate.
        // With highBand 2000 at 44100 and 32 slots, 8 · 2000 = 16000 falls short of 22050 and 16 ·
        // 2000 does not, so k = 4 and F = 128 · 16 = 2048.
        int k = 1;
        while (std::pow(2.0, k) * p.highBand < R.S * w0 / 2) ++k;
        R.F = 4 * R.S * (1 << k);
    }
    double const w = r / R.F;
    // The comparison is inclusive, so a bin lying exactly on lowBand is skipped; with lowBand 0
    // that drops bin 0, the constant part.
    R.b0 = 0;
    while (R.b0 * w <= p.lowBand) ++R.b0;
    int j = R.b0;
    while (j <= R.F / 2 && j * w <= p.highBand) ++j;
    // j is the first bin above highBand and b1 the one before it, but b1 is used as an exclusive
    // end, so the last bin inside the band is not analysed. If the search ran off the spectrum,
    // the end is F / 2.
    R.b1 = j <= R.F / 2 ? j - 1 : R.F / 2;
    int const n = R.b1 - R.b0;
    if (n <= 0) return R;
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    for (int d = 0; d < n; ++d) {
        int const bin = R.b0 + d;
        std::complex<double> sum = 0;
        for (int t = 0; t < R.F; ++t) {
            // The window may run past the input or start beyond it; the missing samples count as
            // zero.
            long const at = first + t;
            double const s = at < long(x.size()) ? x[std::size_t(at)] : 0.0;
            sum += s * std::polar(1.0, -2 * std::numbers::pi * double(bin) * t / R.F);
        }
        sum /= std::sqrt(double(R.F));
        double const P = std::norm(sum);
        double const m = p.minDB;
        // The threshold keeps the logarithm away from zero, so a silent bin lands on the floor
        // instead of at minus infinity.
        double const L = P > 1e-9 ? 20 * std::log10(P) : m;
        // Maps minDB..-minDB onto 0..1, so minDB has to be negative. With -50, a level of 0 dB
        // gives 0.5 and +50 dB gives 1. The cap at 1 comes after the gain.
        double level = L > m ? (L - m) / (-2 * m) : 0;
        // The comparisons are strict, so a gain's range ends one bin later than the slot zone laid
        // out below. With n = 91, bin 7 still takes subBassBoost although it is placed in the
        // second zone.
        double const gain = d > n / 2 ? p.trebleBoost : d > n / 4 ? p.midBoost : d > n / 12 ? p.bassBoost : p.subBassBoost;
        v[std::size_t(d)] = std::min(1.0, level * gain);
    }
    R.slots.assign(std::size_t(R.S), 0.0);
    int const q = R.S / 4;
    // For n = 91 the zones are bins 0-6, 7-21, 22-44 and 45-90, each spread over a quarter of the
    // slots.
    int const bound[5] = {0, n / 12, n / 4, n / 2, n};
    int last = -1, repeats = 0;
    for (int z = 0; z < 4; ++z) {
        // Below 12 bins n / 12 is 0 and the first zone is empty; skipping it also avoids dividing
        // by zero.
        if (bound[z + 1] == bound[z]) continue;
        // Kept in float because the product is truncated to a slot number: in double, a value near
        // a whole number could fall on the neighbouring slot.
        float const factor = float(q) / float(bound[z + 1] - bound[z]);
        for (int d = bound[z]; d < bound[z + 1]; ++d) {
            int const slot = z * q + int(float(d - bound[z]) * factor);
            // Rounding could carry the last zone's product up to a full quarter, one past the
            // final slot.
            if (slot >= R.S) break;
            // Bins sharing a slot are averaged as they come: the second gives (old · 1 + v) / 2,
            // the third (old · 2 + v) / 3. A zone with fewer bins than slots leaves gaps at 0
            // instead.
            if (slot == last) {
                ++repeats;
                R.slots[std::size_t(slot)] = (R.slots[std::size_t(slot)] * repeats + v[std::size_t(d)]) / (repeats + 1);
            } else {
                R.slots[std::size_t(slot)] = v[std::size_t(d)];
                last = slot;
                repeats = 0;
            }
        }
    }
    int const g = R.S / R.B;
    R.bands.assign(std::size_t(R.B), 0.0);
    for (int k = 0; k < R.B; ++k)
        for (int s = 0; s < g; ++s) R.bands[std::size_t(k)] = std::max(R.bands[std::size_t(k)], R.slots[std::size_t(k * g + s)]);
    R.out = R.bands;
    double const x0 = R.B * p.smoother * 0.01;
    if (x0 >= 1e-9) {
        int const rad = int(std::ceil(x0));
        for (int k = 0; k < R.B; ++k) {
            double sum = 0, weights = 0;
            // The window is cut at the ends of the spectrum, and dividing by the weights actually
            // summed makes up for it. With radius 2, band 0 is (1 · band 0 + 0.5 · band 1) / 1.5.
            // The outermost neighbours weigh 0.
            for (int l = std::max(0, k - rad); l < std::min(R.B, k + rad + 1); ++l) {
                double const wt = double(rad - std::abs(l - k)) / rad;
                sum += wt * R.bands[std::size_t(l)];
                weights += wt;
            }
            R.out[std::size_t(k)] = sum / weights;
        }
    }
    return R;
}

// Runs the operator on a buffer placed in the evaluation context, at a render time in frames.
boost::intrusive_ptr<Audio> run(Params const& p, boost::intrusive_ptr<Audio> const& in, double frame = 0, double fps = 25) {
    // A new adapter for each call, so no operator instance is shared between runs or threads.
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("audio_fft"), static_cast<Host const*>(nullptr)));
    OpAdapter::ExecContext ec(adapter);
    ec.setParam(ID("resolution"), Value(p.resolution))
        .setParam(ID("subBassBoost"), Value(p.subBassBoost))
        .setParam(ID("bassBoost"), Value(p.bassBoost))
        .setParam(ID("midBoost"), Value(p.midBoost))
        .setParam(ID("trebleBoost"), Value(p.trebleBoost))
        .setParam(ID("minDB"), Value(p.minDB))
        .setParam(ID("lowBand"), Value(p.lowBand))
        .setParam(ID("highBand"), Value(p.highBand))
        .setParam(ID("smoother"), Value(p.smoother));
    Operator::EvalContext ctx;
    // The same slot carries the input in and the result out; what is returned is whatever the
    // evaluation left there, possibly null.
    ctx.audio = in;
    ctx.output.time = frame;
    ctx.output.frameRate = fps;
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.audio;
}

boost::intrusive_ptr<Audio> buffer(std::vector<float> const& s, int rate, double start = 0, int channels = 1) {
    Audio::Descriptor d;
    d.channels = channels;
    // Samples are interleaved, and the count is per channel.
    d.sampleCount = std::int32_t(s.size()) / channels;
    d.sampleRate = rate;
    d.startTime = start;
    // Divided in double, so a rate of 0 gives infinity rather than an integer division by zero.
    d.duration = double(d.sampleCount) / rate;
    boost::intrusive_ptr<Audio> a(new Audio(d));
    std::copy(s.begin(), s.end(), a->samples.begin());
    return a;
}

// Plain multipliers as the visualiser passes them (its percentages ÷ 100).
Params unity() {
    Params p;
    p.subBassBoost = p.bassBoost = p.midBoost = p.trebleBoost = 1.0f;
    return p;
}

// 8192 samples are exactly the window of the longest transform used here, 1024 bands up to 16000
// Hz.
std::vector<float> const kMusic = tones(44100, 8192, {{110, 0.3}, {440, 0.2}, {1250, 0.05}, {5000, 0.01}, {30, 0.4}});

TEST(AudioFFT, DefaultsAt44100MatchADirectTransform) {
    Params const p = unity();
    audiofft::Bins const b = audiofft::bins(p, 44100);
    EXPECT_EQ(b.fftSize, 2048);
    EXPECT_EQ(b.b0, 1);
    // Bins are 44100 / 2048 ≈ 21.53 Hz apart: bin 92 lies at 1981 Hz, bin 93 at 2002.6 Hz, just
    // above a highBand of 2000.
    EXPECT_EQ(b.b1, 92);
    EXPECT_EQ(b.bands, 32);
    Reference const R = reference(p, 44100, kMusic, 0);
    ASSERT_EQ(R.out.size(), 32u);
    EXPECT_EQ(R.slots[7], 0.0);  // seven bins on the eight slots of the first zone
    boost::intrusive_ptr<Audio> const out = run(p, buffer(kMusic, 44100));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->descriptor.sampleCount, 32);
    EXPECT_EQ(out->descriptor.channels, 1);
    for (int k = 0; k < 32; ++k) EXPECT_NEAR(out->samples[std::size_t(k)], R.out[std::size_t(k)], 1e-5) << "band " << k;
    // Smoothing 5 %: R = 2, so band 7 (an empty slot) is (0.5·band 6 + 0.5·band 8) ÷ 2.
    EXPECT_NEAR(R.out[7], (0.5 * R.bands[6] + 0.5 * R.bands[8]) / 2, 1e-12);
    EXPECT_GT(out->samples[7], 0.0f);
}

TEST(AudioFFT, CasesMatchADirectTransform) {
    struct Case {
        char const* name;
        int rate;
        Params p;
        double frame;
    };
    auto with = [](auto change) {
        Params p = unity();
        change(p);
        return p;
    };
    std::vector<Case> const cases = {
        {"48k", 48000, unity(), 0},
        {"eight bands, no smoothing", 44100, with([](Params& p) { p.resolution = 0; p.smoother = 0; }), 0},
        {"sixteen bands", 44100, with([](Params& p) { p.resolution = 1; }), 0},
        {"128 bands, wide band", 44100, with([](Params& p) { p.resolution = 4; p.highBand = 8000; p.smoother = 20; }), 0},
        {"1024 bands", 44100, with([](Params& p) { p.resolution = 7; p.highBand = 16000; }), 0},
        {"gains", 44100, with([](Params& p) { p.subBassBoost = 0.5f; p.bassBoost = 2; p.midBoost = 3; p.trebleBoost = 5; }), 0},
        {"floor -100", 44100, with([](Params& p) { p.minDB = -100; }), 0},
        {"lowBand 0", 44100, with([](Params& p) { p.lowBand = 0; }), 0},
        {"later frame", 44100, with([](Params& p) { p.smoother = 0; }), 3},
        {"at half the rate", 44100, with([](Params& p) { p.highBand = 20000; p.resolution = 3; }), 0},
        {"above half the rate", 22050, with([](Params& p) { p.highBand = 20000; }), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> const x = c.rate == 44100 ? kMusic : tones(c.rate, 8192, {{220, 0.3}, {3000, 0.1}});
        // 25 is the default frame rate of run(). Frame 3 is 0.12 s, sample 5292.
        long const first = long(c.frame / 25 * c.rate);
        Reference const R = reference(c.p, c.rate, x, first);
        boost::intrusive_ptr<Audio> const out = run(c.p, buffer(x, c.rate), c.frame);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->samples.size(), R.out.size());
        for (std::size_t k = 0; k < R.out.size(); ++k) EXPECT_NEAR(out->samples[k], R.out[k], 1e-5) << "band " << k;
        // However high highBand is set, the bins end at half the transform.
        EXPECT_LE(audiofft::bins(c.p, float(c.rate)).b1, audiofft::bins(c.p, float(c.rate)).fftSize / 2);
    }
}

TEST(AudioFFT, FewerBandsTakeSlotMaxima) {
    for (int i : {0, 1}) {
        Params p = unity();
        p.resolution = i;
        p.smoother = 0;
        Reference const R = reference(p, 44100, kMusic, 0);
        int const g = i == 0 ? 4 : 2;
        boost::intrusive_ptr<Audio> const out = run(p, buffer(kMusic, 44100));
        ASSERT_TRUE(out);
        ASSERT_EQ(int(out->samples.size()), 32 / g);
        for (int k = 0; k < 32 / g; ++k) {
            double m = 0;
            // Taken from the slots, not from the reference's bands, so its own reduction is not
            // relied on.
            for (int s = 0; s < g; ++s) m = std::max(m, R.slots[std::size_t(k * g + s)]);
            EXPECT_NEAR(out->samples[std::size_t(k)], m, 1e-5);
        }
    }
}

TEST(AudioFFT, NoBinsEmptyTheSlot) {
    struct Case {
        char const* name;
        float low, high;
        int rate;
    };
    // Only the operator runs here: the reference's searches would not end for a negative band or a
    // zero rate.
    for (Case const& c : {Case{"equal bounds", 500, 500, 44100}, Case{"inverted", 900, 100, 44100},
                          Case{"past the transform cap", 0, 0.001f, 44100}, Case{"negative band", -10, -1, 44100},
                          Case{"no sample rate", 20, 2000, 0}}) {
        SCOPED_TRACE(c.name);
        Params p = unity();
        p.lowBand = c.low;
        p.highBand = c.high;
        // The slot held the input before the call, so null shows that the operator emptied it
        // rather than passing the sound through.
        EXPECT_FALSE(run(p, buffer(kMusic, c.rate)));
    }
}

TEST(AudioFFT, FloorAndTopOfTheLevelScale) {
    // A level exactly on the floor already counts as 0.
    EXPECT_EQ(audiofft::binLevel(std::pow(10.0, -50.0 / 20), -50), 0.0f);
    EXPECT_EQ(audiofft::binLevel(1e-10, -50), 0.0f);
    EXPECT_NEAR(audiofft::binLevel(std::pow(10.0, 50.0 / 20), -50), 1.0f, 1e-6);
    EXPECT_NEAR(audiofft::binLevel(1.0, -50), 0.5f, 1e-6);  // half-way: with a gain of 2 it reaches 1
}

TEST(AudioFFT, WindowClampedToTheInputAndZeroFilledPastItsEnd) {
    Params p = unity();
    p.smoother = 0;
    // Before the buffer's start: its first sample. Long after it: all zeros, every band 0.
    boost::intrusive_ptr<Audio> const early = run(p, buffer(kMusic, 44100, 10.0), 0);
    Reference const R = reference(p, 44100, kMusic, 0);
    ASSERT_TRUE(early);
    for (std::size_t k = 0; k < R.out.size(); ++k) EXPECT_NEAR(early->samples[k], R.out[k], 1e-5);
    boost::intrusive_ptr<Audio> const late = run(p, buffer(kMusic, 44100), 1000);
    ASSERT_TRUE(late);
    // Frame 1000 is 40 s in, against about 0.19 s of sound. The result is a buffer of zeros, not
    // the empty slot that a band without bins gives.
    for (float v : late->samples) EXPECT_EQ(v, 0.0f);
}

TEST(AudioFFT, SeveralChannelsReadTheFirst) {
    std::vector<float> stereo(kMusic.size() * 2);
    for (std::size_t i = 0; i < kMusic.size(); ++i) {
        stereo[2 * i] = kMusic[i];
        // An unrelated signal, so that mixing the channels or reading the wrong one would change
        // the result.
        stereo[2 * i + 1] = 0.9f * std::sin(float(i));
    }
    Params const p = unity();
    // Frame 2 starts at sample 3528 rather than 0, so the offset into interleaved samples is
    // tested too.
    boost::intrusive_ptr<Audio> const mono = run(p, buffer(kMusic, 44100), 2);
    boost::intrusive_ptr<Audio> const two = run(p, buffer(stereo, 44100, 0, 2), 2);
    ASSERT_TRUE(mono && two);
    EXPECT_EQ(mono->samples, two->samples);
}

TEST(AudioFFT, ConcurrentEvaluationsEqualSerialOnes) {
    Params a = unity(), b = unity();
    // The two settings need different transform lengths, 2048 and 4096, so state shared between
    // evaluations would show up as wrong samples.
    b.resolution = 5;
    b.highBand = 9000;
    std::vector<float> const ra = run(a, buffer(kMusic, 44100))->samples, rb = run(b, buffer(kMusic, 44100))->samples;
    std::vector<std::thread> threads;
    // One int per thread, each written only by its own thread and read after the joins; elements
    // of a vector<bool> could share a byte and race.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 10; ++k) {
                boost::intrusive_ptr<Audio> const o = run(t % 2 ? b : a, buffer(kMusic, 44100));
                // Compared exactly, without a tolerance: the same input and settings must give the
                // same floats on any thread.
                if (!o || o->samples != (t % 2 ? rb : ra)) ++bad[std::size_t(t)];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int v : bad) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace fxx::audio_fft_test
