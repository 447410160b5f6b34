#pragma once
// A function called every `period` milliseconds until stopped: the idle checks of the process-wide
// caches (the learning host's buffers, the image cache owners). Every timer of the process is
// served by one thread, started with the first timer and parked while none is due, so a long run
// that meets many caches holds one timer thread rather than one a cache (each thread reserves its
// stack and often a heap arena of its own: address space that the renders then lack).
//
// The function runs on that thread without any timer lock held, so it may take locks of its own
// and may call stop(); it must not destroy the timer, and it should be short: timers due at the
// same time run one after another. A period of 0 calls the function again as soon as the timers
// due before it have run.
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/Export.h"

// Set while the process shuts down: timers and cache owners then do nothing. Nothing in the
// service sets it.
extern FXX_EXPORT std::atomic<bool> g_GlobalSetdown;

namespace fxx {

class FXX_EXPORT PeriodicTimer {
public:
    PeriodicTimer(unsigned long periodMs, std::function<void()> const& function);
    // Stops the timer; a call of the function in progress on the timers' thread finishes first.
    ~PeriodicTimer();
    PeriodicTimer(PeriodicTimer const&) = delete;
    PeriodicTimer& operator=(PeriodicTimer const&) = delete;

    // The function is called no more (a call in progress finishes).
    void stop();
    bool stopped() const { return stopped_.load(); }

    // Test seam: the threads the timers have started in this process (1 once any timer ran).
    static int threadsStarted();

private:
    friend class TimerThread;
    unsigned long period_;
    std::function<void()> function_;
    std::atomic<bool> stopped_{false};
    std::uint64_t serial_ = 0;  // its place among the timers due at the same time
};

}  // namespace fxx
