#include "core/Memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace fxx {

// A block of megabytes (a frame's picture) is asked for the system's 2 MB pages where they lie
// whole inside it: a 4K float picture is then 64 page faults rather than 32,000, each touching
// fresh memory at once, and its release is as cheap (a 4K JPEG through the Blur effect took 87,000
// faults and a quarter of its time in the kernel). A system without them keeps the small pages.
void* Memory::allocate(std::size_t size) {
    if (size == 0) return nullptr;
    void* const p = ::operator new[](size, std::align_val_t(kAlignment));
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    std::uintptr_t const b = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    std::uintptr_t const e = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kLarge - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    return p;
}

void Memory::release(void* block) noexcept {
    if (block) ::operator delete[](block, std::align_val_t(kAlignment));
}

Memory::Memory(std::size_t size) : data_(allocate(size)) {}

Memory::Memory(Memory&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Memory& Memory::operator=(Memory&& other) noexcept {
    if (this != &other) {
        release(data_);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

Memory::~Memory() { release(data_); }

void* Memory::create(std::size_t size) {
    release(data_);
    data_ = nullptr;
    data_ = allocate(size);
    return data_;
}

}  // namespace fxx
