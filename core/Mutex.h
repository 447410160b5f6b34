#pragma once
// The recursive lock of the whole system: the thread that holds it may lock it again and must
// unlock it as often. Hold it through Mutex::ScopedLock. lock/unlock also make it usable with the
// standard lock holders and std::condition_variable_any.
#include <mutex>

namespace fxx {

class Mutex {
public:
    Mutex() = default;
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

    // Locks on construction and unlocks when leaving the scope, also by an exception. A holder
    // made from a null pointer holds nothing.
    class ScopedLock {
    public:
        explicit ScopedLock(Mutex& mutex) : mutex_(&mutex) { mutex_->lock(); }
        explicit ScopedLock(Mutex* mutex) : mutex_(mutex) {
            if (mutex_) mutex_->lock();
        }
        ~ScopedLock() {
            if (mutex_) mutex_->unlock();
        }
        ScopedLock(ScopedLock const&) = delete;
        ScopedLock& operator=(ScopedLock const&) = delete;

    private:
        Mutex* mutex_;
    };

private:
    std::recursive_mutex m_;
};

}  // namespace fxx
