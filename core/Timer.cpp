#include "core/Timer.h"

#include "core/Log.h"

#include <ctime>

namespace fxx {

std::int64_t Timer::current() {
    static_assert(CLOCKS_PER_SEC == Timer::kTicksPerSecond, "processor clock ticks in microseconds");
    std::clock_t const c = std::clock();
    if (c == std::clock_t(-1)) return 0;
    return static_cast<std::int64_t>(c);
}

void BlockTimer::logDeltaTime() const {
    Log* log = Log::instance();
    if (!log) return;
    auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    long long const ms = static_cast<long long>(elapsed.count() / 1000000);
    *log << "BlockTimer: " << name_ << ", " << ms << " ms\n";
}

}  // namespace fxx
