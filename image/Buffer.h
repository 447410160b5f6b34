#pragma once
// A reference-counted block of bytes: host memory, or a device memory object (engines make both
// through Engine::createBuffer).
#include <cstdint>

#include "core/Intrusive.h"
#include "core/Memory.h"
#include "image/Image.h"

namespace fxx {

class Buffer : public intrusive_base {
public:
    // Host memory of `size` bytes, not initialised; failure throws std::bad_alloc.
    explicit Buffer(std::uint64_t size);
    // Adopts the caller's reference to a device memory object.
    Buffer(_cl_mem* memory, std::uint64_t size) noexcept;
    ~Buffer() override;
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;

    void* data() const noexcept { return memory.data(); }

    _cl_mem* clMem = nullptr;  // owned reference; null for host buffers
    std::uint64_t size = 0;
    Memory memory;             // host bytes; empty for device buffers
};

}  // namespace fxx
