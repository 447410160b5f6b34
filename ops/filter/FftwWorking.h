#pragma once
// The working helpers of the CPU convolutions of "fft" (ops/filter/fft.cpp), which only it
// includes: FFTW buffers kept from one convolution to the next, the band of spectrum columns the
// cached passes transform at once and their plans, and the passes over one band.
#include <fftw3.h>
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "core/Mutex.h"
#include "core/Parallel.h"
#include "imaging/FFTW.h"

namespace fxx::op_fft {

// Working memory the CPU threads may hold at once; fewer threads work on very large tiles.
constexpr std::uint64_t kWorkingBytes = std::uint64_t(768) << 20;

// The CPU convolutions' FFTW buffers, kept from one convolution to the next: memory fresh from the
// system is cleared page by page on first touch, which cost a 4K frame under a large star more
// processor time than its transforms. Idle buffers are kept up to the working-memory cap (a
// convolution takes buffers of two sizes, its tiles' and its kernel's bands'); a request of
// another size frees the oldest idle ones first where they would pass it, so a process holds at
// most the cap idle.
class WorkingMemory {
public:
    static WorkingMemory& get() {
        static WorkingMemory* const pool = new WorkingMemory;  // outlives every static destructor
        return *pool;
    }

    // A buffer of `bytes`, FFTW-aligned, its content undefined; throws std::bad_alloc.
    void* take(FFTW const& fftw, std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto i = idle_.begin(); i != idle_.end(); ++i)
                if (i->second == bytes) {
                    void* const p = i->first;
                    idle_.erase(i);
                    idleBytes_ -= bytes;
                    return p;
                }
            // Another size: the oldest idle buffers go while they and this one would pass the cap.
            while (!idle_.empty() && idleBytes_ + bytes > kWorkingBytes) {
                fftw.free(idle_.front().first);
                idleBytes_ -= idle_.front().second;
                idle_.erase(idle_.begin());
            }
        }
        void* const p = fftw.malloc(bytes);
        if (!p) throw std::bad_alloc();
        preferLargePages(p, bytes);
        return p;
    }

    void give(FFTW const& fftw, void* p, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.emplace_back(p, bytes);
        idleBytes_ += bytes;
        while (idleBytes_ > kWorkingBytes && !idle_.empty()) {
            fftw.free(idle_.front().first);
            idleBytes_ -= idle_.front().second;
            idle_.erase(idle_.begin());
        }
    }

private:
    // The column passes step through a buffer a row (up to tens of kilobytes) at a time: on pages
    // of 4 KB nearly every step misses the address cache. Asked for the whole 2 MB pages inside
    // the buffer; a system that has none keeps the small ones.
    static void preferLargePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
        constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
        std::uintptr_t const b = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
        std::uintptr_t const e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
        if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
        (void)p, (void)bytes;
#endif
    }

    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> idle_;  // oldest first
    std::size_t idleBytes_ = 0;
};

// One buffer of the working memory, given back when it goes.
template <class T>
struct Working {
    Working(FFTW const& fftw, std::size_t count) : fftw(fftw), bytes(sizeof(T) * count) {
        data = static_cast<T*>(WorkingMemory::get().take(fftw, bytes));
    }
    ~Working() { WorkingMemory::get().give(fftw, data, bytes); }
    Working(Working const&) = delete;
    Working& operator=(Working const&) = delete;

    FFTW const& fftw;
    std::size_t bytes;
    T* data = nullptr;
};

// One in-place transform's buffer: h rows of w / 2 + 1 complex values, the w real samples of a
// row at its start (FFTW's padded in-place layout), which halves the memory a worker holds. With
// `aligned` each row is padded to a whole number of 64-byte lines, so that every row has the
// alignment of the first and FFTW's row plans run its vector code on them: unaligned, its real
// transforms of rows of 4800 went through a buffer of their own and took half as long again
// forward (38 against 24 ms for 2160 rows, one core) and twice as long back (61 against 30).
struct FftwBuffer {
    static std::size_t strideOf(int w, bool aligned) {
        std::size_t const half = std::size_t(w) / 2 + 1;
        return aligned ? (half + 7) / 8 * 8 : half;
    }
    FftwBuffer(FFTW const& fftw, int w, int h, bool aligned = false)
        : rowComplex(strideOf(w, aligned)), buffer(fftw, std::size_t(h) * rowComplex), rowFloats(2 * rowComplex) {}

    float* real() const { return buffer.data[0]; }
    fftwf_complex* spectrum() const { return buffer.data; }
    float* row(int v) const { return real() + std::size_t(v) * rowFloats; }

    std::size_t rowComplex;  // the complex values a row takes, padding included
    Working<fftwf_complex> buffer;
    std::size_t rowFloats;
};

// The columns of the half spectrum a convolution transforms at once: sixteen complex values (two
// cache lines, which the processor fetches as a pair) of each of h rows stay in cache from the
// forward transform to the inverse. Eight, one line a row, left the column passes of a 4K
// frame's one tile waiting on memory (64 to 118 ms against 45 to 73 with sixteen, loaded).
constexpr int kBand = 16;
// Tiles whose transform takes more than this go through the passes that keep their data in cache;
// FFTW's 2-D plans are quicker on smaller ones (a 4K frame's tiles of 1890 x 1944, 15 MB, under
// a star of radius 432; the passes on its 3456 x 3675, 51 MB, under one of radius 756).
constexpr std::uint64_t kBandedBytes = std::uint64_t(32) << 20;

// A band of the half spectrum copied out of a tile: its kBand columns of h complex values, one
// column after another, which FFTW transforms as contiguous arrays (over columns interleaved a
// row at a time it spent a third of its time copying them into buffers of its own and back:
// 10.6 against 6.1 ns a sample on columns of 3024, one core).
// Taken from the working memory as the tiles' buffers are (a band and its spare at 4K under the
// Multi-Star Dissolve's star take a megabyte, which fresh from the system would be cleared page
// by page each render). Its transforms run out of place, into a second band and back: FFTW's
// in-place plans for such bands copied each into a buffer of its own and back (columns of 3072
// at 1.62 ns a sample in place against 1.41 out of place, one core).
struct Band {
    Band(FFTW const& fftw, int h) : spare_(std::size_t(h) * kBand), buffer_(fftw, spare_ * 2) {}
    fftwf_complex* data() const { return buffer_.data; }
    fftwf_complex* spare() const { return buffer_.data + spare_; }

    std::size_t spare_;
    Working<fftwf_complex> buffer_;
};

// The one-dimensional plans of a w x h convolution, made on the kernel's buffers and run on every
// worker's (FFTW's new-array calls; rows start at any alignment, bands at the buffer's): a row's
// real transform and its inverse, in place, and the column transforms of a band of kBand columns
// and of the last, narrower one.
struct ConvolutionPlans {
    ConvolutionPlans(FftwBuffer const& k, Band const& band, int w, int h) : planned(k.buffer.fftw, k.rowFloats) {
        int const half = w / 2 + 1, rest = half % kBand == 0 ? kBand : half % kBand;
        // Every row has the first's alignment only where the buffers are aligned ones.
        unsigned const rowFlags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT | (k.rowComplex % 8 == 0 ? 0u : unsigned(FFTW_UNALIGNED));
        fftwf_complex* const b = band.data();
        fftwf_complex* const t = band.spare();
        {
            Mutex::ScopedLock lock(FFTW::plannerMutex());
            rowForward = fftwf_plan_dft_r2c_1d(w, k.real(), k.spectrum(), rowFlags);
            rowInverse = fftwf_plan_dft_c2r_1d(w, k.spectrum(), k.real(), rowFlags);
            rowInverseOut = fftwf_plan_dft_c2r_1d(w, k.spectrum(), planned.data, rowFlags);
            // Forward from the band into its spare, back from the spare into the band.
            auto const columns = [&](int n, int sign) {
                fftwf_complex* const from = sign == FFTW_FORWARD ? b : t;
                fftwf_complex* const to = sign == FFTW_FORWARD ? t : b;
                return fftwf_plan_many_dft(1, &h, n, from, nullptr, 1, h, to, nullptr, 1, h, sign,
                                           FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            };
            bandForward = columns(std::min(kBand, half), FFTW_FORWARD);
            bandInverse = columns(std::min(kBand, half), FFTW_BACKWARD);
            restForward = columns(rest, FFTW_FORWARD);
            restInverse = columns(rest, FFTW_BACKWARD);
        }
        for (fftwf_plan p : {rowForward, rowInverse, rowInverseOut, bandForward, bandInverse, restForward, restInverse})
            if (!p) {
                destroy();
                throw MessageException("fft: FFTW made no plan for " + std::to_string(w) + " x " + std::to_string(h));
            }
    }
    ~ConvolutionPlans() { destroy(); }
    ConvolutionPlans(ConvolutionPlans const&) = delete;
    ConvolutionPlans& operator=(ConvolutionPlans const&) = delete;

    void destroy() {
        Mutex::ScopedLock lock(FFTW::plannerMutex());
        for (fftwf_plan* p : {&rowForward, &rowInverse, &rowInverseOut, &bandForward, &bandInverse, &restForward, &restInverse}) {
            if (*p) fftwf_destroy_plan(*p);
            *p = nullptr;
        }
    }

    // A row of real samples, FFTW-aligned, on which rowInverseOut is made.
    Working<float> planned;
    fftwf_plan rowForward = nullptr, rowInverse = nullptr;
    // A row's inverse out of place, into a row of w floats aligned as the buffers' rows: FFTW's
    // in-place inverse of rows of 4800 took 31 ms for 2160 rows against 25 out of place (one core).
    fftwf_plan rowInverseOut = nullptr;
    fftwf_plan bandForward = nullptr, bandInverse = nullptr, restForward = nullptr, restInverse = nullptr;
};

// s = q s, element by element (q interleaved real and imaginary floats).
inline void multiplySpectrum(float const* q, fftwf_complex* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        float const ar = q[2 * i], ai = q[2 * i + 1];
        float const br = s[i][0], bi = s[i][1];
        s[i][0] = ar * br - ai * bi;
        s[i][1] = ar * bi + ai * br;
    }
}

// The kernel's spectrum laid out as the column passes read it, band after band of kBand columns
// (columns past the last one 0).
inline void layOutBands(FftwBuffer const& kernelBuffer, fftwf_complex* bandsOut, int w, int h) {
    int const half = w / 2 + 1, bands = (half + kBand - 1) / kBand;
    Parallel::forEachTask(bands, [&](int j) {
        fftwf_complex* const into = bandsOut + std::size_t(j) * std::size_t(h) * kBand;
        int const c0 = j * kBand, n = std::min(kBand, half - c0);
        std::fill_n(&into[0][0], std::size_t(h) * kBand * 2, 0.0f);
        for (int v = 0; v < h; ++v) {
            fftwf_complex const* const from = kernelBuffer.spectrum() + std::size_t(v) * kernelBuffer.rowComplex + std::size_t(c0);
            for (int c = 0; c < n; ++c) {
                into[std::size_t(c) * std::size_t(h) + std::size_t(v)][0] = from[c][0];
                into[std::size_t(c) * std::size_t(h) + std::size_t(v)][1] = from[c][1];
            }
        }
    });
}

// The rows of a band's passes: row v of the transform is read from row clamp(v, first, last) of
// the spectrum (rows beyond repeat those edge rows, whose spectra are then never copied), and
// only rows [keep0, keep1), those the caller turns back to samples, are written back.
struct BandRows {
    int first, last, keep0, keep1;
};

// The band passes' copies and product eight rows or four values at a time where the processor
// has AVX2; the values are those of the scalar loops, bit for bit.
inline bool bandLanesOn() {
    static bool const on = __builtin_cpu_supports("avx2");
    return on;
}

// Rows ahead of the one copied whose values are fetched early: each row's band lies a row of the
// spectrum (tens of kilobytes, another page) from the last, where the processor's own prefetch
// does not follow, and the copy in waited on memory for most of its time (a quarter of
// Multi-Star's processor time at 4K).
constexpr int kAhead = 12;

// Four complex values of each of four rows (a, b, c, d) as four columns of four rows: one
// transposition of 4 x 4 pairs of floats.
__attribute__((target("avx2"))) inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    __m256d const t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    __m256d const t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Rows [v0, v0 + 4) of a full band (kBand columns) into the band's columns `s`, row v read from
// `from[v - v0]`.
__attribute__((target("avx2"))) inline void bandIn4(double const* const (&from)[4], double* s, std::size_t hs, int v0) {
    for (int c = 0; c < kBand; c += 4) {
        __m256d a = _mm256_loadu_pd(from[0] + c), b = _mm256_loadu_pd(from[1] + c);
        __m256d d2 = _mm256_loadu_pd(from[2] + c), d3 = _mm256_loadu_pd(from[3] + c);
        transpose4(a, b, d2, d3);
        double* const to = s + std::size_t(c) * hs + std::size_t(v0);
        _mm256_storeu_pd(to, a);
        _mm256_storeu_pd(to + hs, b);
        _mm256_storeu_pd(to + 2 * hs, d2);
        _mm256_storeu_pd(to + 3 * hs, d3);
    }
}

// Rows [v0, v0 + 4) of a full band's columns `s` back into the rows `to[v - v0]`.
__attribute__((target("avx2"))) inline void bandOut4(double const* s, double* const (&to)[4], std::size_t hs, int v0) {
    for (int c = 0; c < kBand; c += 4) {
        double const* const from = s + std::size_t(c) * hs + std::size_t(v0);
        __m256d a = _mm256_loadu_pd(from), b = _mm256_loadu_pd(from + hs);
        __m256d d2 = _mm256_loadu_pd(from + 2 * hs), d3 = _mm256_loadu_pd(from + 3 * hs);
        transpose4(a, b, d2, d3);
        _mm256_storeu_pd(to[0] + c, a);
        _mm256_storeu_pd(to[1] + c, b);
        _mm256_storeu_pd(to[2] + c, d2);
        _mm256_storeu_pd(to[3] + c, d3);
    }
}

// s = q s over n complex values, four at a time (the scalar loop's products and sums, unfused).
__attribute__((target("avx2"))) inline std::size_t multiplyQuads(float const* q, fftwf_complex* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256 const a = _mm256_loadu_ps(q + 2 * i), b = _mm256_loadu_ps(&s[i][0]);
        __m256 const re = _mm256_moveldup_ps(a), im = _mm256_movehdup_ps(a);
        __m256 const swapped = _mm256_permute_ps(b, 0xB1);
        _mm256_storeu_ps(&s[i][0], _mm256_addsub_ps(_mm256_mul_ps(re, b), _mm256_mul_ps(im, swapped)));
    }
    return i;
}

// Band j of the half spectrum `spectrum` (h rows of `half` values, `stride` apart) through its column
// transforms: copied out into `s`, transformed into `t`, multiplied by the kernel's band there,
// transformed back into `s` and copied in.
inline void convolveBand(ConvolutionPlans const& plans, fftwf_complex* spectrum, fftwf_complex const* kernelBands,
                  fftwf_complex* s, fftwf_complex* t, int j, int half, std::size_t stride, int h, BandRows const& rows) {
    int const c0 = j * kBand, n = std::min(kBand, half - c0);
    std::size_t const hs = std::size_t(h);
    bool const lanes = n == kBand && bandLanesOn();
    auto const rowOf = [&](int v) { return &spectrum[std::size_t(std::clamp(v, rows.first, rows.last)) * stride + std::size_t(c0)][0]; };
    int v = 0;
    if (lanes)
        for (; v + 4 <= h; v += 4) {
            for (int i = 0; i < 4; ++i) {
                char const* const ahead = reinterpret_cast<char const*>(rowOf(v + i + kAhead));
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
            }
            double const* const from[4] = {reinterpret_cast<double const*>(rowOf(v)), reinterpret_cast<double const*>(rowOf(v + 1)),
                                           reinterpret_cast<double const*>(rowOf(v + 2)), reinterpret_cast<double const*>(rowOf(v + 3))};
            bandIn4(from, reinterpret_cast<double*>(s), hs, v);
        }
    for (; v < h; ++v) {
        float const* const from = rowOf(v);
        for (int c = 0; c < n; ++c) {
            s[std::size_t(c) * hs + std::size_t(v)][0] = from[2 * c];
            s[std::size_t(c) * hs + std::size_t(v)][1] = from[2 * c + 1];
        }
    }
    fftwf_execute_dft(n == kBand ? plans.bandForward : plans.restForward, s, t);
    fftwf_complex const* const q = kernelBands + std::size_t(j) * hs * kBand;
    std::size_t const done = bandLanesOn() ? multiplyQuads(&q[0][0], t, hs * std::size_t(n)) : 0;
    multiplySpectrum(&q[done][0], t + done, hs * std::size_t(n) - done);
    fftwf_execute_dft(n == kBand ? plans.bandInverse : plans.restInverse, t, s);
    auto const rowAt = [&](int r) { return &spectrum[std::size_t(r) * stride + std::size_t(c0)][0]; };
    v = rows.keep0;
    if (lanes)
        for (; v + 4 <= rows.keep1; v += 4) {
            for (int i = 0; i < 4 && v + i + kAhead < rows.keep1; ++i) {
                char* const ahead = reinterpret_cast<char*>(rowAt(v + i + kAhead));
                __builtin_prefetch(ahead, 1);
                __builtin_prefetch(ahead + 64, 1);
            }
            double* const to[4] = {reinterpret_cast<double*>(rowAt(v)), reinterpret_cast<double*>(rowAt(v + 1)),
                                   reinterpret_cast<double*>(rowAt(v + 2)), reinterpret_cast<double*>(rowAt(v + 3))};
            bandOut4(reinterpret_cast<double const*>(s), to, hs, v);
        }
    for (; v < rows.keep1; ++v) {
        float* const to = rowAt(v);
        for (int c = 0; c < n; ++c) {
            to[2 * c] = s[std::size_t(c) * hs + std::size_t(v)][0];
            to[2 * c + 1] = s[std::size_t(c) * hs + std::size_t(v)][1];
        }
    }
}

}  // namespace fxx::op_fft
