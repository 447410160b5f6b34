#pragma once
// The CPU FFTs of the system run on single-precision FFTW. Two pieces stand between FFTW and its
// users:
//
// fxx::FFTW, the process-wide table of the FFTW entry points the system calls, bound once by
// init (FFTW is linked in, so binding always succeeds). FFTW's planner must never run on two
// threads at once, so the plan-making and plan-destroying entries of the table take the planner
// lock (FFTW::plannerMutex) around the FFTW call: whoever makes or destroys plans through the
// table, or under that lock, is serialised with every other user in the process.
//
// FFTWUtil, a reusable 2-D real-to-complex FFT with unitary scaling (both directions multiply by
// 1 / sqrt(W H), so Inverse after Forward gives the samples back) over buffers it owns. Used as a
// 1-D real FFT with height 1. Calling order: Initialize, fill SpaceBuf, Forward, read or change
// FreqBuf, optionally Inverse and read SpaceBuf. Buffers and plans are kept while the total size
// stays the same. Not safe for concurrent use: each user keeps its own and its own lock.
#include <fftw3.h>

#include <atomic>

#include "core/Mutex.h"

namespace fxx {

class ResourceManager;

class FFTW {
public:
    using PlanR2C2D = fftwf_plan (*)(int n0, int n1, float* in, fftwf_complex* out, unsigned flags);
    using PlanC2R2D = fftwf_plan (*)(int n0, int n1, fftwf_complex* in, float* out, unsigned flags);
    using DestroyPlan = void (*)(fftwf_plan plan);
    using Execute = void (*)(fftwf_plan const plan);
    using Free = void (*)(void* p);
    using Malloc = void* (*)(std::size_t n);
    using ExecuteR2C = void (*)(fftwf_plan const plan, float* in, fftwf_complex* out);
    using ExecuteC2R = void (*)(fftwf_plan const plan, fftwf_complex* in, float* out);

    // The process-wide table, unbound until init.
    static FFTW& get();
    // Binds the table once (any thread); the resource manager is not used.
    void init(ResourceManager const* resources);
    // Whether the real-to-complex plan entry is bound.
    bool isAvailable() const { return plan_dft_r2c_2d != nullptr; }
    bool isBound() const { return bound.load(std::memory_order_acquire); }

    // The lock under which every FFTW plan of the process is made and destroyed.
    static Mutex& plannerMutex();

    std::atomic<bool> bound{false};
    PlanR2C2D plan_dft_r2c_2d = nullptr;  // under the planner lock
    PlanC2R2D plan_dft_c2r_2d = nullptr;  // under the planner lock
    DestroyPlan destroy_plan = nullptr;   // under the planner lock
    Execute execute = nullptr;
    Free free = nullptr;
    Malloc malloc = nullptr;
    ExecuteR2C execute_dft_r2c = nullptr;
    ExecuteC2R execute_dft_c2r = nullptr;

private:
    FFTW() = default;
};

}  // namespace fxx

class FFTWUtil {
public:
    FFTWUtil() = default;
    ~FFTWUtil();
    FFTWUtil(FFTWUtil const&) = delete;
    FFTWUtil& operator=(FFTWUtil const&) = delete;

    // Sizes the helper for a (width + widthPadding) x (height + heightPadding) transform. The same
    // total size keeps buffers, plans and the stored paddings (buffers freed by Deallocate are
    // made again); another size frees them and
    // allocates new buffers (plans are made by the first Forward and Inverse). Allocates nothing
    // while the FFTW table is unbound or for a size without area; an allocation failure throws
    // std::bad_alloc.
    void Initialize(int width, int height, int widthPadding, int heightPadding);
    // Real to complex, space buffer into frequency buffer, scaled by 1 / sqrt(W H); the space
    // buffer's content is undefined afterwards. Nothing happens while the helper holds no buffers;
    // a plan FFTW cannot make throws fxx::Exception.
    void Forward();
    // Forward without the scaling, for a caller that reads a few of the values: each value times
    // ForwardScale() (one single-precision product) has the bits Forward gives it.
    void ForwardUnscaled();
    float ForwardScale() const;
    // Complex to real, frequency buffer into space buffer, scaled the same way; the frequency
    // buffer's content is undefined afterwards. Nothing happens while the helper holds no buffers.
    void Inverse();

    // H rows of W floats.
    float*& SpaceBuf() { return space_; }
    // H rows of W / 2 + 1 complex values (real, imaginary), FFTW's real-to-complex layout.
    fftwf_complex*& FreqBuf() { return freq_; }
    int GetWidthPadding() const { return widthPadding_; }
    int GetHeightPadding() const { return heightPadding_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // The largest magnitude in the frequency buffer, optionally skipping the value at (0, 0); 0
    // without rows.
    float GetFreqMaxMag(bool skipDC) const;

    // Frees buffers and plans; the recorded sizes stay.
    void Deallocate();
    // Deallocate, and forget the size so that the next Initialize allocates.
    void ForceReallocation();
    // Has no effect: the three outputs are left as they are.
    void GetSpaceStats(float& minimum, float& maximum, float& mean) const;

private:
    void scale(float* data, long long count) const;

    fftwf_plan forward_ = nullptr;
    bool forwardMade_ = false;
    fftwf_plan inverse_ = nullptr;
    bool inverseMade_ = false;
    int width_ = 0;
    int height_ = 0;
    int widthPadding_ = 0;
    int heightPadding_ = 0;
    float* space_ = nullptr;
    int spaceWidth_ = 0, spaceHeight_ = 0;
    fftwf_complex* freq_ = nullptr;
    int freqWidth_ = 0, freqHeight_ = 0;
};
