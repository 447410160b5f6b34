#pragma once
// Sole owner of one raw block of bytes (contents not initialised). Blocks are aligned to 64 bytes,
// enough for any vector load. Movable, not copyable; allocation failure throws std::bad_alloc.
#include <cstddef>

namespace fxx {

class Memory {
public:
    static constexpr std::size_t kAlignment = 64;

    Memory() noexcept = default;
    explicit Memory(std::size_t size);
    Memory(Memory&& other) noexcept;
    Memory& operator=(Memory&& other) noexcept;
    Memory(Memory const&) = delete;
    Memory& operator=(Memory const&) = delete;
    ~Memory();

    // Frees the block held, allocates a new one of that many bytes and returns its address
    // (null for a size of 0).
    void* create(std::size_t size);

    void* data() const noexcept { return data_; }

private:
    static void* allocate(std::size_t size);
    static void release(void* block) noexcept;

    void* data_ = nullptr;
};

}  // namespace fxx
