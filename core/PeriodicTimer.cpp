#include "core/PeriodicTimer.h"

#include <chrono>

std::atomic<bool> g_GlobalSetdown{false};

namespace fxx {

PeriodicTimer::PeriodicTimer(unsigned long periodMs, std::function<void()> const& function)
    : period_(periodMs), function_(function) {
    // Started last: the thread reads every member above.
    thread_ = std::thread([this] { run(); });
}

PeriodicTimer::~PeriodicTimer() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void PeriodicTimer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void PeriodicTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_ && !g_GlobalSetdown) {
        if (period_ > 0) {
            wake_.wait_for(lock, std::chrono::milliseconds(period_), [this] { return stopped_.load(); });
            if (stopped_ || g_GlobalSetdown) break;
        }
        lock.unlock();
        if (function_) function_();
        lock.lock();
    }
}

}  // namespace fxx
