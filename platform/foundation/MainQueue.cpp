/*
 * Keeps delayed work in a map ordered by due time and runs it on whichever thread calls a pumping
 * method. Posting methods take the mutex and add an item; the pumps remove one item under the
 * mutex, release it, and then run the task, so tasks may post, cancel or pump again. A timer has
 * an entry in timers_ plus one queued item per coming firing, and popDueLocked joins the two and
 * queues the next firing. Methods ending in Locked expect the caller to hold mutex_, which is not
 * recursive.
 */
#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace fxx::platform {

namespace {

// Shared libraries are loaded by the process's first thread before main runs: that thread is the
// main thread unless a host binds another.
std::thread::id const g_loadThread = std::this_thread::get_id();

// Also keeps a zero or negative interval from reaching the division in popDueLocked.
constexpr double kMinimumInterval = 0.001;

}  // namespace

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

// Due times are sums of seconds in doubles: a task due "now" may come out an ulp later than the
// clock reading that should run it (0.05 + 0.05 is not always 0.1 after an arbitrary start).
// A nanosecond of slack keeps such tasks on time without running anything noticeably early.
static constexpr double kClockSlack = 1e-9;

MainQueue::MainQueue() : start_(std::chrono::steady_clock::now()), mainThread_(g_loadThread) {}

double MainQueue::nowLocked() const {
    if (manualClock_) return manualNow_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double MainQueue::now() const {
    std::lock_guard lock(mutex_);
    return nowLocked();
}

// The sequence number makes each map key unique and settles ties: (2.0, 5) runs before (2.0, 6).
// The notification wakes a pump sleeping in runOnce, since the new item may be due sooner than the
// one it waits for.
void MainQueue::postLocked(double due, Item item) {
    items_.emplace(Due{due, sequence_++}, std::move(item));
    wake_.notify_all();
}

void MainQueue::async(Task task) {
    std::lock_guard lock(mutex_);
    postLocked(nowLocked(), Item{std::move(task)});
}

void MainQueue::after(double seconds, Task task) {
    std::lock_guard lock(mutex_);
    postLocked(nowLocked() + std::max(0.0, seconds), Item{std::move(task)});
}

void MainQueue::sync(Task const& task) {
    // Waiting here on the main thread would block the thread that has to pump the task, so it runs
    // directly.
    if (isMainThread()) {
        task();
        return;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr failure;
    };
    // The state is shared so that it outlives the waiter's return while the pump is still in
    // notify_all. The task can be captured by reference because the caller stays blocked until it
    // has run.
    auto wait = std::make_shared<Wait>();
    async([wait, &task] {
        try {
            task();
        } catch (...) {
            // The exception is kept for the waiting thread, so it does not unwind through the
            // pump.
            wait->failure = std::current_exception();
        }
        std::lock_guard lock(wait->mutex);
        wait->finished = true;
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The predicate covers a task that finished before the wait began, as well as spurious
    // wake-ups.
    wait->done.wait(lock, [&] { return wait->finished; });
    if (wait->failure) std::rethrow_exception(wait->failure);
}

MainQueue::TimerId MainQueue::scheduleTimer(double interval, bool repeats, std::function<void(TimerId)> fire) {
    std::lock_guard lock(mutex_);
    TimerId id = nextTimer_++;
    interval = std::max(interval, kMinimumInterval);
    timers_[id] = Timer{interval, repeats, std::move(fire)};
    Item item;
    item.timer = id;
    postLocked(nowLocked() + interval, std::move(item));
    return id;
}

// Removes the timer and its queued firing under one lock. A firing already taken off the queue
// holds its own copy of the callback and still runs.
void MainQueue::invalidateTimer(TimerId timer) {
    std::lock_guard lock(mutex_);
    timers_.erase(timer);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.timer == timer) it = items_.erase(it);
        else ++it;
    }
}

bool MainQueue::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void MainQueue::bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

// Takes the earliest item if it is due. True means an item was removed, not that there is work:
// the firing of a vanished timer comes back with an empty task, which run ignores but the pumps
// still count.
bool MainQueue::popDueLocked(Item& out) {
    if (items_.empty() || items_.begin()->first.first > nowLocked() + kClockSlack) return false;
    auto first = items_.begin();
    // The due time is copied first because erasing the item destroys its key, and the timer's
    // phase is computed from it.
    double due = first->first.first;
    out = std::move(first->second);
    items_.erase(first);
    if (out.timer != 0) {
        auto timer = timers_.find(out.timer);
        if (timer == timers_.end()) {
            out.task = nullptr;  // invalidated while it was waiting
            return true;
        }
        TimerId id = out.timer;
        // A copy of the callback lets it invalidate its own timer while running without destroying
        // the function being executed.
        auto fire = timer->second.fire;
        out.task = [fire, id] { fire(id); };
        if (timer->second.repeats) {
            Item next;
            next.timer = id;
            // Keep the timer's phase; skip the firings the pump was too late for.
            double nextDue = due + timer->second.interval;
            double current = nowLocked();
            if (nextDue <= current) {
                // With due 1.0, interval 0.5 and current 2.2, the plain next time 1.5 has passed;
                // floor(1.2 / 0.5) is 2, so the next firing is at 1.0 + 3 * 0.5 = 2.5.
                double missed = std::floor((current - due) / timer->second.interval);
                nextDue = due + (missed + 1) * timer->second.interval;
            }
            // The next firing is queued before this one runs, so a callback that invalidates its
            // timer removes it too.
            postLocked(nextDue, std::move(next));
        } else {
            timers_.erase(timer);
        }
    }
    return true;
}

void MainQueue::run(Item& item) {
    if (item.task) item.task();
}

std::size_t MainQueue::runPending() {
    std::size_t count = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            // The lock ends with this block; running the task while holding it would deadlock as
            // soon as the task posted anything.
            if (!popDueLocked(item)) break;
        }
        run(item);
        ++count;
    }
    return count;
}

bool MainQueue::runOnce(double timeoutSeconds) {
    Item item;
    {
        std::unique_lock lock(mutex_);
        double deadline = nowLocked() + std::max(0.0, timeoutSeconds);
        while (!popDueLocked(item)) {
            double current = nowLocked();
            // Waiting makes no sense on the manual clock, which does not move by itself, so only
            // an item already due can be run.
            if (manualClock_ || current >= deadline) return false;
            double until = deadline;
            if (!items_.empty()) until = std::min(until, items_.begin()->first.first);
            // Sleeps until the deadline or the next due time, whichever is sooner. A new post ends
            // the sleep early, and the loop then looks at the queue again.
            wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, until - current)));
        }
    }
    run(item);
    return true;
}

std::size_t MainQueue::runFor(double seconds) {
    std::size_t count = 0;
    bool manual;
    double end;
    {
        std::lock_guard lock(mutex_);
        manual = manualClock_;
        end = nowLocked() + std::max(0.0, seconds);
    }
    if (manual) {
        for (;;) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty() || items_.begin()->first.first > end + kClockSlack) {
                    manualNow_ = std::max(manualNow_, end);
                    break;
                }
                // Steps the clock to each due time, never backwards for an overdue item. From 0
                // with items due at 1 and 3, a run of 2 seconds runs the first at 1 and leaves the
                // clock at 2.
                manualNow_ = std::max(manualNow_, items_.begin()->first.first);
                popDueLocked(item);
            }
            run(item);
            ++count;
        }
        return count;
    }
    for (;;) {
        double remaining = end - now();
        if (remaining <= 0) break;
        if (runOnce(remaining)) ++count;
    }
    // Picks up what fell due just as the time ran out.
    count += runPending();
    return count;
}

bool MainQueue::runUntil(std::function<bool()> const& done, double timeoutSeconds) {
    double const end = now() + std::max(0.0, timeoutSeconds);
    for (;;) {
        if (done()) return true;
        bool manual;
        {
            std::lock_guard lock(mutex_);
            manual = manualClock_;
        }
        if (manual) {
            Item item;
            bool ran = false;
            {
                std::lock_guard lock(mutex_);
                // Runs one item per round, so done() is tested after each task and the clock goes
                // no further than needed.
                if (!items_.empty() && items_.begin()->first.first <= end) {
                    manualNow_ = std::max(manualNow_, items_.begin()->first.first);
                    ran = popDueLocked(item);
                }
            }
            if (!ran) {
                // Nothing more will happen before the deadline on a clock that only the pump moves.
                advanceClock(std::max(0.0, end - now()));
                return done();
            }
            run(item);
            continue;
        }
        double remaining = end - now();
        if (remaining <= 0) return done();
        // Short slices: done() may depend on other threads that post nothing to the queue.
        runOnce(std::min(remaining, 0.005));
    }
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// The sequence and timer counters go on, so an old timer id cannot match a timer scheduled later.
void MainQueue::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    timers_.clear();
}

void MainQueue::useManualClock(bool manual) {
    std::lock_guard lock(mutex_);
    if (manual == manualClock_) return;
    // Switching keeps now() continuous. Leaving the manual clock at 12.5 places start_ 12.5
    // seconds in the past, so the real clock carries on from 12.5 and queued due times keep their
    // meaning.
    if (manual) manualNow_ = nowLocked();
    else start_ = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(manualNow_));
    manualClock_ = manual;
}

// Only moves the time; tasks that become due wait for the next pump. On the real clock the call
// has no effect.
void MainQueue::advanceClock(double seconds) {
    std::lock_guard lock(mutex_);
    if (manualClock_) manualNow_ += std::max(0.0, seconds);
}

}  // namespace fxx::platform
