/*
 * Exercises the host's timer on real threads: it calls its function again and again, can run
 * without a pause, and can be stopped from outside or from within the function. Counter carries
 * ticks from the timer's thread to the test under a mutex, while the other tests share an atomic
 * count. The functions capture locals by reference, so those locals are declared before the timer
 * and outlive its thread.
 */
#include "ml/host/MLPluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fxx::MLPluginHostTimer_test {
namespace {

// Counts calls and lets the test wait for a number of them.
struct Counter {
    void tick() {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The 30 s only bound a failure: the wait ends at the tick that brings the count to n, and
        // a count already there returns at once.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
};

TEST(MLPluginHostTimer, CallsTheFunctionRepeatedly) {
    Counter counter;
    MLPluginHost::Timer timer(1, [&] { counter.tick(); });
    EXPECT_TRUE(counter.waitFor(3));
}

TEST(MLPluginHostTimer, ZeroPeriodRunsBackToBack) {
    Counter counter;
    MLPluginHost::Timer timer(0, [&] { counter.tick(); });
    EXPECT_TRUE(counter.waitFor(100));
}

TEST(MLPluginHostTimer, StopEndsTheCallsAndTheDestructorJoins) {
    std::atomic<int> calls{0};
    auto timer = std::make_unique<MLPluginHost::Timer>(1, [&] { ++calls; });
    while (calls.load() == 0) std::this_thread::yield();
    timer->stop();
    EXPECT_TRUE(timer->stopped());
    timer.reset();  // joined: the thread no longer runs
    int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls.load(), after);
}

TEST(MLPluginHostTimer, DestroyingWakesALongWait) {
    // With an hour's period nothing is called; destruction must not wait for the hour.
    std::atomic<int> calls{0};
    { MLPluginHost::Timer timer(3600 * 1000ul, [&] { ++calls; }); }
    EXPECT_EQ(calls.load(), 0);
}

TEST(MLPluginHostTimer, TheFunctionMayStopItsOwnTimer) {
    std::atomic<int> calls{0};
    MLPluginHost::Timer* self = nullptr;
    std::mutex ready;
    // Held until self is set below. The first call may come 1 ms after construction and would
    // otherwise go through a null pointer.
    ready.lock();
    MLPluginHost::Timer timer(1, [&] {
        std::lock_guard<std::mutex> wait(ready);
        ++calls;
        self->stop();
    });
    self = &timer;
    ready.unlock();
    while (!timer.stopped()) std::this_thread::yield();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace fxx::MLPluginHostTimer_test
