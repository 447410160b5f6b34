/*
 * Keeps one process-wide list of keepers and their release functions behind a mutex. The functions
 * reach it through registry() and hold the mutex to their end, so add and remove on other threads
 * wait while releaseAll makes its calls.
 */
#include "core/KeptMemory.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace fxx::kept {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<void*, Release>> keepers;
};

Registry& registry() {
    // Never destroyed: keepers of static objects unregister while the process ends.
    static Registry* const r = new Registry();
    return *r;
}

}  // namespace

void add(void* keeper, Release release) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.keepers.emplace_back(keeper, release);
}

void remove(void* keeper) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Erases every pair with this keeper, so one call undoes repeated adds; an unknown keeper
    // changes nothing.
    r.keepers.erase(std::remove_if(r.keepers.begin(), r.keepers.end(), [&](auto const& k) { return k.first == keeper; }),
                    r.keepers.end());
}

void releaseAll() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto const& [keeper, release] : r.keepers) release(keeper);
}

int count() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return int(r.keepers.size());
}

}  // namespace fxx::kept
