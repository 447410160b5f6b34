#pragma once
// What the OpenCL engine's sources (OclEngine.cpp, OclImages.cpp, OclOperations.cpp) share: the
// log, the status check and the tests of an image's kind and layout.
#include "core/Log.h"
#include "image/Image.h"
#include "image/OclEngine.h"

namespace fxx::oclengine {

template <class... Parts>
inline void logAlways(Parts const&... parts) {
    if (Log* log = Log::instance()) ((*log << parts), ...);
}

inline void check(cl_int status, char const* message) {
    if (status != CL_SUCCESS) throw ocl::Exception(status, message);
}

inline bool isDevice(Image const& image) { return image.type == Image::kType_Device; }
inline bool hasFourChannels(Image const& image) { return Image::channelCount(image.channelMask) == 4; }
inline bool isOne(Image const& image) { return Image::channelCount(image.channelMask) == 1; }
inline bool sameLayout(Image const& a, Image const& b) { return a.format == b.format && a.channelMask == b.channelMask; }

}  // namespace fxx::oclengine
