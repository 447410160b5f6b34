#pragma once
// A function called every `period` milliseconds on a thread of its own until stopped: the idle
// checks of the process-wide caches (the learning host's buffers, the image cache owners). The
// function runs without the timer's lock held, so it may take locks of its own and may call stop();
// it must not destroy the timer. A period of 0 calls the function back to back.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/Export.h"

// Set while the process shuts down: timers and cache owners then do nothing. Nothing in the
// service sets it.
extern FXX_EXPORT std::atomic<bool> g_GlobalSetdown;

namespace fxx {

class FXX_EXPORT PeriodicTimer {
public:
    PeriodicTimer(unsigned long periodMs, std::function<void()> const& function);
    // Stops and joins the thread; a call of the function in progress finishes first.
    ~PeriodicTimer();
    PeriodicTimer(PeriodicTimer const&) = delete;
    PeriodicTimer& operator=(PeriodicTimer const&) = delete;

    // Asks the thread to end: it wakes from its wait and calls the function no more.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    void run();

    unsigned long period_;
    std::function<void()> function_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace fxx
