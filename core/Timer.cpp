#include "core/Timer.h"

#include <ctime>

namespace fxx {

std::int64_t Timer::current() {
    static_assert(CLOCKS_PER_SEC == Timer::kTicksPerSecond, "processor clock ticks in microseconds");
    std::clock_t const c = std::clock();
    if (c == std::clock_t(-1)) return 0;
    return static_cast<std::int64_t>(c);
}

}  // namespace fxx
