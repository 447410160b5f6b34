#include "image/Buffer.h"

#include <new>

namespace fxx {

namespace {
std::size_t hostBytes(std::uint64_t size) {
    if (size > std::uint64_t(PTRDIFF_MAX)) throw std::bad_alloc();
    return std::size_t(size);
}
}  // namespace

Buffer::Buffer(std::uint64_t size) : size(size), memory(hostBytes(size)) {}

Buffer::Buffer(_cl_mem* memory, std::uint64_t size) noexcept : clMem(memory), size(size) {}

Buffer::~Buffer() {
    if (clMem) Image::releaseDeviceMemory(clMem);
}

}  // namespace fxx
