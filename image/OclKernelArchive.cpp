/*
 * Hands out the linked-in kernel zip either as raw bytes and their length, or through one shared
 * provider built over that same array.
 */
#include "image/OclKernelArchive.h"

#include "core/ResourceProvider.h"

namespace fxx {

namespace detail {
extern unsigned char const kKernelArchive[];
extern std::size_t const kKernelArchiveSize;
}  // namespace detail

unsigned char const* KernelArchive::data() { return detail::kKernelArchive; }

std::size_t KernelArchive::size() { return detail::kKernelArchiveSize; }

ResourceProvider const& KernelArchive::provider() {
    // Built by the first call; C++ runs this once even when threads arrive together.
    static ZipResourceProvider const archive(detail::kKernelArchive, detail::kKernelArchiveSize, "kernels");
    return archive;
}

}  // namespace fxx
