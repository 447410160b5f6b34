#include "core/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

int64_t processMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The timer counts processor time in microseconds: busy work shows, sleeping does not.
TEST(Timer, CountsProcessorTimeNotWallTime) {
    fxx::Timer timer;
    int64_t const begin = processMicroseconds();
    volatile double sink = 0;
    while (processMicroseconds() - begin < 50000) sink = sink + 1.0;
    int64_t const busy = timer.current() - timer.start();
    EXPECT_GT(busy, 30000);
    EXPECT_LT(busy, 200000);

    timer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(timer.current() - timer.start(), 50000);
    EXPECT_EQ(fxx::Timer::kTicksPerSecond, 1000000);
}

}  // namespace
