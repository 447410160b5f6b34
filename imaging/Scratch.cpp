#include "imaging/Scratch.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace fxx::imaging {
namespace {

constexpr std::size_t kHugePage = Scratch::kKeptBytes;
// Enough blocks for the guided filter's colour model, whose planes all live at once (about 30 at
// its reduced 4K grid, some 300 MB); the bytes bound caps what is kept whatever the count.
constexpr std::size_t kKeepBlocks = 32;
constexpr std::size_t kKeepBytes = std::size_t(512) << 20;

struct Block {
    void* data;
    std::size_t bytes;
};

struct Cache {
    std::mutex mutex;
    std::vector<Block> blocks;  // most recently returned last
    std::size_t total = 0;
};

Cache& cache() {
    static Cache* c = new Cache();  // outlives every static destructor
    return *c;
}

void* allocate(std::size_t bytes, std::size_t& capacity) {
    if (bytes < kHugePage) {
        capacity = (bytes + 63) & ~std::size_t(63);
        void* p = std::aligned_alloc(64, capacity == 0 ? 64 : capacity);
        if (!p) throw std::bad_alloc();
        return p;
    }
    capacity = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, capacity);
    if (!p) throw std::bad_alloc();
    madvise(p, capacity, MADV_HUGEPAGE);
    return p;
}

}  // namespace

Scratch::Scratch(std::size_t bytes) {
    if (bytes >= kHugePage) {
        Cache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        // The smallest kept block that fits, but not one far larger than asked for.
        auto best = c.blocks.end();
        for (auto it = c.blocks.begin(); it != c.blocks.end(); ++it)
            if (it->bytes >= bytes && it->bytes <= bytes * 2 && (best == c.blocks.end() || it->bytes < best->bytes))
                best = it;
        if (best != c.blocks.end()) {
            data_ = best->data;
            capacity_ = best->bytes;
            c.total -= best->bytes;
            c.blocks.erase(best);
            return;
        }
    }
    data_ = allocate(bytes, capacity_);
}

Scratch::~Scratch() {
    if (capacity_ >= kHugePage && capacity_ <= kKeepBytes) {
        Cache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.blocks.push_back({data_, capacity_});
        c.total += capacity_;
        while (c.blocks.size() > kKeepBlocks || c.total > kKeepBytes) {
            std::free(c.blocks.front().data);
            c.total -= c.blocks.front().bytes;
            c.blocks.erase(c.blocks.begin());
        }
        return;
    }
    std::free(data_);
}

void Scratch::releaseCached() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (Block const& b : c.blocks) std::free(b.data);
    c.blocks.clear();
    c.total = 0;
}

}  // namespace fxx::imaging
