#include "core/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

// Kept out of the unity batches: it replaces the global aligned operator new[]/delete[].

// Count the aligned array blocks alive: only fxx::Memory asks for them here.
namespace {
int g_liveBlocks = 0;
}

void* operator new[](std::size_t size, std::align_val_t align) {
    void* p = std::aligned_alloc(static_cast<std::size_t>(align), (size + size_t(align) - 1) / size_t(align) * size_t(align));
    if (!p) throw std::bad_alloc();
    ++g_liveBlocks;
    return p;
}

void operator delete[](void* p, std::align_val_t) noexcept {
    if (p) --g_liveBlocks;
    std::free(p);
}

namespace {

TEST(Memory, AllocatesAlignedBlocksAndFreesThem) {
    int const before = g_liveBlocks;
    {
        fxx::Memory m(1000);
        ASSERT_NE(m.data(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data()) % fxx::Memory::kAlignment, 0u);
        EXPECT_EQ(g_liveBlocks, before + 1);

        // create frees the old block before taking a new one.
        void* p = m.create(64);
        EXPECT_EQ(p, m.data());
        EXPECT_EQ(g_liveBlocks, before + 1);
        EXPECT_EQ(m.create(0), nullptr);
        EXPECT_EQ(g_liveBlocks, before);
        m.create(16);
    }
    EXPECT_EQ(g_liveBlocks, before);
}

TEST(Memory, MovesTransferOwnership) {
    int const before = g_liveBlocks;
    {
        fxx::Memory a(100);
        void* const block = a.data();
        fxx::Memory b(std::move(a));
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(b.data(), block);

        fxx::Memory c(200);
        c = std::move(b);  // frees c's own block, takes b's
        EXPECT_EQ(c.data(), block);
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(g_liveBlocks, before + 1);

        fxx::Memory& self = c;
        c = std::move(self);
        EXPECT_EQ(c.data(), block);
    }
    EXPECT_EQ(g_liveBlocks, before);
    EXPECT_EQ(fxx::Memory().data(), nullptr);
}

TEST(Memory, AllocationFailureThrows) {
    EXPECT_THROW(fxx::Memory(SIZE_MAX / 2), std::bad_alloc);
}

}  // namespace
