#include "core/Memory.h"

#include <new>
#include <utility>

namespace fxx {

void* Memory::allocate(std::size_t size) {
    return size == 0 ? nullptr : ::operator new[](size, std::align_val_t(kAlignment));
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
