#pragma once
// The host of the outside learning library. For now it offers only its periodic timer, which the
// host uses for its own idle clean-up and which other idle-bounded caches share.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fxx {

class MLPluginHost {
public:
    class Timer;
};

// Calls a function every `period` milliseconds on a thread of its own until stopped. The function
// runs without the timer's lock held, so it may take locks of its own and may call stop(); it must
// not destroy the timer. A period of 0 calls the function back to back.
class MLPluginHost::Timer {
public:
    Timer(unsigned long periodMs, std::function<void()> const& function);
    // Stops and joins the thread; a call of the function in progress finishes first.
    ~Timer();
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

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
