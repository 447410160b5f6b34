/*
 * Drives a MainQueue through its pump calls and checks when posted tasks, delayed tasks, timers
 * and blocking calls run. Work waits in the queue until the test's thread calls runPending, runFor
 * or runUntil; the first two return how many tasks they ran. On the manual clock the pump calls
 * move time forward, so delays are checked without sleeping. The tests with a worker thread switch
 * to the real clock, since the worker and the pump must then overlap in real time.
 */
#include "platform/foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace fxx::MainQueue_test {

namespace {

using fxx::platform::MainQueue;

// Each test has its own queue, bound to the test's thread, on the manual clock.
class MainQueueTest : public ::testing::Test {
protected:
    MainQueueTest() {
        queue.bindToCurrentThread();
        queue.useManualClock(true);
    }
    MainQueue queue;
};

TEST_F(MainQueueTest, NothingRunsUntilPumped) {
    int ran = 0;
    queue.async([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST_F(MainQueueTest, TasksRunInDueOrderThenPostingOrder) {
    std::string order;
    // Posted latest-due first, so "abcd" can't come from posting order alone; 'a' and 'b' are due
    // together and fall back to it.
    queue.after(1.0, [&] { order += 'd'; });  // the 1-second delay of a transition
    queue.after(0.1, [&] { order += 'c'; });  // the 0.1-second delay of any other effect
    queue.async([&] { order += 'a'; });
    queue.async([&] { order += 'b'; });
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(queue.runFor(0.05), 0u);
    EXPECT_EQ(queue.runFor(0.05), 1u);
    EXPECT_EQ(order, "abc");
    // The clock goes from 0.1 to 0.999, then to 1.001. Stopping on either side of 1.0 keeps
    // rounding from deciding the result.
    EXPECT_EQ(queue.runFor(0.899), 0u);
    EXPECT_EQ(queue.runFor(0.002), 1u);
    EXPECT_EQ(order, "abcd");
}

TEST_F(MainQueueTest, TasksPostedByTasksRunInTheSamePump) {
    std::string order;
    queue.async([&] {
        order += '1';
        // Queued behind '2', which is already waiting, and still drained by the single runPending
        // below.
        queue.async([&] { order += '3'; });
    });
    queue.async([&] { order += '2'; });
    queue.runPending();
    EXPECT_EQ(order, "123");
}

TEST_F(MainQueueTest, RepeatingTimerKeepsItsPhase) {
    int fired = 0;
    auto timer = queue.scheduleTimer(0.25, true, [&](MainQueue::TimerId) { ++fired; });
    // Fires at 0.25, 0.5, 0.75 and 1.0, the end of the span included. The next 0.3 seconds reach
    // 1.3 and add only the firing at 1.25.
    queue.runFor(1.0);
    EXPECT_EQ(fired, 4);
    queue.runFor(0.3);
    EXPECT_EQ(fired, 5);
    queue.invalidateTimer(timer);
    queue.runFor(10.0);
    EXPECT_EQ(fired, 5);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(MainQueueTest, OneShotTimerFiresOnceAndMayInvalidateItself) {
    int fired = 0;
    queue.scheduleTimer(0.5, false, [&](MainQueue::TimerId) { ++fired; });
    queue.scheduleTimer(0.1, true, [&](MainQueue::TimerId id) {
        ++fired;
        queue.invalidateTimer(id);
    });
    queue.runFor(2.0);
    EXPECT_EQ(fired, 2);
}

TEST_F(MainQueueTest, SyncOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    // This thread is the one that pumps, so waiting here for a pump would never end.
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(MainQueueTest, SyncFromAnotherThreadWaitsForThePump) {
    queue.useManualClock(false);
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        EXPECT_FALSE(queue.isMainThread());
        queue.sync([&] { ranOnMain = queue.isMainThread(); });
        done = true;
    });
    while (queue.pendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a sync that returned too early the time to set done, which the next check would then
    // catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);  // still waiting: the pump has not run the task
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }, 5.0));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(MainQueueTest, SyncPassesTheTasksExceptionToTheCaller) {
    queue.useManualClock(false);
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            queue.sync([] { throw std::runtime_error("task failed"); });
        } catch (std::runtime_error const&) {
            caught = true;
        }
    });
    EXPECT_TRUE(queue.runUntil([&] { return caught.load(); }, 5.0));
    worker.join();
}

TEST_F(MainQueueTest, RunUntilOnTheManualClockStopsAtTheDeadline) {
    int ran = 0;
    double const start = queue.now();
    queue.after(3.0, [&] { ++ran; });
    // The task is due at 3.0 and the first call stops at 2.0. The second may go on to 4.0, so it
    // meets the task.
    EXPECT_FALSE(queue.runUntil([&] { return ran > 0; }, 2.0));
    EXPECT_NEAR(queue.now() - start, 2.0, 1e-9);
    EXPECT_TRUE(queue.runUntil([&] { return ran > 0; }, 2.0));
}

TEST(MainQueueShared, TheLoadingThreadIsTheMainThread) {
    // Test bodies run on the process's first thread, which loaded the library.
    EXPECT_TRUE(MainQueue::shared().isMainThread());
    bool other = true;
    std::thread([&] { other = MainQueue::shared().isMainThread(); }).join();
    EXPECT_FALSE(other);
}

}  // namespace

}  // namespace fxx::MainQueue_test
