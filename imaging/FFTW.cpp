/*
 * Binds the table of FFTW entry points and runs a 2-D real-to-complex transform pair on it.
 * FFTW::init fills the table once, with plan making and destroying wrapped in one process-wide
 * lock, and FFTWUtil takes its memory, plans and transforms from that table. Initialize makes the
 * buffers, the first Forward or Inverse makes the plan it needs, and later calls reuse it until
 * Deallocate. While the table is unbound Initialize records the size but makes no buffers, so the
 * transforms return without work.
 */
#include "imaging/FFTW.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/Exception.h"

namespace fxx {

namespace {

// Binding is rare: one recursive lock for it, made at load time.
Mutex& bindMutex() {
    static Mutex mutex;
    return mutex;
}

fftwf_plan lockedPlanR2C(int n0, int n1, float* in, fftwf_complex* out, unsigned flags) {
    Mutex::ScopedLock lock(FFTW::plannerMutex());
    return fftwf_plan_dft_r2c_2d(n0, n1, in, out, flags);
}
fftwf_plan lockedPlanC2R(int n0, int n1, fftwf_complex* in, float* out, unsigned flags) {
    Mutex::ScopedLock lock(FFTW::plannerMutex());
    return fftwf_plan_dft_c2r_2d(n0, n1, in, out, flags);
}
void lockedDestroy(fftwf_plan plan) {
    Mutex::ScopedLock lock(FFTW::plannerMutex());
    fftwf_destroy_plan(plan);
}

}  // namespace

FFTW& FFTW::get() {
    static FFTW table;
    return table;
}

Mutex& FFTW::plannerMutex() {
    static Mutex mutex;
    return mutex;
}

void FFTW::init(ResourceManager const*) {
    if (bound.load(std::memory_order_acquire)) return;
    Mutex::ScopedLock lock(bindMutex());
    // A thread that waited for the lock finds the table already filled by the one before it and
    // must not write the entries again, since others may be reading them by then.
    if (bound.load(std::memory_order_relaxed)) return;
    // Making and destroying plans goes through the locking wrappers. The execute entries bind
    // straight to FFTW, which lets several threads execute plans at once.
    plan_dft_r2c_2d = lockedPlanR2C;
    plan_dft_c2r_2d = lockedPlanC2R;
    destroy_plan = lockedDestroy;
    execute = fftwf_execute;
    free = fftwf_free;
    malloc = fftwf_malloc;
    execute_dft_r2c = fftwf_execute_dft_r2c;
    execute_dft_c2r = fftwf_execute_dft_c2r;
    // Stored last, with release order: a thread whose isBound reads true also sees the pointers
    // written above.
    bound.store(true, std::memory_order_release);
}

}  // namespace fxx

using fxx::FFTW;

// Buffers and plans only exist while the table is bound, so Deallocate frees them all.
FFTWUtil::~FFTWUtil() { Deallocate(); }

void FFTWUtil::Initialize(int width, int height, int widthPadding, int heightPadding) {
    int const w = int((long long)width + widthPadding), h = int((long long)height + heightPadding);
    // The same total size keeps everything, unless the buffers are gone (after Deallocate, or
    // sized while the table was unbound): then they are made again.
    if (w == width_ && h == height_ && (space_ || !FFTW::get().isBound() || w <= 0 || h <= 0)) return;
    width_ = w;
    height_ = h;
    Deallocate();
    widthPadding_ = widthPadding;
    heightPadding_ = heightPadding;
    FFTW const& fftw = FFTW::get();
    if (!fftw.isBound() || w <= 0 || h <= 0) return;
    std::size_t const samples = std::size_t(w) * std::size_t(h);
    // A real transform's spectrum is symmetric, so FFTW stores w / 2 + 1 values per row: 5 for a
    // width of 8, 3 for a width of 5.
    std::size_t const values = std::size_t(w / 2 + 1) * std::size_t(h);
    space_ = static_cast<float*>(fftw.malloc(samples * sizeof(float)));
    freq_ = static_cast<fftwf_complex*>(fftw.malloc(values * sizeof(fftwf_complex)));
    if (!space_ || !freq_) {
        Deallocate();
        width_ = height_ = -1;
        throw std::bad_alloc();
    }
    spaceWidth_ = w;
    spaceHeight_ = h;
    freqWidth_ = w / 2 + 1;
    freqHeight_ = h;
}

// Four floats (two complex values) per step; FFTW's buffers are 16-byte aligned.
float FFTWUtil::ForwardScale() const { return 1.0f / std::sqrt(float((long long)height_ * width_)); }

void FFTWUtil::scale(float* data, long long count) const {
    float const s = ForwardScale();
    __m128 const f = _mm_set1_ps(s);
    long long i = 0;
    // The aligned loads need data to start on a 16-byte boundary. For 5 x 3 samples, count is 15:
    // no step of sixteen, three of four, then three single values.
    for (; i + 16 <= count; i += 16) {
        _mm_store_ps(data + i, _mm_mul_ps(_mm_load_ps(data + i), f));
        _mm_store_ps(data + i + 4, _mm_mul_ps(_mm_load_ps(data + i + 4), f));
        _mm_store_ps(data + i + 8, _mm_mul_ps(_mm_load_ps(data + i + 8), f));
        _mm_store_ps(data + i + 12, _mm_mul_ps(_mm_load_ps(data + i + 12), f));
    }
    for (; i + 4 <= count; i += 4) _mm_store_ps(data + i, _mm_mul_ps(_mm_load_ps(data + i), f));
    for (; i < count; ++i) data[i] *= s;
}

void FFTWUtil::Forward() {
    if (!space_ || !freq_) return;
    ForwardUnscaled();
    scale(reinterpret_cast<float*>(freq_), 2LL * freqWidth_ * freqHeight_);
}

void FFTWUtil::ForwardUnscaled() {
    if (!space_ || !freq_) return;
    FFTW const& fftw = FFTW::get();
    if (!forwardMade_) {
        // FFTW takes the row count first. FFTW_ESTIMATE plans without touching the arrays, so
        // samples the caller has already put in the space buffer survive this first call.
        forward_ = fftw.plan_dft_r2c_2d(height_, width_, space_, freq_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!forward_) throw fxx::Exception("FFTWUtil: FFTW made no forward plan");
        forwardMade_ = true;
    }
    fftw.execute_dft_r2c(forward_, space_, freq_);
}

void FFTWUtil::Inverse() {
    if (!space_ || !freq_) return;
    FFTW const& fftw = FFTW::get();
    if (!inverseMade_) {
        inverse_ = fftw.plan_dft_c2r_2d(height_, width_, freq_, space_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!inverse_) throw fxx::Exception("FFTWUtil: FFTW made no inverse plan");
        inverseMade_ = true;
    }
    fftw.execute_dft_c2r(inverse_, freq_, space_);
    scale(space_, (long long)spaceWidth_ * spaceHeight_);
}

float FFTWUtil::GetFreqMaxMag(bool skipDC) const {
    if (height_ <= 0 || !freq_) return 0.0f;
    float best = 0.0f;
    for (int y = 0; y < freqHeight_; ++y)
        for (int x = 0; x < freqWidth_; ++x) {
            if (skipDC && x == 0 && y == 0) continue;
            fftwf_complex const& c = freq_[std::size_t(y) * freqWidth_ + x];
            // std::max keeps best when the new magnitude is NaN, because the comparison is then
            // false, so such values do not count. A value of (3, 4) counts as 5.
            best = std::max(best, std::hypot(c[0], c[1]));
        }
    return best;
}

void FFTWUtil::Deallocate() {
    FFTW const& fftw = FFTW::get();
    if (!fftw.isBound()) return;
    if (space_) fftw.free(space_);
    if (freq_) fftw.free(freq_);
    space_ = nullptr;
    freq_ = nullptr;
    spaceWidth_ = spaceHeight_ = freqWidth_ = freqHeight_ = 0;
    if (inverseMade_ && inverse_) fftw.destroy_plan(inverse_);
    if (forwardMade_ && forward_) fftw.destroy_plan(forward_);
    inverse_ = forward_ = nullptr;
    inverseMade_ = forwardMade_ = false;
}

void FFTWUtil::ForceReallocation() {
    Deallocate();
    width_ = height_ = -1;
}

void FFTWUtil::GetSpaceStats(float&, float&, float&) const {}
