#pragma once
// The main queue and its timers: the stand-in for the main dispatch queue and the main run loop.
//
// Work posted from any thread (async, after, sync, timers) runs only when the main thread pumps
// the queue (runPending, runOnce, runFor, runUntil); the headless host is that pump. Tasks run in
// the order they fall due, tasks due at the same moment in the order they were posted.
//
// The clock is the monotonic clock, or a manual clock that only moves when the pump is told to
// advance it, so tests can step through delayed work without waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace fxx::platform {

class MainQueue {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    static MainQueue& shared();
    MainQueue();
    MainQueue(MainQueue const&) = delete;
    MainQueue& operator=(MainQueue const&) = delete;

    // dispatch_async on the main queue.
    void async(Task task);
    // dispatch_after on the main queue, seconds from now.
    void after(double seconds, Task task);
    // dispatch_sync on the main queue: on the main thread the task runs at once; from another
    // thread the caller waits until the pump has run it (an exception the task throws reaches the
    // caller).
    void sync(Task const& task);

    // A timer on the main run loop; a repeating timer keeps its phase (fire times are multiples of
    // the interval from its start, whatever the pump's lateness). Intervals below 1 ms count as 1 ms.
    TimerId scheduleTimer(double interval, bool repeats, std::function<void(TimerId)> fire);
    void invalidateTimer(TimerId timer);

    // The thread that counts as the main thread: the thread that loaded the library, until
    // bindToCurrentThread names another.
    bool isMainThread() const;
    void bindToCurrentThread();

    // Pumping. Each call runs tasks on the calling thread, which should be the main thread.
    // Runs every task that is due now (also those posted by the tasks it runs, when due); returns
    // how many ran.
    std::size_t runPending();
    // Waits up to the timeout for one due task and runs it; false when none fell due.
    bool runOnce(double timeoutSeconds);
    // Runs tasks for the given time (with the manual clock: advances the clock by it, running each
    // task at its due time); returns how many ran.
    std::size_t runFor(double seconds);
    // Runs tasks until done() holds (checked before each wait) or the timeout passes.
    bool runUntil(std::function<bool()> const& done, double timeoutSeconds);

    // Tasks and timers waiting (due or not).
    std::size_t pendingCount() const;
    // Drops everything waiting (for tests and for the end of a host session).
    void clear();

    // Manual clock for tests: time moves only through runFor and advanceClock.
    void useManualClock(bool manual);
    void advanceClock(double seconds);
    // Seconds on the queue's clock.
    double now() const;

private:
    struct Item {
        Task task;
        TimerId timer = 0;  // non-zero for a timer firing
    };
    struct Timer {
        double interval = 0;
        bool repeats = false;
        std::function<void(TimerId)> fire;
    };
    using Due = std::pair<double, std::uint64_t>;  // due time, sequence

    double nowLocked() const;
    void postLocked(double due, Item item);
    bool popDueLocked(Item& out);
    void run(Item& item);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Due, Item> items_;
    std::map<TimerId, Timer> timers_;
    std::uint64_t sequence_ = 0;
    TimerId nextTimer_ = 1;
    bool manualClock_ = false;
    double manualNow_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::thread::id mainThread_;
};

}  // namespace fxx::platform
