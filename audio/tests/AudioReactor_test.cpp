// The audio reactor against references written from the definitions: a naive double-precision
// DFT for the transform and the levels, hand-worked axis mappings, the falloff envelopes by
// their formulas, and the bin choice of the frequency graph.
#include "audio/AudioReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

#include "audio/FrequencyGraph.h"

namespace fxx::AudioReactor_test {

namespace {

using Format = GEN2::AudioReactor::AudioDataFormat;

// Each sample takes its phase from its index in double precision, so no error builds up along the
// signal; rounding to float comes last.
std::vector<float> sine(double frequency, double rate, int count, double amplitude = 0.8) {
    std::vector<float> s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) s[std::size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return s;
}

// The unitary DFT bin k of the first n samples (zero past the end of x).
std::complex<double> dft(std::vector<float> const& x, std::size_t start, int n, int k) {
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) {
        // Reading zero past the end mirrors the padding the transform applies, so a window may
        // overrun the signal or start beyond it.
        double const v = start + std::size_t(i) < x.size() ? x[start + std::size_t(i)] : 0.0;
        sum += v * std::polar(1.0, -2 * std::numbers::pi * k * i / n);
    }
    // Dividing by sqrt(n) makes the transform unitary. A sine of amplitude 0.5 that fits 256
    // samples in whole periods peaks at 0.5 * 128 / 16 = 4.
    return sum / std::sqrt(double(n));
}

// A format over a whole signal: span = the signal, one transform of fftSize from currentTime.
Format formatFor(std::vector<float> const& x, float rate, int fftSize, int firstBin, int endBin, int outputs) {
    Format f;
    // The format borrows the sample pointer, so x must outlive the format and every reactor built
    // from it.
    f.samples = x.data();
    f.sampleCount = std::int32_t(x.size());
    f.sampleRate = rate;
    f.spanStart = 0;
    f.spanDuration = float(x.size()) / rate;
    f.fftSize = fftSize;
    // At 8000 Hz a transform of 256 gives bins 31.25 Hz apart, which puts 1000 Hz exactly on bin
    // 32.
    f.binWidth = rate / float(fftSize);
    f.firstBin = firstBin;
    // endBin is exclusive: passing bin and bin + 1 analyses a single bin.
    f.endBin = endBin;
    f.outputCount = outputs;
    f.minDB = -60;
    f.outputScale = 100;
    return f;
}

}  // namespace

TEST(AudioReactor, TheSharedTransformIsTheUnitaryDftOfTheZeroPaddedWindow) {
    std::vector<float> const x = sine(440.0, 8000.0, 700);  // 700 samples, 324 trailing zeros in 1024
    int const n = 1024;
    // The returned pointer refers to a shared buffer, so the lock has to stay held until the last
    // bin has been read.
    fxx::Mutex::ScopedLock lock(GEN2::FrequencyBufferMutex());
    // The last argument is the number of zeros to append, here 1024 - 700 = 324; the transform may
    // read just the first 700 positions from x.
    float const* bins = GEN2::GetFrequencyBuffer(n, x.data(), n - int(x.size()));
    ASSERT_TRUE(bins);
    int peak = 0, dftPeak = 0;
    double best = 0, dftBest = 0;
    // A real signal needs the bins from 0 to n / 2 inclusive, stored as interleaved real and
    // imaginary parts, so bin k sits at 2k and 2k + 1.
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> const ref = dft(x, 0, n, k);
        EXPECT_NEAR(bins[2 * k], ref.real(), 2e-4) << k;
        EXPECT_NEAR(bins[2 * k + 1], ref.imag(), 2e-4) << k;
        double const p = double(bins[2 * k]) * bins[2 * k] + double(bins[2 * k + 1]) * bins[2 * k + 1];
        if (p > best) best = p, peak = k;
        if (std::norm(ref) > dftBest) dftBest = std::norm(ref), dftPeak = k;
    }
    EXPECT_EQ(peak, dftPeak);
    // 440 * 1024 / 8000 = 56.32, so the strongest bin is 56. This ties the bin order to real
    // frequencies, independently of the reference DFT.
    EXPECT_EQ(peak, int(std::lround(440.0 * n / 8000.0)));
    // A size above the limit is refused with null. x is far shorter than that size, so the refusal
    // has to come before the samples are touched.
    EXPECT_EQ(GEN2::GetFrequencyBuffer(GEN2::kMaxFftSize * 2, x.data(), 0), nullptr);
}

TEST(AudioReactor, SpectrumLevelsFollowTheDecibelRuleOfTheWindowAtEachLookBack) {
    // One bin onto one output: the axis and the smoothing leave its level as it is. A graph rate
    // of 64 keeps every window start exact in both precisions.
    float const rate = 8000;
    int const fftSize = 256;
    std::vector<float> const x = sine(1000.0, rate, 4000, 0.5);
    struct Case {
        int bin;
        float time;
        int lookBack;
        float gain;
    };
    // Bin 32 is the sine itself. The window holds 32 whole periods, so bins 20 and 5 contain
    // little but rounding noise, fall under the 1e-9 power floor and test the silent branch.
    std::vector<Case> const cases{{32, 0.125f, 0, 1}, {32, 0.375f, 8, 2}, {20, 0.25f, 4, 1}, {5, 0.0625f, 0, 0.5f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.bin);
        Format f = formatFor(x, rate, fftSize, c.bin, c.bin + 1, 1);
        f.currentTime = c.time;
        f.graphRate = 64;
        // The gain goes into every band, so the result does not depend on which band the bin
        // belongs to.
        for (float& g : f.bandScale) g = c.gain;
        GEN2::AudioReactor reactor(f, true);
        // Levels are never negative, so -1 exposes an output that was not written.
        float out = -1;
        reactor.CreateFrequencyGraphData(&out, 1, c.lookBack, 1);
        // Window start in samples, then the level rule in double precision.
        auto const start = std::size_t(std::max(0.0, std::trunc((c.time - c.lookBack / 64.0) * rate)));
        double const P = std::norm(dft(x, start, fftSize, c.bin));
        double const D = P > 1e-9 ? 20 * std::log10(P) : -60.0;
        // For bin 32, P is 16 and D is 24.08 dB, so the level is 0.5 * 84.08 / 60 = 0.70 at gain
        // 1. With gain 2 it would be 1.40 and is capped at 1.
        double const expected = D > -60 ? std::min(1.0, 0.5 * (D + 60) / 60 * c.gain) : 0.0;
        EXPECT_NEAR(out, expected, 2e-4);
    }
}

// The reactor scales only the bins it reads: each level must have the bits the decibel rule
// gives on the shared transform's scaled bins, for loud and quiet bins, short and long
// transforms, windows ending in the audio and past it.
TEST(AudioReactor, LevelsHaveTheBitsOfTheScaledTransform) {
    float const rate = 8000;
    std::vector<float> x = sine(1000.0, rate, 20000, 0.5);
    std::vector<float> const low = sine(130.0, rate, 20000, 0.05);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += low[i];
    struct Case {
        int fftSize;
        float time;
        int lookBack;
    };
    // The 16384 window starts at sample 3625 and overruns the 20000 samples by 9. The 1024 window
    // starts at 19500, leaving 500 samples and 524 zeros.
    for (Case const c : {Case{256, 0.125f, 0}, Case{256, 0.375f, 8}, Case{16384, 0.5f, 3}, Case{1024, 2.4375f, 0}}) {
        SCOPED_TRACE(c.fftSize);
        std::size_t const start = std::size_t(std::max(0.0, std::trunc((c.time - c.lookBack / 64.0) * rate)));
        // The inner min keeps the unsigned subtraction from wrapping when the start lies past the
        // end of the audio; such a window would have no samples inside.
        std::size_t const inside = std::min<std::size_t>(std::size_t(c.fftSize), x.size() - std::min(start, x.size()));
        std::vector<float> scaled(std::size_t(c.fftSize) + 2);
        {
            fxx::Mutex::ScopedLock lock(GEN2::FrequencyBufferMutex());
            float const* bins = GEN2::GetFrequencyBuffer(c.fftSize, x.data() + start, c.fftSize - std::int32_t(inside));
            ASSERT_TRUE(bins);
            // The bins are copied out under the lock because the buffer is shared and the reactors
            // below run after the lock is released. The copy holds fftSize / 2 + 1 complex values,
            // hence fftSize + 2 floats.
            std::copy(bins, bins + scaled.size(), scaled.begin());
        }
        // The stride samples the spectrum instead of testing every bin: 7 for a transform of 256
        // and 259 for 16384.
        for (int bin = 1; bin < c.fftSize / 2; bin += c.fftSize / 64 + 3) {
            Format f = formatFor(x, rate, c.fftSize, bin, bin + 1, 1);
            f.currentTime = c.time;
            f.graphRate = 64;
            GEN2::AudioReactor reactor(f, false);
            float out = -1;
            reactor.CreateFrequencyGraphData(&out, 1, c.lookBack, 1);
            double const re = scaled[std::size_t(2 * bin)], im = scaled[std::size_t(2 * bin + 1)];
            // Exact equality makes the types part of the rule: the squares are summed in double
            // and rounded once to float, and the logarithm and scaling then run in float. Changing
            // a precision here can change the last bit.
            float const P = float(re * re + im * im);
            float const D = double(P) > 1e-9 ? 20.0f * std::log10(P) : f.minDB;
            float const level = D > f.minDB ? ((D - f.minDB) / -f.minDB) * 0.5f * f.bandScale[0] : 0.0f;
            EXPECT_EQ(out, std::min(level, 1.0f)) << "bin " << bin;
        }
    }
}

TEST(AudioReactor, TheFrequencyAxisAveragesRunsAndSkipsEmptySegments) {
    std::vector<float> in24(24), in8(8);
    // The values are irregular, so averaging a run shifted by one input gives a visibly different
    // mean.
    for (int i = 0; i < 24; ++i) in24[std::size_t(i)] = float(i * i % 7 + i);
    for (int i = 0; i < 8; ++i) in8[std::size_t(i)] = float(10 + i);
    auto mean = [](std::vector<float> const& v, int a, int b) {
        double s = 0;
        for (int i = a; i < b; ++i) s += v[std::size_t(i)];
        return float(s / (b - a));
    };
    struct Case {
        char const* what;
        std::vector<float> in;
        int m;
        std::vector<float> expected;
    };
    // The inputs are cut at n / 12, n / 4, n / 2 and n, and each piece fills a quarter of the
    // outputs. Within a piece, input i goes to output floor(i * outputs / inputs). With 24 onto
    // 16, inputs 6 to 11 share four outputs, so they group as 6-7, 8, 9-10 and 11.
    std::vector<Case> const cases{
        // bounds 0, 2, 6, 12, 24 onto quarters of 2: one value, pairs, triples, sextets
        {"24 onto 8", in24, 8,
         {in24[0], in24[1], mean(in24, 2, 4), mean(in24, 4, 6), mean(in24, 6, 9), mean(in24, 9, 12), mean(in24, 12, 18),
          mean(in24, 18, 24)}},
        // n / 12 = 0: the first quarter stays empty
        {"8 onto 8", in8, 8, {0, 0, in8[0], in8[1], in8[2], in8[3], mean(in8, 4, 6), mean(in8, 6, 8)}},
        // fewer inputs than outputs: every other output of a segment stays 0
        {"24 onto 16", in24, 16,
         {in24[0], 0, in24[1], 0, in24[2], in24[3], in24[4], in24[5], mean(in24, 6, 8), in24[8], mean(in24, 9, 11),
          in24[11], mean(in24, 12, 15), mean(in24, 15, 18), mean(in24, 18, 21), mean(in24, 21, 24)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from -1 shows that outputs which receive no input are actually set to 0, not
        // merely skipped.
        std::vector<float> out(std::size_t(c.m), -1.0f);
        GEN2::LogscaleFloatArrays(c.in.data(), std::int32_t(c.in.size()), out.data(), c.m, 0, 0);
        for (int i = 0; i < c.m; ++i) EXPECT_NEAR(out[std::size_t(i)], c.expected[std::size_t(i)], 1e-5) << i;
    }
}

TEST(AudioReactor, SmoothingIsATriangleOfTheUnsmoothedValues) {
    std::vector<float> const x{0, 4, 0, 8, 2, 2, 10, 0, 1};
    for (float radius : {0.0f, 0.5f, 1.7f, 3.0f}) {
        SCOPED_TRACE(radius);
        std::vector<float> y = x;
        GEN2::SmoothOutData(y.data(), std::int32_t(y.size()), radius);
        // The radius is rounded up to whole steps, and the weight reaches zero at distance r.
        // Radius 0.5 therefore gives r = 1 and changes nothing, while 1.7 gives r = 2 with weights
        // 0.5, 1, 0.5.
        int const r = int(std::ceil(radius));
        for (int k = 0; k < int(x.size()); ++k) {
            double expected = x[std::size_t(k)];
            // Radius 0 means no smoothing; without this test r would be 0 and the weight would
            // divide by it.
            if (radius >= 1e-9) {
                double sum = 0, weights = 0;
                for (int d = -r; d <= r; ++d) {
                    // Neighbours beyond the ends are left out and the sum is divided by the
                    // weights actually used. At r = 2 the first value becomes (0 * 1 + 4 * 0.5) /
                    // 1.5 = 1.33.
                    if (k + d < 0 || k + d >= int(x.size())) continue;
                    double const w = double(r - std::abs(d)) / r;
                    // The sum reads x, not y: smoothing in place must not feed already smoothed
                    // neighbours into later values.
                    sum += w * x[std::size_t(k + d)], weights += w;
                }
                expected = sum / weights;
            }
            EXPECT_NEAR(y[std::size_t(k)], expected, 1e-5) << k;
        }
    }
}

TEST(AudioReactor, SamplersReadTheirBoxesOnTheProcessedSpectrum) {
    float const rate = 8000;
    std::vector<float> const x = sine(700.0, rate, 4000, 0.9);
    Format f = formatFor(x, rate, 512, 4, 100, 32);
    f.currentTime = 0.1f;
    float const S = f.outputScale;
    std::vector<float> spectrum(32);
    {
        // The probe uses the same format as the reactors tested below, so the reference works on
        // the axis-mapped spectrum that they sample.
        GEN2::AudioReactor probe(f, true);
        probe.CreateFrequencyGraphData(spectrum.data(), 32, 0, 1);
    }
    float const top = *std::max_element(spectrum.begin(), spectrum.end());
    // The boxes need a spectrum with real height; on a nearly silent one most expectations would
    // be zero and prove little.
    ASSERT_GT(top, 0.05f);
    auto reference = [&](GEN2::RangeParams const& r) -> double {
        int const n = r.endIndex - r.firstIndex;
        switch (r.mode) {
        case 0: {
            // An empty box or a zero range reads as 0, which also keeps the divisions below
            // defined.
            if (n <= 0 || r.range <= 1e-9) return 0;
            double sum = 0;
            for (int k = r.firstIndex; k < r.endIndex; ++k)
                if (spectrum[std::size_t(k)] > r.threshold)
                    sum += std::min(double(spectrum[std::size_t(k)] - r.threshold) / r.range, 1.0 / S);
            // Mode 0 is a mean over the whole box: values at or below the threshold add nothing
            // but still count in n, and each term is capped at 1 / S.
            return sum / n;
        }
        case 1: {
            if (n <= 0 || r.range <= 1e-9) return 0;
            double best = 0;
            for (int k = r.firstIndex; k < r.endIndex; ++k)
                best = std::max(best, double(spectrum[std::size_t(k)] - r.threshold) / r.range);
            return best;
        }
        case 2:
            // Mode 2 does not scale by the range, yet a zero range still switches it off, which
            // the case "toggle with no range" pins.
            if (n <= 0 || r.range <= 1e-9) return 0;
            for (int k = r.firstIndex; k < r.endIndex; ++k)
                if (spectrum[std::size_t(k)] > r.threshold) return 1.0 / S;
            return 0;
        default: return 0;
        }
    };
    struct Case {
        char const* what;
        GEN2::RangeParams box;
    };
    // After the leading flag a box lists first index, exclusive end index, threshold, range and
    // mode.
    std::vector<Case> const cases{
        {"percentage, low threshold", {true, 0, 32, 0.01f / S, 0.5f, 0}},
        {"percentage, every value above t + R/S", {true, 0, 32, -1.0f, 1e-3f, 0}},
        {"percentage, threshold above everything", {true, 0, 32, top + 0.1f, 0.5f, 0}},
        {"max frequency", {true, 3, 20, 0.02f, 0.3f, 1}},
        {"max frequency, threshold above everything", {true, 0, 32, top + 0.1f, 0.3f, 1}},
        {"toggle", {true, 0, 32, 0.0f, 0.2f, 2}},
        {"toggle with no range", {true, 0, 32, 0.0f, 0.0f, 2}},
        {"toggle, threshold above everything", {true, 0, 32, top + 0.1f, 0.2f, 2}},
        {"linked mode is not evaluated here", {true, 0, 32, 0.0f, 0.2f, 3}},
        {"empty box", {true, 9, 9, 0.0f, 0.2f, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Format g = f;
        g.ranges[0] = c.box;
        GEN2::AudioReactor reactor(g, true);
        std::vector<float> out(32);
        EXPECT_NEAR(reactor.CreateFrequencyGraphData(out.data(), 32, 0, 1), reference(c.box), 1e-6);
    }
    // Every value above t + R/S: full (1/S).
    Format full = f;
    // With threshold -1 and range 0.001, full reaction needs just -1 + 0.00001, which every level
    // exceeds, so each term hits the cap and the mean is 1 / S = 0.01.
    full.ranges[0] = {true, 0, 32, -1.0f, 1e-3f, 0};
    GEN2::AudioReactor reactor(full, true);
    EXPECT_NEAR(reactor.SampleValue(1, 0), 1.0f / S, 1e-7);
}

TEST(AudioReactor, CombinationsTakeMeansLargestAndSmallest) {
    float const rate = 8000;
    std::vector<float> const x = sine(700.0, rate, 4000, 0.9);
    Format f = formatFor(x, rate, 512, 4, 100, 32);
    f.currentTime = 0.1f;
    f.ranges[0] = {true, 0, 32, -1.0f, 1e-3f, 0};  // A full: 1/S
    // Levels are capped at 1, so a threshold of 10 can never be passed and B stays at 0.
    f.ranges[1] = {true, 0, 32, 10.0f, 0.5f, 2};   // B nothing
    f.ranges[2] = {true, 0, 32, 0.0f, 0.5f, 2};    // C toggled on: 1/S
    float const a = 0.01f, b = 0, c = 0.01f;
    struct Case {
        std::int32_t u;
        float expected;
    };
    // Codes 1 to 3 read one sampler, and 4 to 7 take the means of AB, AC, BC and ABC. The values
    // for 8 to 11 and 12 to 15 fit the largest and the smallest of the same four groups. Codes
    // outside 1 to 15 give 0.
    std::vector<Case> const cases{{1, a},           {2, b},          {3, c},           {4, (a + b) / 2},
                                  {5, (a + c) / 2}, {6, (b + c) / 2}, {7, (a + b + c) / 3}, {8, a},
                                  {9, a},           {10, c},         {11, a},          {12, b},
                                  {13, a},          {14, b},         {15, b},          {0, 0},
                                  {16, 0}};
    for (Case const& k : cases) {
        GEN2::AudioReactor reactor(f, true);
        EXPECT_NEAR(reactor.SampleValue(k.u, 0), k.expected, 1e-7) << k.u;
    }
}

// A sampler's value at a look-back works out only the part of the spectrum its box reads (and
// shares a window with the other samplers), and settles boxes at full reaction without the
// levels' logarithms: it must have the bits of the value on the whole spectrum, whatever was asked
// before, for boxes anywhere on the axis, with and without smoothing, at and about full reaction,
// toggles that fire and that do not, and floors that leave more or less of the spectrum quiet.
TEST(AudioReactor, SampledValuesHaveTheBitsOfTheWholeSpectrum) {
    float const rate = 8000;
    std::vector<float> x = sine(700.0, rate, 8000, 0.5);
    std::vector<float> const high = sine(2300.0, rate, 8000, 0.4);
    // One sine fades in while the other fades out, so different look-backs see different spectra
    // and a value returned for the wrong window would show.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] * float(i) / 8000.0f + high[i] * float(8000 - i) / 8000.0f;
    struct Case {
        char const* what;
        float smoothing;
        GEN2::RangeParams a, b, c;
        // Most cases keep the usual floor; the last two override it to move the boundary between
        // quiet and audible bins.
        float minDB = -60;
    };
    std::vector<Case> const cases{
        {"three boxes, smoothed", 2.5f, {true, 2, 7, 0.0f, 0.2f, 0}, {true, 12, 19, 0.01f, 0.3f, 1}, {true, 27, 32, 0.0f, 0.2f, 2}},
        {"one low box, no smoothing", 0.0f, {true, 0, 4, 0.0f, 0.1f, 1}, {}, {}},
        {"one high box, wide smoothing", 9.0f, {}, {true, 30, 32, 0.0f, 0.1f, 0}, {}},
        {"overlapping boxes, a disabled range", 1.0f, {true, 5, 20, 0.0f, 0.2f, 0}, {true, 10, 14, 0.0f, 0.0f, 1}, {true, 8, 9, 0.0f, 0.1f, 1}},
        {"boxes at full reaction, a toggle", 2.5f, {true, 0, 16, 0.0f, 0.2f, 0}, {true, 10, 32, 0.0f, 0.5f, 2}, {}},
        {"boxes about full reaction", 1.0f, {true, 0, 32, 0.0f, 50.0f, 0}, {true, 4, 20, 0.004f, 30.0f, 0}, {true, 0, 32, 0.0045f, 0.3f, 2}},
        {"a toggle that never fires, a high floor", 3.0f, {true, 0, 32, 0.0f, 0.2f, 0}, {true, 0, 32, 2.0f, 0.3f, 2}, {}, -20},
        {"a low floor, boxes at and about full reaction", 0.0f, {true, 2, 30, 0.0f, 0.1f, 0}, {true, 0, 12, 0.0f, 60.0f, 0}, {}, -110},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        Format f = formatFor(x, rate, 256, 3, 120, 32);
        f.currentTime = 0.9f;
        f.graphRate = 30;
        f.smoothing = k.smoothing;
        f.minDB = k.minDB;
        f.ranges[0] = k.a, f.ranges[1] = k.b, f.ranges[2] = k.c;
        // This reactor answers all the questions of a case, so anything it keeps from earlier
        // answers can affect later ones. The reference reactor below is built anew for each
        // question.
        GEN2::AudioReactor shared(f, true);
        for (std::int32_t const u : {1, 2, 7, 3, 4, 9, 14}) {
            // Look-back 3 comes twice with others in between, so its second answer is asked for
            // after the reactor has moved to other windows.
            for (std::int32_t const lookBack : {0, 3, 1, 7, 3}) {
                GEN2::AudioReactor whole(f, true);
                std::vector<float> out(32);
                // SampleValue is expected never to go below 0, so a negative result from the full
                // pass is raised to 0 before comparing.
                float const want = std::max(0.0f, whole.CreateFrequencyGraphData(out.data(), 32, lookBack, u));
                EXPECT_EQ(shared.SampleValue(u, lookBack), want) << "u " << u << " look-back " << lookBack;
            }
        }
    }
}

// A box of one value a hair under full reaction keeps its own share of it, and one a hair over
// is at full reaction: the look-back must not take a value for more than it is, whichever way
// it works the value out.
TEST(AudioReactor, ABoxAboutFullReactionHasItsOwnValue) {
    float const rate = 8000;
    std::vector<float> x = sine(700.0, rate, 8000, 0.5);
    std::vector<float> const high = sine(2300.0, rate, 8000, 0.01);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += high[i];
    Format f = formatFor(x, rate, 256, 3, 120, 32);
    f.currentTime = 0.9f;
    f.graphRate = 30;
    f.smoothing = 2.5f;
    int tried = 0;
    for (std::int32_t const lookBack : {1, 4}) {
        std::vector<float> values(32);
        GEN2::AudioReactor(f, true).CreateFrequencyGraphData(values.data(), 32, lookBack, 1);
        for (std::int32_t const k : {2, 9, 17, 26, 31}) {
            float const v = values[std::size_t(k)];
            // A silent value would make the range 0, which disables the box instead of placing it
            // near full reaction.
            if (!(v > 0)) continue;
            for (float const factor : {1.0001f, 0.9999f}) {
                Format g = f;
                // With threshold 0 and this range the reaction is 1 / (S * factor). For v = 0.5
                // and S = 100, factor 1.0001 gives 0.5 / 50.005, just under 0.01, while 0.9999
                // gives slightly more and is capped.
                g.ranges[0] = GEN2::RangeParams{true, k, k + 1, 0.0f, v * f.outputScale * factor, 0};
                // No output array is passed because the returned sampler value is all that is
                // needed.
                float const want = std::max(0.0f, GEN2::AudioReactor(g, true).CreateFrequencyGraphData(nullptr, 0, lookBack, 1));
                GEN2::AudioReactor reactor(g, true);
                EXPECT_EQ(reactor.SampleValue(1, lookBack), want) << "look-back " << lookBack << " value " << k << " x " << factor;
                ++tried;
            }
        }
    }
    // At most 20 comparisons are possible, two per nonzero value. Requiring more than 10 means at
    // least six values were audible, so skipping cannot leave the test hollow.
    EXPECT_GT(tried, 10);
}

// Smoothing a range of the outputs gives those outputs the bits of the whole pass and leaves the
// others as they were.
TEST(AudioReactor, SmoothingARangeHasTheBitsOfTheWholePass) {
    std::vector<float> values(70);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(std::sin(0.37 * double(i)) * 0.5 + 0.5);
    // Radius 100 is wider than the 70 values, so both ends of the triangle are cut off at every
    // position.
    for (float const radius : {0.5f, 3.0f, 7.5f, 100.0f}) {
        std::vector<float> whole = values;
        GEN2::SmoothOutData(whole.data(), 70, radius);
        // The last two ranges run past the array, to 90 and from -4. They must be clipped to the
        // 70 values, with no access outside them.
        for (auto const& [first, end] : {std::pair{0, 70}, {5, 6}, {3, 40}, {17, 70}, {60, 90}, {-4, 2}}) {
            std::vector<float> part = values;
            GEN2::SmoothOutRange(part.data(), 70, radius, first, end);
            for (int i = 0; i < 70; ++i) {
                bool const inside = i >= first && i < end;
                // Values inside the range must be computed from unsmoothed neighbours, including
                // those outside it, and the neighbours themselves must keep their bits.
                ASSERT_EQ(part[std::size_t(i)], inside ? whole[std::size_t(i)] : values[std::size_t(i)])
                    << "radius " << radius << " range " << first << "-" << end << " at " << i;
            }
        }
    }
}

TEST(AudioReactor, FalloffEnvelopesWeighTheHistoryByTheirShapes) {
    Format f;
    f.outputScale = 100;
    f.graphRate = 60;
    f.currentTime = 2.0f;
    float const S = 100;
    std::vector<float> single(30, 0.0f);
    // Index 0 of a history is the present and higher indices lie further back. At 60 steps a
    // second, 0.5 s covers 30 steps, so index 29 is the oldest one that counts.
    single[29] = 1.0f / S;  // full 29 steps back, nothing since
    // Build up looks back to the start of the time line, 2 s * 60 = 120 steps, so its history
    // needs that many values.
    std::vector<float> steady(120, 1.0f / S);
    struct Case {
        char const* what;
        std::int32_t mode;
        float time;
        std::vector<float> const* history;
        float expected;
    };
    // x is the age as a fraction of the falloff time. For 29/30 the linear weight is 1/30, the
    // hard quadratic 1/900 and the soft one 1 - 841/900 = 59/900.
    double const x = 29.0 / 30.0;
    std::vector<Case> const cases{
        {"linear 0.5 s: 29 steps back weighs 1/30", 1, 0.5f, &single, float(1 - x)},
        {"quadratic hard", 2, 0.5f, &single, float((1 - x) * (1 - x))},
        {"quadratic soft", 3, 0.5f, &single, float(1 - x * x)},
        {"sustain", 4, 0.5f, &single, 1.0f},
        {"immediate reads the present only", 0, 0.0f, &single, 0.0f},
        {"build up to max is capped", 5, 0.5f, &steady, 1.0f},
        {"build up indefinitely passes full scale", 6, 0.5f, &steady, 120.0f / 30.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Format g = f;
        // Falloff settings are held per sampler; slot 1 goes with q.sampler = 1 below.
        g.falloffMode[1] = c.mode;
        g.falloffTime[1] = c.time;
        GEN2::AudioReactor reactor(g, false);
        GEN2::AudioOutputParams q;
        q.history = c.history->data();
        q.sampler = 1;
        // The output is in full-scale units: a history value of 1 / S with weight 1 gives 1. The
        // steady history adds up to 120 / 30 = 4, which mode 5 cuts to 1 and mode 6 keeps.
        EXPECT_NEAR(reactor.GetReactorOutputValue(q), c.expected, 1e-5);
    }
    Format g = f;
    g.falloffMode[0] = 1, g.falloffTime[0] = 0.5f;
    EXPECT_EQ(GEN2::AudioReactor(g, false).GetFalloffNumSamples(0), 30);
    g.falloffMode[0] = 6;
    EXPECT_EQ(GEN2::AudioReactor(g, false).GetFalloffNumSamples(0), 120);
    // 0.02 s at 60 steps a second is 1.2 steps, which comes out as a single one.
    g.falloffMode[0] = 1, g.falloffTime[0] = 0.02f;
    EXPECT_EQ(GEN2::AudioReactor(g, false).GetFalloffNumSamples(0), 1);
}

TEST(AudioReactor, BuildUpOnALoudPassageExceedsFullScaleOnlyIndefinitely) {
    float const rate = 8000;
    std::vector<float> const x = sine(700.0, rate, 16000, 0.9);
    for (std::int32_t mode : {5, 6}) {
        Format f = formatFor(x, rate, 512, 4, 100, 32);
        f.currentTime = 1.0f;
        // The threshold of 0 fires on any audible level, and the range must be above zero or the
        // toggle would be disabled.
        f.ranges[0] = {true, 0, 32, 0.0f, 0.2f, 2};  // toggled on at every step
        f.falloffMode[0] = mode;
        f.falloffTime[0] = 0.5f;
        GEN2::AudioReactor reactor(f, true);
        // No history is supplied here, so the reactor has to work out the past values from the
        // audio itself.
        GEN2::AudioOutputParams q;
        float const out = reactor.GetReactorOutputValue(q);
        // 60 steps of full (1/S) weighted 1/30 each: 2 in full-scale units.
        if (mode == 6) EXPECT_NEAR(out, 2.0f, 1e-4);
        else EXPECT_NEAR(out, 1.0f, 1e-6);
    }
}

TEST(AudioReactor, ASpanWithoutSamplesIsFullAndTheCacheEmptiesPast5000) {
    Format f;
    f.outputScale = 100;
    f.sampleCount = 1;
    GEN2::AudioReactor empty(f, true);
    // With nothing to analyse the sampler reads as full reaction, 1 / S = 0.01, and not as
    // silence; the envelope then reports 1.
    EXPECT_NEAR(empty.SampleValue(1, 0), 0.01f, 1e-9);
    EXPECT_NEAR(empty.GetReactorOutputValue(GEN2::AudioOutputParams{}), 1.0f, 1e-6);

    std::vector<float> const x = sine(700.0, 8000, 4000);
    Format g = formatFor(x, 8000, 64, 1, 20, 8);
    g.currentTime = 0.4f;
    GEN2::AudioReactor reactor(g, true);
    // Look-backs 0 to 5000 make 5001 distinct entries. Those reaching before the start of the
    // audio are stored as well.
    for (int i = 0; i < 5001; ++i) reactor.SampleValue(1, i);
    EXPECT_EQ(reactor.cachedValues(), 5001u);
    // Passing the limit does not empty the cache at once. The next new value finds more than 5000
    // entries, clears them and is then stored alone, hence a size of 1.
    reactor.SampleValue(1, 7000);
    EXPECT_EQ(reactor.cachedValues(), 1u);
}

TEST(FrequencyGraph, TransformAndBinsFollowTheBand) {
    struct Case {
        char const* what;
        std::int32_t N;
        float rate, low, high;
        bool ok;
        std::int32_t fftSize, firstBin, endBin;
    };
    // At 44100 Hz a transform of 16384 has bins 2.69 Hz apart: 20 Hz falls at 7.43, so the first
    // bin is 8, and 2000 Hz at 743.04, so the exclusive end is 743. For 1024 the spacing is 43.07
    // Hz, giving 1 and 512.
    std::vector<Case> const cases{
        {"256 at 44.1 kHz, 20 to 2000 Hz", 256, 44100, 20, 2000, true, 16384, 8, 743},
        {"no bin inside 1999 to 2000 Hz", 256, 44100, 1999, 2000, false, 0, 0, 0},
        {"low above high", 256, 44100, 2000, 20, false, 0, 0, 0},
        {"a band up to Nyquist keeps M = N", 256, 44100, 20, 22050, true, 1024, 1, 512},
        {"20 Hz would need 2,097,152 samples: refused", 256, 44100, 5, 20, false, 0, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        GEN2::AudioReactor::AudioDataFormat f;
        ASSERT_EQ(fxx::GEN3::getReasonableFrequencyValues(f, c.N, c.rate, c.low, c.high), c.ok);
        if (!c.ok) {
            // A refused band leaves the transform size at 0, and the remaining fields are not
            // checked.
            EXPECT_EQ(f.fftSize, 0);
            continue;
        }
        EXPECT_EQ(f.fftSize, c.fftSize);
        EXPECT_EQ(f.firstBin, c.firstBin);
        EXPECT_EQ(f.endBin, c.endBin);
        EXPECT_FLOAT_EQ(f.binWidth, c.rate / float(c.fftSize));
        EXPECT_EQ(f.outputCount, c.N);
        // Every analysed bin lies above low and at most at high.
        EXPECT_GT(double(f.firstBin) * c.rate / c.fftSize, c.low);
        EXPECT_LE(double(f.endBin - 1) * c.rate / c.fftSize, c.high);
    }
}

TEST(FrequencyGraph, SamplerOutputsDriveParametersByRangeAndEffect) {
    fxx::FrequencyGraph g;
    float const mm[2] = {-10, 50};
    float const a = 20;
    using Out = fxx::GEN3::AudioReactor::SamplerOutput;
    struct Case {
        char const* what;
        std::vector<Out> outputs;
        float expected;
    };
    float const v = 0.3f;
    // In these rows the first number is the apply index, the third the effect (0 replace, 1 add, 2
    // subtract), the fourth the range, and the last four the two percentages, the strength and the
    // value. Custom 50 and 200 percent turn -10 and 50 into -5 and 100, so 0.3 gives -5 + 31.5 =
    // 26.5. The subtract row gives 20 - 32 = -12, below the minimum of -10: the result is not
    // clamped.
    std::vector<Case> const cases{
        {"min to max, replace, full strength", {{1, 0, 0, 5, 1, 0, 0, 1, v}}, -10 + 60 * v},
        {"replace at strength 0 keeps the value", {{1, 0, 0, 5, 1, 0, 0, 0, v}}, a},
        {"custom percentages", {{1, 0, 0, 0, 1, 50, 200, 1, v}}, -5 + (100 + 5) * v},
        {"0 to current, add at half", {{1, 0, 1, 1, 1, 0, 0, 0.5f, v}}, a + a * v * 0.5f},
        {"max to min, subtract", {{1, 0, 2, 6, 1, 0, 0, 1, v}}, a - (50 - 60 * v)},
        {"another apply index leaves it", {{2, 0, 0, 5, 1, 0, 0, 1, v}}, a},
        {"two adders both count", {{1, 0, 1, 3, 1, 0, 0, 1, v}, {1, 1, 1, 3, 2, 0, 0, 1, v}}, a + 2 * 50 * v},
        {"a replacer after an adder discards it", {{1, 0, 1, 3, 1, 0, 0, 1, v}, {1, 1, 0, 5, 2, 0, 0, 1, v}}, -10 + 60 * v},
    };
    for (Case const& c : cases) {
        g.samplerOutputs = c.outputs;
        EXPECT_NEAR(fxx::GEN3::AudioReactor::EvaluateReactorOutput(&g, 1, mm, a), c.expected, 1e-4) << c.what;
    }
    // Without a graph the current value comes back unchanged, hence the exact comparison.
    EXPECT_EQ(fxx::GEN3::AudioReactor::EvaluateReactorOutput(nullptr, 1, mm, a), a);
}

}  // namespace fxx::AudioReactor_test
