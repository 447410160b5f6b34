/*
 * Keeps one limit shared by every thread, which scoped objects swap in and restore, so overlapping
 * ones must end in reverse order.
 */
#include "imaging/Threads.h"

#include <atomic>

#include "core/Parallel.h"

namespace fxx::imaging {
namespace {
std::atomic<int> limit{-1};
}

int parallelWorkers() {
    int n = limit.load(std::memory_order_relaxed);
    // A limit of 4 gives 3; unset gives -1.
    return n < 1 ? -1 : n - 1;
}

int parallelThreads() {
    int const workers = parallelWorkers();
    return workers < 0 ? Parallel::hardwareThreads() : workers + 1;
}

ScopedThreadLimit::ScopedThreadLimit(int threads) : previous_(limit.exchange(threads < 1 ? 1 : threads)) {}

ScopedThreadLimit::~ScopedThreadLimit() {
    limit.store(previous_);
}

}  // namespace fxx::imaging
