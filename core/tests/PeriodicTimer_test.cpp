// Timers: every timer of the process served by one thread, each function called about every
// period, none after its timer stopped or went, a function that stops its own timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/PeriodicTimer.h"

namespace fxx::PeriodicTimer_test {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for the condition.
template <class F>
bool eventually(F const& done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(PeriodicTimer, ManyTimersShareOneThreadAndEachIsCalled) {
    constexpr int kTimers = 24;
    std::vector<std::atomic<int>> calls(kTimers);
    std::vector<std::unique_ptr<PeriodicTimer>> timers;
    for (int i = 0; i < kTimers; ++i) timers.push_back(std::make_unique<PeriodicTimer>(5 + i % 3, [&calls, i] { ++calls[i]; }));
    EXPECT_TRUE(eventually([&] {
        for (auto const& c : calls)
            if (c < 3) return false;
        return true;
    }));
    EXPECT_EQ(PeriodicTimer::threadsStarted(), 1);
}

// The thread waits for the one far timer while timers are added and removed, which moves the list
// it waits from (a sanitizer build sees a wait that read its time from the moved list).
TEST(PeriodicTimer, TimersAddedAndRemovedWhileTheThreadWaitsAreCalled) {
    PeriodicTimer const far(60000, [] {});
    std::this_thread::sleep_for(5ms);  // the thread is waiting for the far timer now
    constexpr int kTimers = 64;
    std::vector<std::atomic<int>> calls(kTimers);
    std::vector<std::unique_ptr<PeriodicTimer>> timers;
    for (int i = 0; i < kTimers; ++i) {
        timers.push_back(std::make_unique<PeriodicTimer>(20, [&calls, i] { ++calls[i]; }));
        if (i % 8 == 7) timers[std::size_t(i - 4)].reset();
    }
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < kTimers; ++i)
            if (timers[std::size_t(i)] && calls[std::size_t(i)] < 2) return false;
        return true;
    }));
}

TEST(PeriodicTimer, NoCallAfterStopOrDestruction) {
    std::atomic<int> stoppedCalls{0}, goneCalls{0}, running{0};
    PeriodicTimer stopped(1, [&] { ++stoppedCalls; });
    auto gone = std::make_unique<PeriodicTimer>(1, [&] {
        ++running;
        std::this_thread::sleep_for(20ms);  // destroyed while the call is in progress: it waits
        ++goneCalls;
        --running;
    });
    ASSERT_TRUE(eventually([&] { return stoppedCalls > 0 && running > 0; }));
    stopped.stop();
    gone.reset();
    EXPECT_EQ(running, 0);
    int const a = stoppedCalls, b = goneCalls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stoppedCalls, a);
    EXPECT_EQ(goneCalls, b);
    EXPECT_TRUE(stopped.stopped());
}

TEST(PeriodicTimer, AFunctionMayStopItsOwnTimerAndOthersGoOn) {
    std::atomic<int> once{0}, other{0};
    std::unique_ptr<PeriodicTimer> self;
    std::atomic<bool> made{false};
    self = std::make_unique<PeriodicTimer>(0, [&] {
        if (!made) return;
        ++once;
        self->stop();
    });
    made = true;
    PeriodicTimer beside(2, [&] { ++other; });
    EXPECT_TRUE(eventually([&] { return once > 0 && other > 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(once, 1);
}

}  // namespace
}  // namespace fxx::PeriodicTimer_test
