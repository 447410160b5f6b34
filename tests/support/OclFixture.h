#pragma once
// The OpenCL engine shared by every test of one process: made on first use over the embedded
// kernel archive, so program "image" builds once per process. Tests that use it are
// *_ocl_test.cpp files (CTest label "opencl").
#include "image/OclEngine.h"

namespace fxx::test {

// The engine; a test fails (not skips) when no OpenCL device comes up.
OclEngine& oclEngine();

// A host image's pixels on the device, and a device image's pixels back in host memory.
boost::intrusive_ptr<Image> toDevice(boost::intrusive_ptr<Image> const& host);
boost::intrusive_ptr<Image> toHost(boost::intrusive_ptr<Image> const& device);

}  // namespace fxx::test
