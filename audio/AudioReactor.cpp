#include "audio/AudioReactor.h"

#include <algorithm>
#include <cmath>
#include <memory>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "imaging/FFTW.h"

namespace GEN2 {

namespace {

constexpr float kEps = 1e-9f;

enum Band { kSubBass = 0, kBass = 1, kMid = 2, kTreble = 3 };

FFTWUtil& sharedTransform() {
    static FFTWUtil* fft = new FFTWUtil;  // lives to process exit, past any static user
    return *fft;
}

float combine(std::int32_t u, float a, float b, float c) {
    switch (u) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return (a + b) * 0.5f;
    case 5: return (a + c) * 0.5f;
    case 6: return (b + c) * 0.5f;
    case 7: return (a + b + c) / 3.0f;
    case 8: return std::max(a, b);
    case 9: return std::max(a, c);
    case 10: return std::max(b, c);
    case 11: return std::max(a, std::max(b, c));
    case 12: return std::min(a, b);
    case 13: return std::min(a, c);
    case 14: return std::min(b, c);
    case 15: return std::min(a, std::min(b, c));
    default: return 0;
    }
}

}  // namespace

void DetermineWhichSamplersAreUsed(std::int32_t u, bool& a, bool& b, bool& c) {
    static constexpr bool kUses[16][3] = {{false, false, false}, {true, false, false}, {false, true, false},
                                          {false, false, true},  {true, true, false},  {true, false, true},
                                          {false, true, true},   {true, true, true},   {true, true, false},
                                          {true, false, true},   {false, true, true},  {true, true, true},
                                          {true, true, false},   {true, false, true},  {false, true, true},
                                          {true, true, true}};
    if (u < 1 || u > 15) return;
    a = kUses[u][0], b = kUses[u][1], c = kUses[u][2];
}

bool AreRangeParamsEqual(RangeParams const& x, RangeParams const& y) {
    if (!x.enabled && !y.enabled) return true;
    return x.enabled == y.enabled && x.firstIndex == y.firstIndex && x.endIndex == y.endIndex && x.mode == y.mode &&
           std::fabs(x.threshold - y.threshold) <= kEps && std::fabs(x.range - y.range) <= kEps;
}

bool AreIntegratedOutputInfoEqual(IntegratedOutputInfo const& x, IntegratedOutputInfo const& y) {
    return x.reserved0 == y.reserved0 && x.rangeMode == y.rangeMode && x.effectOnParam == y.effectOnParam &&
           x.reserved1 == y.reserved1 && std::fabs(x.min - y.min) <= kEps && std::fabs(x.max - y.max) <= kEps &&
           std::fabs(x.strength - y.strength) <= kEps;
}

fxx::Mutex& FrequencyBufferMutex() {
    static fxx::Mutex* mutex = new fxx::Mutex;
    return *mutex;
}

float const* GetFrequencyBuffer(std::int32_t length, float const* samples, std::int32_t trailingZeros) {
    if (length < 2 || length > kMaxFftSize) return nullptr;
    fxx::Mutex::ScopedLock lock(FrequencyBufferMutex());
    fxx::FFTW& table = fxx::FFTW::get();
    if (!table.isBound()) table.init(nullptr);
    FFTWUtil& fft = sharedTransform();
    fft.Initialize(length, 1, 0, 0);
    float* space = fft.SpaceBuf();
    if (!space) return nullptr;
    std::int32_t const copy = std::clamp(length - trailingZeros, 0, length);
    if (samples && copy > 0) std::copy(samples, samples + copy, space);
    std::fill(space + (samples ? copy : 0), space + length, 0.0f);
    fft.Forward();
    return reinterpret_cast<float const*>(fft.FreqBuf());
}

void LogscaleFloatArrays(float const* in, std::int32_t n, float* out, std::int32_t m, float, float) {
    if (m <= 0) return;
    std::fill(out, out + m, 0.0f);
    if (n <= 0) return;
    float const q = float(m) * 0.25f;
    std::int32_t const b[5] = {0, n / 12, n / 4, n / 2, n};
    std::int32_t const o2 = std::int32_t(q);
    std::int32_t const o3 = std::int32_t(float(o2) + q);
    std::int32_t const o4 = std::int32_t(float(o3) + q);
    std::int32_t const o[5] = {0, 0, o2, o3, o4};
    std::int32_t last = -1, repeats = 0;
    for (int j = 1; j <= 4; ++j) {
        std::int32_t const width = b[j] - b[j - 1];
        if (width <= 0) continue;
        float const step = q / float(width);
        for (std::int32_t i = b[j - 1]; i < b[j]; ++i) {
            std::int32_t const t = std::int32_t(float(i - b[j - 1]) * step) + o[j];
            if (t >= m) return;
            if (t == last) {
                ++repeats;
                out[t] = (out[t] * float(repeats) + in[i]) / float(repeats + 1);
            } else {
                out[t] = in[i];
                last = t;
                repeats = 0;
            }
        }
    }
}

void SmoothOutData(float* data, std::int32_t n, float radius) {
    if (!(radius >= kEps) || n <= 0) return;
    std::int32_t const r = radius < 1073741824.0f ? std::int32_t(std::ceil(radius)) : 1073741824;
    // Each output is the weighted mean of the inputs its kernel reaches, summed in the order of d.
    // Outputs are computed sixteen at a time, each lane doing one output's operations in that
    // order (a product, then a sum): the input is padded with zeros and, near the ends, the weights
    // that fall outside count as zero. Adding a zero product or a zero weight leaves a sum's bits
    // as they were, so every output has the bits of the one-at-a-time loop. Offsets beyond n − 1
    // reach no input: the kernel is kept to the offsets that can.
    std::int32_t const reach = std::min(r, n - 1);
    std::vector<float> w(std::size_t(2 * std::int64_t(reach) + 1));
    for (std::int32_t d = -reach; d <= reach; ++d) w[std::size_t(d + reach)] = float(r - std::abs(d)) / float(r);
    constexpr int kLanes = 16;
    std::int64_t const padded = std::int64_t(n) + 2 * std::int64_t(reach) + kLanes;
    std::vector<float> in(std::size_t(padded), 0.0f);
    std::copy(data, data + n, in.begin() + reach);
    float full = 0;
    for (float const v : w) full += v;
    for (std::int32_t k = 0; k < n; k += kLanes) {
        alignas(16) float sum[kLanes] = {}, weights[kLanes] = {};
        float const* base = in.data() + k;  // input k + d − reach sits at base[d]
        bool const interior = k >= r && std::int64_t(k) + kLanes - 1 + r < n;  // then reach is r
#if defined(__SSE__)
        constexpr int kRegisters = kLanes / 4;
        __m128 acc[kRegisters], wsum[kRegisters];
        for (int q = 0; q < kRegisters; ++q) acc[q] = wsum[q] = _mm_setzero_ps();
        if (interior) {
            for (std::int32_t d = 0; d <= 2 * reach; ++d) {
                __m128 const weight = _mm_set1_ps(w[std::size_t(d)]);
                for (int q = 0; q < kRegisters; ++q)
                    acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(weight, _mm_loadu_ps(base + d + 4 * q)));
            }
            for (int q = 0; q < kRegisters; ++q) wsum[q] = _mm_set1_ps(full);
        } else {
            __m128i const below = _mm_set1_epi32(-1), end = _mm_set1_epi32(n);
            for (std::int32_t d = 0; d <= 2 * reach; ++d) {
                __m128 const weight = _mm_set1_ps(w[std::size_t(d)]);
                for (int q = 0; q < kRegisters; ++q) {
                    std::int32_t const p = k + d - reach + 4 * q;
                    __m128i const at = _mm_setr_epi32(p, p + 1, p + 2, p + 3);
                    __m128 const inside = _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(at, below), _mm_cmplt_epi32(at, end)));
                    __m128 const wq = _mm_and_ps(weight, inside);
                    acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(wq, _mm_loadu_ps(base + d + 4 * q)));
                    wsum[q] = _mm_add_ps(wsum[q], wq);
                }
            }
        }
        for (int q = 0; q < kRegisters; ++q) {
            _mm_store_ps(sum + 4 * q, acc[q]);
            _mm_store_ps(weights + 4 * q, wsum[q]);
        }
#else
        for (std::int32_t d = 0; d <= 2 * reach; ++d) {
            float const weight = w[std::size_t(d)];
            for (int j = 0; j < kLanes; ++j) {
                std::int64_t const p = std::int64_t(k) + j + d - reach;
                float const inside = interior || (p >= 0 && p < n) ? weight : 0.0f;
                sum[j] += inside * base[d + j];
                weights[j] += inside;
            }
        }
#endif
        for (int j = 0; j < kLanes && k + j < n; ++j)
            data[k + j] = weights[j] > 0 ? sum[j] / weights[j] : in[std::size_t(k + j + reach)];
    }
}

void ResizeFloatArrays(float const* src, std::int32_t n, float* dst, std::int32_t m) {
    if (n <= 0 || m <= 0) return;
    if (n == m) {
        std::copy(src, src + n, dst);
    } else if (n > m) {
        std::int32_t const span = std::int32_t(std::ceil(double(n) / double(m)));
        for (std::int32_t i = 0; i < m; ++i) {
            std::int32_t const c = std::int32_t(std::floor(double(i) * double(n) / double(m)));
            std::int32_t const e = std::min(c + span, n - 1);
            float v = 0;
            for (std::int32_t k = c; k < e; ++k) v = std::max(v, src[k]);
            dst[i] = v;
        }
    } else {
        for (std::int32_t i = 0; i < m; ++i) dst[i] = src[std::int32_t(std::floor(double(i) * double(n) / double(m)))];
    }
}

AudioReactor::AudioReactor(AudioDataFormat format, bool copySamples) : format_(format) {
    format_.lookBackBuffer = nullptr;
    if (!copySamples) return;
    if (format_.sampleCount <= 0 || !format_.samples) {
        format_.samples = nullptr;
    } else if (format_.channels == 2) {
        std::int32_t const count = format_.sampleCount / 2;
        ownSamples_.resize(std::size_t(count));
        for (std::int32_t i = 0; i < count; ++i) ownSamples_[std::size_t(i)] = format_.samples[2 * i + format_.channelIndex];
        format_.sampleCount = count;
        format_.samples = ownSamples_.data();
    } else {
        ownSamples_.assign(format_.samples, format_.samples + format_.sampleCount);
        format_.samples = ownSamples_.data();
    }
    ownsSamples_ = true;
}

AudioReactor::~AudioReactor() = default;

float AudioReactor::GetScaleFromArrayIndex(std::int32_t p, std::int32_t n, std::int32_t) const {
    if (p > n / 2) return format_.bandScale[kTreble];
    if (p > n / 4) return format_.bandScale[kMid];
    if (p > n / 12) return format_.bandScale[kBass];
    return format_.bandScale[kSubBass];
}

float AudioReactor::GetScaleFromFreqIndex(std::int32_t bin) const {
    float const f = float(bin) * format_.binWidth;
    if (f < 62.0f) return format_.bandScale[kSubBass];
    if (f < 250.0f) return format_.bandScale[kBass];
    if (f < 2000.0f) return format_.bandScale[kMid];
    return format_.bandScale[kTreble];
}

std::int32_t AudioReactor::GetFalloffNumSamples(std::int32_t s) const {
    if (s < 0 || s > 2) return 1;
    std::int32_t const mode = format_.falloffMode[s];
    if (mode == 0) return 1;
    float const seconds = (mode == 5 || mode == 6) ? format_.currentTime : format_.falloffTime[s];
    std::int32_t const n = std::int32_t(seconds * format_.graphRate);
    return n < 2 ? 1 : n;
}

float AudioReactor::samplerValue(RangeParams const& r, float const* o) const {
    float const S = format_.outputScale;
    std::int32_t const f = std::max(r.firstIndex, 0);
    std::int32_t const e = std::min(r.endIndex, format_.outputCount);
    float const t = r.threshold, R = r.range;
    switch (r.mode) {
    case 0: {
        if (!(float(e - f) > kEps) || !(R > kEps)) return 0;
        float sum = 0;
        for (std::int32_t k = f; k < e; ++k)
            if (o[k] > t) sum += std::min((o[k] - t) / R, 1.0f / S);
        return sum / float(e - f);
    }
    case 1: {
        if (!(R > kEps) || f >= e) return 0;
        float best = 0;
        for (std::int32_t k = f; k < e; ++k) best = std::max(best, (o[k] - t) / R);
        return best;
    }
    case 2: {
        if (!(R > kEps) || f >= e) return 0;
        for (std::int32_t k = f; k < e; ++k)
            if (o[k] > t) return 1.0f / S;
        return 0;
    }
    default: return 0;
    }
}

float AudioReactor::CreateFrequencyGraphData(float* out, std::int32_t count, std::int32_t index, std::int32_t u) {
    AudioDataFormat const& f = format_;
    if (f.endBin <= f.firstBin) return -1;
    std::int32_t const L = std::max(0, index);
    std::int32_t const endBin = std::min(f.endBin, f.fftSize / 2 + 1);
    std::int32_t const n = f.endBin - f.firstBin;
    std::vector<float> levels(std::size_t(n), 0.0f);
    if (f.fftSize >= 2 && f.fftSize <= kMaxFftSize && f.samples && f.sampleCount > 0 && f.spanDuration > 0) {
        float const start =
            (f.currentTime - float(L) / f.graphRate - f.spanStart) * (float(f.sampleCount) / f.spanDuration);
        std::int64_t const s = std::max<std::int64_t>(0, std::int64_t(start));
        std::int64_t const end = std::min<std::int64_t>(s + f.fftSize, f.sampleCount);
        std::int32_t const zeros = std::int32_t(s + f.fftSize - std::max(end, s));
        fxx::Mutex::ScopedLock lock(FrequencyBufferMutex());
        float const* bins = GetFrequencyBuffer(f.fftSize, s < f.sampleCount ? f.samples + s : nullptr, zeros);
        if (bins) {
            // GetScaleFromArrayIndex's bands with their bounds worked out once. A power well below
            // the floor (0.9 of it: 0.46 dB under, far beyond the logarithm's rounding) is at the
            // floor without its logarithm.
            std::int32_t const treble = n / 2, mid = n / 4, bass = n / 12;
            double const quiet = 0.9 * std::pow(10.0, double(f.minDB) / 20.0);
            for (std::int32_t k = f.firstBin; k < endBin; ++k) {
                double const re = bins[2 * k], im = bins[2 * k + 1];
                float const P = float(re * re + im * im);
                float v = 0;
                if (!(double(P) < quiet)) {
                    float const D = double(P) > 1e-9 ? 20.0f * std::log10(P) : f.minDB;
                    std::int32_t const p = k - f.firstBin;
                    float const gain = p > treble ? f.bandScale[kTreble]
                                       : p > mid  ? f.bandScale[kMid]
                                       : p > bass ? f.bandScale[kBass]
                                                  : f.bandScale[kSubBass];
                    if (D > f.minDB) v = ((D - f.minDB) / (-f.minDB)) * 0.5f * gain;
                }
                levels[std::size_t(k - f.firstBin)] = std::min(v, 1.0f);
            }
        }
    }
    std::vector<float> processed(std::size_t(std::max(f.outputCount, 0)), 0.0f);
    LogscaleFloatArrays(levels.data(), n, processed.data(), f.outputCount, 0, 0);
    SmoothOutData(processed.data(), f.outputCount, f.smoothing);
    if (out && count > 0) std::copy_n(processed.begin(), std::min<std::size_t>(std::size_t(count), processed.size()), out);

    bool a = false, b = false, c = false;
    DetermineWhichSamplersAreUsed(u, a, b, c);
    float const va = a ? samplerValue(f.ranges[0], processed.data()) : 0;
    float const vb = b ? samplerValue(f.ranges[1], processed.data()) : 0;
    float const vc = c ? samplerValue(f.ranges[2], processed.data()) : 0;
    float const value = combine(u, va, vb, vc);
    sampleCache_.push_back(CachedValue{value, L, u});
    return value;
}

float AudioReactor::SampleValue(std::int32_t u, std::int32_t index) {
    std::int32_t const L = std::max(0, index);
    if (sampleCache_.size() > 5000) {
        sampleCache_.clear();
    } else {
        for (CachedValue const& c : sampleCache_)
            if (c.lookBack == L && c.useSampler == u) return c.value;
    }
    if (format_.sampleCount < 2 || !format_.samples || format_.spanDuration < 1e-9f) return 1.0f / format_.outputScale;
    std::vector<float> scratch(std::size_t(std::max(format_.outputCount, 0)));
    return std::max(0.0f, CreateFrequencyGraphData(scratch.data(), format_.outputCount, index, u));
}

float AudioReactor::GetReactorOutputValue(AudioOutputParams const& q) {
    std::int32_t const s = std::clamp(q.sampler, 0, 2);
    std::int32_t const mode = format_.falloffMode[s];
    float const S = format_.outputScale;
    bool const buildUp = mode == 5 || mode == 6;
    std::int32_t n = GetFalloffNumSamples(s);
    float const e = 1.0f / std::max(1.0f, std::floor(format_.falloffTime[s] * format_.graphRate));
    std::vector<float> scratch;
    float const* h = q.history;
    float B = 0;
    if (!h) {
        std::int32_t const l0 = std::int32_t(format_.graphRate * q.time);
        if (buildUp) {
            n = std::int32_t(std::ceil(format_.graphRate * (format_.currentTime - q.time - q.offset)));
            if (n < 2) n = 1;
            for (std::int32_t i = 0; i < n; ++i) {
                B += e * SampleValue(q.useSampler, l0 + i);
                if (mode == 5 && B >= 1.0f) break;
            }
            scratch.assign(1, SampleValue(q.useSampler, l0));
        } else {
            scratch.assign(std::size_t(n), 0.0f);
            for (std::int32_t i = 0; i < n; ++i) scratch[std::size_t(i)] = SampleValue(q.useSampler, l0 + i);
        }
        h = scratch.data();
    }
    float const g = h[0] * (buildUp ? e : 1.0f);
    float a = g;
    if (n < 2) {
        a = (buildUp && !q.history) ? B : g;
    } else {
        switch (mode) {
        case 1:
        case 2:
        case 3:
        case 4:
            for (std::int32_t i = 1; i < n; ++i) {
                float const x = float(i) / float(n);
                float const w = mode == 1 ? 1 - x : mode == 2 ? (1 - x) * (1 - x) : mode == 3 ? 1 - x * x : 1.0f;
                a = std::max(a, w * h[i]);
            }
            break;
        case 5:
        case 6:
            if (q.history) {
                for (std::int32_t i = 1; i < n; ++i) a += e * h[i];
            } else {
                a = B;
            }
            break;
        default: a = g;
        }
    }
    if (mode != 6) a = std::min(a, 1.0f / S);
    float const o = a * S;
    switch (q.outputMode) {
    case 0: return q.base * o;
    case 1: return q.base * (1 - o);
    case 2: return q.base + o * q.factor;
    default: return q.base;
    }
}

}  // namespace GEN2
