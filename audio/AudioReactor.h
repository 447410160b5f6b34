#pragma once
// The audio reactor: the engine behind the Pulsewind audio-driven animation.
//
// Given a span of mono samples and an analysis description, a reactor answers three questions:
// - the processed spectrum at the current time or i graph steps (1/graphRate s) before it:
//   a real FFT of fftSize samples from the window start (rectangular window, unitary scaling),
//   level D = 20 log10(re² + im²) (of the power, then the factor 0.5), value
//   0.5 (D − minDB)/(−minDB) × band gain, at most 1, mapped onto outputCount values by the
//   piecewise axis (the lowest twelfth of the bins fills the first quarter, the next sixth the
//   second, the next quarter the third, the upper half the last) and smoothed by a triangle;
// - the value of the samplers A, B, C (boxes on that spectrum), alone or combined;
// - a sampler's output once its falloff envelope is applied over the recent history.
// Internal sampler values lie in 0 … 1/S (S = outputScale) and come out multiplied by S, so 0 is
// rest and 1 full reaction (above 1 only for "Build Up Indefinitely").
//
// Single-precision arithmetic throughout, float-to-integer conversions truncate. The one FFT of
// the process sits behind one recursive lock; a reactor itself is used by one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Mutex.h"

namespace GEN2 {

struct RangeParams {
    bool enabled = false;
    std::int32_t firstIndex = 0;
    std::int32_t endIndex = 0;  // one past the last value covered
    float threshold = 0;
    float range = 0;
    std::int32_t mode = 0;  // 0 box percentage, 1 max frequency, 2 toggle, 3 linked to A (not evaluated here)
};

struct IntegratedOutputInfo {
    std::int32_t reserved0 = 0;
    std::int32_t rangeMode = 0;
    std::int32_t effectOnParam = 0;
    float min = 0;
    float max = 0;
    float strength = 0;
    std::int32_t reserved1 = 0;
    float reserved2 = 0;
};

enum UseAudioSampler : std::int32_t {
    kSamplerA = 1,
    kSamplerB = 2,
    kSamplerC = 3,
    kMeanAB = 4,
    kMeanAC = 5,
    kMeanBC = 6,
    kMeanABC = 7,
    kMaxAB = 8,
    kMaxAC = 9,
    kMaxBC = 10,
    kMaxABC = 11,
    kMinAB = 12,
    kMinAC = 13,
    kMinBC = 14,
    kMinABC = 15,
};

// Sets the samplers a combination from 1 to 15 needs; leaves the flags alone for other values.
void DetermineWhichSamplersAreUsed(std::int32_t useSampler, bool& a, bool& b, bool& c);

bool AreRangeParamsEqual(RangeParams const& x, RangeParams const& y);
bool AreIntegratedOutputInfoEqual(IntegratedOutputInfo const& x, IntegratedOutputInfo const& y);

struct AudioOutputParams {
    float base = 1;
    std::int32_t outputMode = 0;  // 0 base × o, 1 base × (1 − o), 2 base + o × factor
    float factor = 1;
    float const* history = nullptr;  // element i: the sampler value i steps back; null: sample
    std::int32_t useSampler = kSamplerA;
    float time = 0;    // s before currentTime where the history starts
    float offset = 0;  // s at the start of the audio left out of build-up
    bool flag = true;
    std::int32_t sampler = 0;  // 0 … 2: whose falloff applies
};

// Bounds the transform so that no analysis asks for more than this many samples at once.
inline constexpr std::int32_t kMaxFftSize = 1 << 20;

class AudioReactor {
public:
    struct AudioDataFormat {
        float const* samples = nullptr;
        float* lookBackBuffer = nullptr;
        std::int32_t channels = 1;
        std::int32_t channelIndex = 0;
        std::int32_t sampleCount = 0;
        std::int32_t spanTicks = 0;
        float spanStart = 0;
        float spanDuration = 0;
        float outputScale = 100;
        float sampleRate = 0;
        std::int64_t spanStartTicks = 0;
        std::int64_t spanDurationTicks = 0;
        float ticksPerSecond = 0;
        float currentTime = 0;
        float smoothing = 0;
        float binWidth = 0;
        std::int32_t firstBin = 0;
        std::int32_t endBin = 0;
        float graphRate = 60;
        float bandScale[4] = {1, 1, 1, 1};  // sub-bass, bass, mid-range, treble
        float minDB = -60;
        std::int32_t outputCount = 0;
        std::int32_t falloffMode[3] = {0, 0, 0};
        float falloffTime[3] = {0, 0, 0};
        float maxLookBack = 0;
        bool buildsUp = false;
        IntegratedOutputInfo outputs[3];
        RangeParams ranges[3];
        std::int32_t fftSize = 0;
    };

    // With copySamples the reactor keeps its own copy of the span (one channel of an interleaved
    // pair when channels is 2); without, the caller's samples must outlive it.
    AudioReactor(AudioDataFormat format, bool copySamples);
    virtual ~AudioReactor();
    AudioReactor(AudioReactor const&) = delete;
    AudioReactor& operator=(AudioReactor const&) = delete;

    // The processed spectrum at a look-back index into out (count values), the samplers the
    // combination needs evaluated on it; the combined value. −1 (out untouched) without bins.
    float CreateFrequencyGraphData(float* out, std::int32_t count, std::int32_t lookBack, std::int32_t useSampler);
    // The combined sampler value at a look-back index, cached per reactor.
    float SampleValue(std::int32_t useSampler, std::int32_t lookBack);
    // A sampler's falloff-shaped output.
    float GetReactorOutputValue(AudioOutputParams const& params);
    std::int32_t GetFalloffNumSamples(std::int32_t sampler) const;
    float GetScaleFromArrayIndex(std::int32_t position, std::int32_t count, std::int32_t unused) const;
    float GetScaleFromFreqIndex(std::int32_t bin) const;

    AudioDataFormat const& format() const { return format_; }
    std::size_t cachedValues() const { return sampleCache_.size(); }

private:
    struct CachedValue {
        float value;
        std::int32_t lookBack;
        std::int32_t useSampler;
    };
    // The values of samplers A, B and C on the spectrum of one look-back window.
    struct WindowValues {
        std::int32_t lookBack;
        float value[3];
    };
    // What of a window's spectrum is worked out: the smoothed values [outLo, outHi), the axis
    // slots [axisLo, axisHi) they smooth and the bins [binLo, binHi) (from firstBin) of those.
    struct Reads {
        std::int32_t outLo, outHi, axisLo, axisHi, binLo, binHi;
    };
    float samplerValue(RangeParams const& r, float const* values) const;
    // The levels of the bins [first, end) (from firstBin) of a window into levels: the powers of
    // the window's transform (windowPowers, answering how many bins it wrote from first), their
    // decibels, the values in the bands.
    void windowLevels(std::int32_t lookBack, std::int32_t first, std::int32_t end, float* levels) const;
    std::int32_t windowPowers(std::int32_t lookBack, std::int32_t first, std::int32_t end, float* levels) const;
    void decibels(float* v, std::int32_t count) const;
    // Decibels at or below those decibels gives, without logarithms.
    void lowerDecibels(float* v, std::int32_t count) const;
    void bandLevels(float* v, std::int32_t firstBin, std::int32_t endBin) const;
    // Whether bounds from below can settle the samplers' values (a box's largest value cannot).
    bool boundsDecide() const;
    // Whether values at or above `lower` give the box the value `lower` gives it.
    bool decidedBy(RangeParams const& r, float const* lower) const;
    // The samplers' values at a look-back that reads `reads` of the spectrum.
    WindowValues lookBackValues(std::int32_t lookBack, Reads const& reads);
    Reads samplerReads() const;
    void spectrum(std::int32_t lookBack, Reads const& reads, float* processed);
    WindowValues windowValues(std::int32_t lookBack, float const* processed) const;
    // The caches, each with an index by look-back (and combination) beside it.
    void keepSample(CachedValue const& c);
    void keepWindow(WindowValues const& w);
    CachedValue const* keptSample(std::int32_t lookBack, std::int32_t useSampler) const;
    WindowValues const* keptWindow(std::int32_t lookBack) const;
    // The slot of each bin on the axis, taken at first use from those kept per bin and slot count.
    std::int32_t const* axis() const;

    AudioDataFormat format_;
    double quiet_;  // a power this far below the floor has the floor's level
    bool ownsSamples_ = false;
    std::vector<float> ownSamples_;
    std::vector<CachedValue> sampleCache_;
    std::vector<WindowValues> windowCache_;
    std::vector<std::int32_t> sampleAt_, windowAt_;  // position + 1 in the caches, 0 for none
    std::optional<Reads> reads_;  // what the samplers read, worked out at the first look-back
    std::vector<float> levels_, processed_, powers_;
    mutable std::shared_ptr<std::vector<std::int32_t> const> axis_;
};

// The lock of the process-wide transform; held from before GetFrequencyBuffer until the bins
// are read.
fxx::Mutex& FrequencyBufferMutex();
// Transforms length samples (the last trailingZeros of them taken as 0) with the shared FFT and
// answers its half spectrum: length/2 + 1 complex values (re, im), scaled by 1/√length. Null
// for a length outside 2 … kMaxFftSize.
float const* GetFrequencyBuffer(std::int32_t length, float const* samples, std::int32_t trailingZeros);

void LogscaleFloatArrays(float const* in, std::int32_t n, float* out, std::int32_t m, float, float);
void SmoothOutData(float* data, std::int32_t n, float radius);
// SmoothOutData's outputs [first, end) only (the rest of data untouched), each with the bits the
// whole pass gives it; it reads the inputs within the triangle's reach of them.
void SmoothOutRange(float* data, std::int32_t n, float radius, std::int32_t first, std::int32_t end);
void ResizeFloatArrays(float const* src, std::int32_t n, float* dst, std::int32_t m);

}  // namespace GEN2
