#pragma once
// Large working memory for one call (a frame-sized scratch image). Blocks
// are kept for reuse after the call (up to 32 blocks and 512 MB in all), so that a blur run every
// frame does not pay for fresh pages (page faults and zeroing cost more than the blur itself at
// 4K). Large blocks ask the kernel for huge pages. imaging/ScratchImage.h puts images over them.
#include <cstddef>

#include "core/Export.h"

namespace fxx::imaging {

class FXX_EXPORT Scratch {
public:
    // Blocks of at least this many bytes are the ones kept for reuse and given huge pages.
    static constexpr std::size_t kKeptBytes = std::size_t(2) << 20;

    // At least `bytes` bytes, 64-byte aligned, not initialised. Throws std::bad_alloc.
    explicit Scratch(std::size_t bytes);
    ~Scratch();
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;

    float* floats() const { return static_cast<float*>(data_); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }

    // Frees every kept block (tests and memory-pressure hooks).
    static void releaseCached();

private:
    void* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace fxx::imaging
