#pragma once
// Internal to imaging/: the device side of GradientShop, shared by its tile loop and its tests.
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "platform/clfft/OpenCLFFT.h"

namespace fxx::gradientshop {

using KernelPtr = OclEngine::KernelPtr;

// A kernel of program "gradientShop"; its absence throws ocl::Exception.
KernelPtr kernel(OclEngine& engine, char const* name);

// The row and column FFT plans over 512 x 512 complex values for the engine's OpenCL context, made
// the first time a context asks and kept for the process. A failed creation throws
// ocl::Exception and leaves nothing behind, so a later call tries again.
struct Plans {
    clFFT_Plan rows = nullptr;
    clFFT_Plan columns = nullptr;
};
Plans plansFor(OclEngine& engine);

// The 2-D cosine transforms of the real parts of a 512 x 512 complex buffer, in place, through the
// plans: forward gives 512 times the orthonormal DCT-II (the DC term of a constant v is
// 262144 v), inverse undoes it. `b` is a second buffer of the same size, overwritten.
class DeviceTransforms {
public:
    explicit DeviceTransforms(OclEngine& engine);

    void forward(Buffer const& a, Buffer const& b) const;
    void inverse(Buffer const& a, Buffer const& b) const;

private:
    void run(KernelPtr const& k, Buffer const& from, Buffer const& to) const;
    void fft(clFFT_Plan plan, clFFT_TransformDirection direction, Buffer const& from, Buffer const& to) const;

    OclEngine& engine_;
    Plans plans_;
    KernelPtr formatX_, formatY_, passX_, passY_, inversePassX_, inversePassY_, inverseFormatX_, inverseFormatY_;
};

}  // namespace fxx::gradientshop
