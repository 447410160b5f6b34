// fuzz-links: fxx_core
// Zip archives come from the package and from users (image containers, texture archives): any
// bytes open as an archive or not at all, and every entry read is whole and within the size cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/ResourceProvider.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    ZipFile const zip(data, size);
    for (char const* name : {"kernels/image.cl", "image", "thumbnail", "x.png", "KERNELS/IMAGE.CL", ""}) {
        StringBuffer const entry = zip.load(name);
        if (entry.size() > ZipFile::kMaxEntrySize) std::abort();
        if (!zip.isReadable() && entry.size() != 0) std::abort();
    }
    ZipResourceProvider const kernels(data, size, "kernels");
    if (kernels.load("../image").size() != 0) std::abort();
    kernels.load("image.cl");
    return 0;
}
