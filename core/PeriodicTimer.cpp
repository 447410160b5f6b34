#include "core/PeriodicTimer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

std::atomic<bool> g_GlobalSetdown{false};

namespace fxx {

// The one thread of every timer: it sleeps until the earliest timer is due, calls its function
// with no lock held, and schedules it again a period after the call returns.
class TimerThread {
public:
    using Clock = std::chrono::steady_clock;

    static TimerThread& get() {
        // Never destroyed: timers of static objects may stop while the process ends.
        static TimerThread* const thread = new TimerThread();
        return *thread;
    }

    void add(PeriodicTimer* timer) {
        std::lock_guard<std::mutex> lock(mutex_);
        timer->serial_ = ++serials_;
        due_.push_back({timer, Clock::now() + std::chrono::milliseconds(timer->period_)});
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
                started_ = true;
                ++threadsStarted_;
            } catch (std::system_error const&) {
                // No thread now: the timers wait for the next one made to try again.
            }
        }
        wake_.notify_all();
    }

    // No call of the timer after this returns, unless it is the timers' own thread calling (a
    // function that stops its own timer).
    void remove(PeriodicTimer* timer) {
        std::unique_lock<std::mutex> lock(mutex_);
        due_.erase(std::remove_if(due_.begin(), due_.end(), [&](Due const& d) { return d.timer == timer; }), due_.end());
        if (std::this_thread::get_id() != thread_) done_.wait(lock, [&] { return running_ != timer; });
        wake_.notify_all();
    }

    int threadsStarted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threadsStarted_;
    }

private:
    struct Due {
        PeriodicTimer* timer;
        Clock::time_point at;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::this_thread::get_id();
        for (;;) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            if (g_GlobalSetdown) {
                wake_.wait_for(lock, std::chrono::seconds(1));
                continue;
            }
            auto next = std::min_element(due_.begin(), due_.end(), [](Due const& a, Due const& b) {
                return a.at != b.at ? a.at < b.at : a.timer->serial_ < b.timer->serial_;
            });
            if (next->at > Clock::now()) {
                // The wait reads its time again after the lock is given back and taken: a copy, as
                // a timer added or removed meanwhile moves the list's elements.
                Clock::time_point const at = next->at;
                wake_.wait_until(lock, at);
                continue;
            }
            PeriodicTimer* const timer = next->timer;
            running_ = timer;
            lock.unlock();
            if (!timer->stopped_ && timer->function_) timer->function_();
            lock.lock();
            running_ = nullptr;
            done_.notify_all();
            for (Due& d : due_)
                if (d.timer == timer) d.at = Clock::now() + std::chrono::milliseconds(timer->period_);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<Due> due_;
    PeriodicTimer* running_ = nullptr;
    std::thread::id thread_;
    std::uint64_t serials_ = 0;
    bool started_ = false;
    int threadsStarted_ = 0;
};

PeriodicTimer::PeriodicTimer(unsigned long periodMs, std::function<void()> const& function)
    : period_(periodMs), function_(function) {
    TimerThread::get().add(this);
}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
    stopped_ = true;
    TimerThread::get().remove(this);
}

int PeriodicTimer::threadsStarted() { return TimerThread::get().threadsStarted(); }

}  // namespace fxx
