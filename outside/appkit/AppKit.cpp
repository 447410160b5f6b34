#include "outside/appkit/AppKit.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace fxx::AppKit {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool terminating = false;
    std::atomic<bool> running{false};
    DelegateFactory factory;
    std::shared_ptr<NSApplicationDelegate> delegate;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void NSApplicationSetDelegateClass(DelegateFactory factory) { state().factory = std::move(factory); }

NSApplication& NSApplication::shared() {
    static NSApplication app;
    return app;
}

std::shared_ptr<NSApplicationDelegate> NSApplication::delegate() const {
    std::lock_guard<std::mutex> const lock(state().mutex);
    return state().delegate;
}

void NSApplication::dispatchMain(std::function<void()> fn) {
    State& s = state();
    {
        std::lock_guard<std::mutex> const lock(s.mutex);
        s.queue.push_back(std::move(fn));
    }
    s.wake.notify_all();
}

void NSApplication::terminate() {
    State& s = state();
    {
        std::lock_guard<std::mutex> const lock(s.mutex);
        s.terminating = true;
    }
    s.wake.notify_all();
}

bool NSApplication::isRunning() const { return state().running.load(); }

int NSApplicationMain(int, char const*[]) {
    State& s = state();
    if (!s.factory) {
        std::fprintf(stderr, "NSApplicationMain: no application delegate class\n");
        return 1;
    }
    // The termination signals are taken by a watcher thread rather than a handler, so that the
    // delegate hears of the end on the main thread like any other event.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        timespec const tick{0, 100 * 1000 * 1000};
        while (!done.load()) {
            if (sigtimedwait(&signals, nullptr, &tick) > 0) {
                NSApplication::shared().terminate();
                return;
            }
        }
    });

    std::shared_ptr<NSApplicationDelegate> delegate = s.factory();
    {
        std::lock_guard<std::mutex> const lock(s.mutex);
        s.delegate = delegate;
        s.terminating = false;
    }
    s.running = true;
    delegate->applicationDidFinishLaunching(NSNotification{"NSApplicationDidFinishLaunchingNotification"});
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&] { return s.terminating || !s.queue.empty(); });
            if (s.queue.empty()) break;  // terminating with nothing left to run
            task = std::move(s.queue.front());
            s.queue.pop_front();
        }
        task();
    }
    delegate->applicationWillTerminate(NSNotification{"NSApplicationWillTerminateNotification"});
    s.running = false;
    done = true;
    watcher.join();
    {
        std::lock_guard<std::mutex> const lock(s.mutex);
        s.delegate.reset();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 0;
}

}  // namespace fxx::AppKit
