#include "audio/AudioReactor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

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

namespace {

// The shared transform of the window; unscaled, the bins are left for the caller to multiply by
// `scale` (the few it reads).
float const* transformWindow(std::int32_t length, float const* samples, std::int32_t trailingZeros, bool scaled,
                             float* scale) {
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
    if (scaled) {
        fft.Forward();
    } else {
        fft.ForwardUnscaled();
        *scale = fft.ForwardScale();
    }
    return reinterpret_cast<float const*>(fft.FreqBuf());
}

}  // namespace

float const* GetFrequencyBuffer(std::int32_t length, float const* samples, std::int32_t trailingZeros) {
    return transformWindow(length, samples, trailingZeros, true, nullptr);
}

namespace {

// The piecewise axis: bin i of the n goes to slot t; the bins of segment j ([b[j-1], b[j])) fill
// the quarter from o[j]. Slots never decrease with i, so the bins of one slot are neighbours.
template <class Visit>
void forEachAxisSlot(std::int32_t n, std::int32_t m, Visit&& visit) {
    float const q = float(m) * 0.25f;
    std::int32_t const b[5] = {0, n / 12, n / 4, n / 2, n};
    std::int32_t const o2 = std::int32_t(q);
    std::int32_t const o3 = std::int32_t(float(o2) + q);
    std::int32_t const o4 = std::int32_t(float(o3) + q);
    std::int32_t const o[5] = {0, 0, o2, o3, o4};
    for (int j = 1; j <= 4; ++j) {
        std::int32_t const width = b[j] - b[j - 1];
        if (width <= 0) continue;
        float const step = q / float(width);
        for (std::int32_t i = b[j - 1]; i < b[j]; ++i)
            if (!visit(i, std::int32_t(float(i - b[j - 1]) * step) + o[j])) return;
    }
}

// The slot of each bin of the axis of n bins onto m slots, worked out once per (n, m) and kept
// (the last few): a graph build maps some thirty windows onto the same axis, and each mapping
// is then a lookup instead of the axis arithmetic per bin.
std::shared_ptr<std::vector<std::int32_t> const> axisSlots(std::int32_t n, std::int32_t m) {
    struct Kept {
        std::int32_t n, m;
        std::shared_ptr<std::vector<std::int32_t> const> slots;
    };
    static std::mutex* const mutex = new std::mutex;
    static std::vector<Kept>* const kept = new std::vector<Kept>;
    std::lock_guard<std::mutex> const lock(*mutex);
    for (Kept const& k : *kept)
        if (k.n == n && k.m == m) return k.slots;
    auto slots = std::make_shared<std::vector<std::int32_t>>(std::size_t(std::max(n, 0)), 0);
    forEachAxisSlot(n, m, [&](std::int32_t i, std::int32_t t) {
        (*slots)[std::size_t(i)] = t;
        return true;
    });
    if (kept->size() >= 8) kept->erase(kept->begin());
    kept->push_back(Kept{n, m, slots});
    return slots;
}

// The axis into slots [lo, hi) of out (the others untouched): a slot holds the mean of its bins,
// taken one bin at a time in bin order, or 0 without bins. `slots` holds the slot of each of the
// n bins (axisSlots).
void logscaleSlots(float const* in, std::int32_t n, std::int32_t const* slots, float* out, std::int32_t lo,
                   std::int32_t hi) {
    if (lo >= hi) return;
    std::fill(out + lo, out + hi, 0.0f);
    if (n <= 0) return;
    std::int32_t last = -1, repeats = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t const t = slots[i];
        if (t >= hi) break;
        if (t < lo) continue;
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

// The reach of the triangle of radius `radius` over n values: 0 when it does not smooth.
std::int32_t smoothingReach(std::int32_t n, float radius) {
    if (!(radius >= kEps) || n <= 0) return 0;
    std::int32_t const r = radius < 1073741824.0f ? std::int32_t(std::ceil(radius)) : 1073741824;
    return std::min(r, n - 1);
}

}  // namespace

void LogscaleFloatArrays(float const* in, std::int32_t n, float* out, std::int32_t m, float, float) {
    if (m <= 0) return;
    logscaleSlots(in, n, axisSlots(n, m)->data(), out, 0, m);
}

void SmoothOutData(float* data, std::int32_t n, float radius) { SmoothOutRange(data, n, radius, 0, n); }

void SmoothOutRange(float* data, std::int32_t n, float radius, std::int32_t first, std::int32_t end) {
    if (!(radius >= kEps) || n <= 0) return;
    first = std::max(first, 0), end = std::min(end, n);
    if (first >= end) return;
    std::int32_t const r = radius < 1073741824.0f ? std::int32_t(std::ceil(radius)) : 1073741824;
    // Each output is the weighted mean of the inputs its kernel reaches, summed in the order of d.
    // Outputs are computed sixteen at a time, each lane doing one output's operations in that
    // order (a product, then a sum): the input is padded with zeros and, near the ends, the weights
    // that fall outside count as zero. Adding a zero product or a zero weight leaves a sum's bits
    // as they were, so every output has the bits of the one-at-a-time loop. Offsets beyond n − 1
    // reach no input: the kernel is kept to the offsets that can.
    std::int32_t const reach = std::min(r, n - 1);
    // Scratch of the calling thread: a reactor smooths once for every window it looks back over.
    thread_local std::vector<float> w, in;
    w.resize(std::size_t(2 * std::int64_t(reach) + 1));
    for (std::int32_t d = -reach; d <= reach; ++d) w[std::size_t(d + reach)] = float(r - std::abs(d)) / float(r);
    constexpr int kLanes = 16;
    // An output's lanes do the same operations wherever its group of sixteen starts, so a range
    // of outputs has the bits those outputs have in the whole; it reads only the inputs in reach.
    std::int64_t const padded = std::int64_t(n) + 2 * std::int64_t(reach) + kLanes;
    in.assign(std::size_t(padded), 0.0f);
    std::int32_t const from = std::max(first - reach, 0), to = std::int32_t(std::min<std::int64_t>(std::int64_t(end) + reach, n));
    std::copy(data + from, data + to, in.begin() + reach + from);
    float full = 0;
    for (float const v : w) full += v;
    for (std::int32_t k = first; k < end; k += kLanes) {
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
        for (int j = 0; j < kLanes && k + j < end; ++j)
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

AudioReactor::AudioReactor(AudioDataFormat format, bool copySamples)
    : format_(format), quiet_(0.9 * std::pow(10.0, double(format.minDB) / 20.0)) {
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

std::int32_t AudioReactor::windowPowers(std::int32_t L, std::int32_t first, std::int32_t end, float* levels) const {
    AudioDataFormat const& f = format_;
    if (!(f.fftSize >= 2 && f.fftSize <= kMaxFftSize && f.samples && f.sampleCount > 0 && f.spanDuration > 0)) return 0;
    std::int32_t const endBin = std::min({f.endBin, f.fftSize / 2 + 1, f.firstBin + end});
    float const start = (f.currentTime - float(L) / f.graphRate - f.spanStart) * (float(f.sampleCount) / f.spanDuration);
    std::int64_t const s = std::max<std::int64_t>(0, std::int64_t(start));
    std::int64_t const e = std::min<std::int64_t>(s + f.fftSize, f.sampleCount);
    std::int32_t const zeros = std::int32_t(s + f.fftSize - std::max(e, s));
    fxx::Mutex::ScopedLock lock(FrequencyBufferMutex());
    // The bins unscaled: the window's levels read a few hundred of its thousands, and each read
    // one takes the transform's scaling here, the product that scaling all of them would give it.
    float scale = 0;
    float const* bins = transformWindow(f.fftSize, s < f.sampleCount ? f.samples + s : nullptr, zeros, false, &scale);
    if (!bins) return 0;
    std::int32_t const k0 = f.firstBin + std::max(first, 0);
    if (k0 >= endBin) return 0;
    std::int32_t const count = endBin - k0;
    float* const v = levels + (k0 - f.firstBin);
    for (std::int32_t i = 0; i < count; ++i) {
        double const re = bins[2 * (k0 + i)] * scale, im = bins[2 * (k0 + i) + 1] * scale;
        v[i] = float(re * re + im * im);
    }
    return count;
}

void AudioReactor::decibels(float* v, std::int32_t count) const {
    // The decibel level, or the floor (which gives 0) for a quiet bin: a power well below the
    // floor, 0.9 of it (0.46 dB under, far beyond the logarithm's rounding), is at the floor
    // without its logarithm.
    float const floor = format_.minDB;
    for (std::int32_t i = 0; i < count; ++i) {
        float const P = v[i];
        v[i] = double(P) < quiet_ ? floor : double(P) > 1e-9 ? 20.0f * std::log10(P) : floor;
    }
}

void AudioReactor::lowerDecibels(float* v, std::int32_t count) const {
    // What decibels gives, or less. A power's bits read as an integer over 2^23, less 127, are
    // e + m - 1 for P = m 2^e (1 <= m < 2), at most log2 P (the logarithm lies above its chord
    // over [1, 2]): at most 0.52 dB under the level. A thousandth of a decibel more covers the
    // rounding here and of the logarithm and the product there (a few 1e-5 dB). Powers that
    // decibels puts at the floor (quiet, tiny, not a number) are put there or lower: below a
    // bound a little above both of its limits.
    float const floor = format_.minDB;
    float const atFloor = float(std::max(quiet_, 1e-9) * 1.001);
    constexpr float kDecibelsPerOctave = 6.0205999f;  // 20 log10 2
    constexpr float kMargin = 1e-3f;
    auto one = [&](float P) {
        std::int32_t bits;
        std::memcpy(&bits, &P, sizeof bits);
        float const D = (float(bits) * 0x1p-23f - 127.0f) * kDecibelsPerOctave - kMargin;
        return P >= atFloor ? D : std::min(D, floor);
    };
    std::int32_t i = 0;
#if defined(__SSE2__)
    __m128 const scale = _mm_set1_ps(0x1p-23f), bias = _mm_set1_ps(127.0f), perOctave = _mm_set1_ps(kDecibelsPerOctave),
                 margin = _mm_set1_ps(kMargin), floors = _mm_set1_ps(floor), limit = _mm_set1_ps(atFloor);
    for (; i + 4 <= count; i += 4) {
        __m128 const P = _mm_loadu_ps(v + i);
        __m128 const octaves = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(P)), scale), bias);
        __m128 const D = _mm_sub_ps(_mm_mul_ps(octaves, perOctave), margin);
        __m128 const loud = _mm_cmpge_ps(P, limit);  // false for not a number
        _mm_storeu_ps(v + i, _mm_or_ps(_mm_and_ps(loud, D), _mm_andnot_ps(loud, _mm_min_ps(D, floors))));
    }
#endif
    for (; i < count; ++i) v[i] = one(v[i]);
}

void AudioReactor::bandLevels(float* v, std::int32_t k0, std::int32_t endBin) const {
    // The values in GetScaleFromArrayIndex's bands. Each bin has the operations, in the order,
    // of one bin alone.
    AudioDataFormat const& f = format_;
    float const floor = f.minDB;
    std::int32_t const n = f.endBin - f.firstBin;
    std::int32_t const bounds[5] = {0, n / 12 + 1, n / 4 + 1, n / 2 + 1, n};
    float const gains[4] = {f.bandScale[kSubBass], f.bandScale[kBass], f.bandScale[kMid], f.bandScale[kTreble]};
    float const span = -f.minDB;
    for (int band = 0; band < 4; ++band) {
        std::int32_t const b0 = std::max(bounds[band], k0 - f.firstBin) - (k0 - f.firstBin);
        std::int32_t const b1 = std::min(band == 3 ? n : bounds[band + 1], endBin - f.firstBin) - (k0 - f.firstBin);
        float const gain = gains[band];
        std::int32_t i = b0;
#if defined(__SSE__)
        // Four at a time, each lane the operations of the one-bin loop below (D > floor ? level
        // : 0, at most 1).
        __m128 const floors = _mm_set1_ps(floor), spans = _mm_set1_ps(span), half = _mm_set1_ps(0.5f),
                     gainv = _mm_set1_ps(gain), one = _mm_set1_ps(1.0f);
        for (; i + 4 <= b1; i += 4) {
            __m128 const D = _mm_loadu_ps(v + i);
            __m128 const level = _mm_mul_ps(_mm_mul_ps(_mm_div_ps(_mm_sub_ps(D, floors), spans), half), gainv);
            _mm_storeu_ps(v + i, _mm_min_ps(one, _mm_and_ps(level, _mm_cmpgt_ps(D, floors))));
        }
#endif
        for (; i < b1; ++i) {
            float const D = v[i];
            float const level = D > floor ? ((D - floor) / span) * 0.5f * gain : 0.0f;
            v[i] = std::min(level, 1.0f);
        }
    }
}

void AudioReactor::windowLevels(std::int32_t L, std::int32_t first, std::int32_t end, float* levels) const {
    // Three passes over the bins: the powers, the levels in decibels, the values in the bands.
    std::int32_t const count = windowPowers(L, first, end, levels);
    if (count <= 0) return;
    AudioDataFormat const& f = format_;
    std::int32_t const k0 = f.firstBin + std::max(first, 0);
    float* const v = levels + (k0 - f.firstBin);
    decibels(v, count);
    bandLevels(v, k0, k0 + count);
}

std::int32_t const* AudioReactor::axis() const {
    if (!axis_) axis_ = axisSlots(format_.endBin - format_.firstBin, std::max(format_.outputCount, 0));
    return axis_->data();
}

AudioReactor::Reads AudioReactor::samplerReads() const {
    AudioDataFormat const& f = format_;
    std::int32_t const m = std::max(f.outputCount, 0), n = f.endBin - f.firstBin;
    Reads r{0, 0, 0, 0, 0, 0};
    bool any = false;
    for (RangeParams const& range : f.ranges) {
        std::int32_t const a = std::max(range.firstIndex, 0), e = std::min(range.endIndex, m);
        // samplerValue answers 0 without reading a value for any other box.
        if (range.mode < 0 || range.mode > 2 || !(range.range > kEps) || a >= e) continue;
        r.outLo = any ? std::min(r.outLo, a) : a;
        r.outHi = any ? std::max(r.outHi, e) : e;
        any = true;
    }
    if (!any) return r;
    std::int32_t const reach = smoothingReach(m, f.smoothing);
    r.axisLo = std::max(r.outLo - reach, 0);
    r.axisHi = std::int32_t(std::min<std::int64_t>(std::int64_t(r.outHi) + reach, m));
    r.binLo = n, r.binHi = 0;
    std::int32_t const* const slots = axis();
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t const t = slots[i];
        if (t >= r.axisHi) break;
        if (t >= r.axisLo) r.binLo = std::min(r.binLo, i), r.binHi = i + 1;
    }
    return r;
}

void AudioReactor::spectrum(std::int32_t L, Reads const& r, float* processed) {
    AudioDataFormat const& f = format_;
    std::int32_t const n = f.endBin - f.firstBin, m = std::max(f.outputCount, 0);
    levels_.assign(std::size_t(n), 0.0f);
    if (r.binLo < r.binHi) windowLevels(L, r.binLo, r.binHi, levels_.data());
    logscaleSlots(levels_.data(), n, axis(), processed, r.axisLo, r.axisHi);
    SmoothOutRange(processed, m, f.smoothing, r.outLo, r.outHi);
}

bool AudioReactor::boundsDecide() const {
    // A level grows with its power only over a floor below 0 dB and gains of no sign change;
    // full reaction is above a box's threshold only for a positive scale.
    if (!(format_.minDB < 0) || !(format_.outputScale > 0)) return false;
    for (float const gain : format_.bandScale)
        if (!(gain >= 0) || !std::isfinite(gain)) return false;
    for (RangeParams const& r : format_.ranges) {
        std::int32_t const a = std::max(r.firstIndex, 0), e = std::min(r.endIndex, format_.outputCount);
        // The largest value of a box is wanted to the bit.
        if (r.mode == 1 && r.range > kEps && a < e) return false;
    }
    return true;
}

bool AudioReactor::decidedBy(RangeParams const& r, float const* lower) const {
    std::int32_t const f = std::max(r.firstIndex, 0), e = std::min(r.endIndex, format_.outputCount);
    float const t = r.threshold, R = r.range, S = format_.outputScale;
    switch (r.mode) {
    case 0:
        if (!(float(e - f) > kEps) || !(R > kEps)) return true;
        // Each value at full reaction: the values above the bounds are too.
        for (std::int32_t k = f; k < e; ++k)
            if (!((lower[k] - t) / R >= 1.0f / S)) return false;
        return true;
    case 1: return !(R > kEps) || f >= e;
    case 2:
        if (!(R > kEps) || f >= e) return true;
        for (std::int32_t k = f; k < e; ++k)
            if (lower[k] > t) return true;
        return false;
    default: return true;
    }
}

AudioReactor::WindowValues AudioReactor::lookBackValues(std::int32_t L, Reads const& r) {
    AudioDataFormat const& f = format_;
    std::int32_t const n = f.endBin - f.firstBin, m = std::max(f.outputCount, 0);
    processed_.resize(std::size_t(m));
    if (!(r.binLo < r.binHi) || !boundsDecide()) {
        spectrum(L, r, processed_.data());
        return windowValues(L, processed_.data());
    }
    levels_.assign(std::size_t(n), 0.0f);
    std::int32_t const count = windowPowers(L, r.binLo, r.binHi, levels_.data());
    std::int32_t const k0 = f.firstBin + r.binLo;
    float* const v = levels_.data() + r.binLo;
    auto processedOf = [&] {
        if (count > 0) bandLevels(v, k0, k0 + count);
        logscaleSlots(levels_.data(), n, axis(), processed_.data(), r.axisLo, r.axisHi);
        SmoothOutRange(processed_.data(), m, f.smoothing, r.outLo, r.outHi);
    };
    // First on levels at or below the bins' own, found without their logarithms: every step on
    // the way to a box's values (band gains, means, the smoothing's weighted means) gives no less
    // for no less, to the bit, so a box whose values are all at full reaction (or, for a toggle,
    // one above its threshold) there has the value the levels themselves give it. The other
    // windows take the levels.
    if (count > 0) {
        powers_.assign(v, v + count);
        lowerDecibels(v, count);
    }
    processedOf();
    bool decided = true;
    for (RangeParams const& range : f.ranges) decided = decided && decidedBy(range, processed_.data());
    if (!decided && count > 0) {
        std::copy(powers_.begin(), powers_.end(), v);
        decibels(v, count);
        processedOf();
    }
    return windowValues(L, processed_.data());
}

AudioReactor::WindowValues AudioReactor::windowValues(std::int32_t L, float const* processed) const {
    WindowValues w{L, {0, 0, 0}};
    for (int s = 0; s < 3; ++s) w.value[s] = samplerValue(format_.ranges[s], processed);
    return w;
}

namespace {
// Look-back indices the caches find by position; beyond, by a walk through them.
constexpr std::int32_t kIndexedLookBacks = 1 << 14;
constexpr std::int32_t kIndexedCombinations = 16;
}  // namespace

void AudioReactor::keepSample(CachedValue const& c) {
    sampleCache_.push_back(c);
    if (c.lookBack >= kIndexedLookBacks || c.useSampler < 0 || c.useSampler >= kIndexedCombinations) return;
    std::size_t const key = std::size_t(c.lookBack) * kIndexedCombinations + std::size_t(c.useSampler);
    if (sampleAt_.size() <= key) sampleAt_.resize(key + kIndexedCombinations, 0);
    // The first value kept for the pair is the one found, as a walk from the front finds it.
    if (sampleAt_[key] == 0) sampleAt_[key] = std::int32_t(sampleCache_.size());
}

void AudioReactor::keepWindow(WindowValues const& w) {
    windowCache_.push_back(w);
    if (w.lookBack >= kIndexedLookBacks) return;
    if (windowAt_.size() <= std::size_t(w.lookBack)) windowAt_.resize(std::size_t(w.lookBack) + 64, 0);
    windowAt_[std::size_t(w.lookBack)] = std::int32_t(windowCache_.size());  // the last kept
}

AudioReactor::CachedValue const* AudioReactor::keptSample(std::int32_t L, std::int32_t u) const {
    if (L < kIndexedLookBacks && u >= 0 && u < kIndexedCombinations) {
        std::size_t const key = std::size_t(L) * kIndexedCombinations + std::size_t(u);
        std::int32_t const at = key < sampleAt_.size() ? sampleAt_[key] : 0;
        return at ? &sampleCache_[std::size_t(at - 1)] : nullptr;
    }
    for (CachedValue const& c : sampleCache_)
        if (c.lookBack == L && c.useSampler == u) return &c;
    return nullptr;
}

AudioReactor::WindowValues const* AudioReactor::keptWindow(std::int32_t L) const {
    if (L < kIndexedLookBacks) {
        std::int32_t const at = std::size_t(L) < windowAt_.size() ? windowAt_[std::size_t(L)] : 0;
        return at ? &windowCache_[std::size_t(at - 1)] : nullptr;
    }
    WindowValues const* w = nullptr;
    for (WindowValues const& c : windowCache_)
        if (c.lookBack == L) w = &c;
    return w;
}

float AudioReactor::CreateFrequencyGraphData(float* out, std::int32_t count, std::int32_t index, std::int32_t u) {
    AudioDataFormat const& f = format_;
    if (f.endBin <= f.firstBin) return -1;
    std::int32_t const L = std::max(0, index);
    std::int32_t const m = std::max(f.outputCount, 0);
    std::vector<float> processed(std::size_t(m), 0.0f);
    spectrum(L, Reads{0, m, 0, m, 0, f.endBin - f.firstBin}, processed.data());
    if (out && count > 0) std::copy_n(processed.begin(), std::min<std::size_t>(std::size_t(count), processed.size()), out);
    // Every sampler's value is kept for the window: another combination asks for the same ones.
    WindowValues const w = windowValues(L, processed.data());
    keepWindow(w);
    float const value = combine(u, w.value[0], w.value[1], w.value[2]);
    keepSample(CachedValue{value, L, u});
    return value;
}

float AudioReactor::SampleValue(std::int32_t u, std::int32_t index) {
    std::int32_t const L = std::max(0, index);
    if (sampleCache_.size() > 5000) {
        sampleCache_.clear();
        windowCache_.clear();
        sampleAt_.clear();
        windowAt_.clear();
    } else if (CachedValue const* c = keptSample(L, u)) {
        return c->value;
    }
    if (format_.sampleCount < 2 || !format_.samples || format_.spanDuration < 1e-9f) return 1.0f / format_.outputScale;
    if (format_.endBin <= format_.firstBin) return 0;
    // A window already transformed for another combination gives its samplers' values; a new one
    // takes only what the samplers read (their boxes' values, the smoothing's inputs around them
    // and the bins that feed those), each value with the bits the whole spectrum gives it.
    WindowValues const* w = keptWindow(L);
    if (!w) {
        if (!reads_) reads_ = samplerReads();
        keepWindow(lookBackValues(L, *reads_));
        w = &windowCache_.back();
    }
    float const value = combine(u, w->value[0], w->value[1], w->value[2]);
    keepSample(CachedValue{value, L, u});
    return std::max(0.0f, value);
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
