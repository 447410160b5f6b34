#pragma once
// The kernel archive compiled into the binary: a zip of every OpenCL program source of the tree,
// entries "kernels/<program>.cl" (see cmake/FxxKernels.cmake).
#include <cstddef>

namespace fxx {

class ResourceProvider;

class KernelArchive {
public:
    static unsigned char const* data();
    static std::size_t size();
    // A provider over the archive with root "kernels": load("image.cl") gives program image's
    // source. It lives for the whole process and may be shared by engines and threads.
    static ResourceProvider const& provider();
};

}  // namespace fxx
