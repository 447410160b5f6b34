/*
 * Checks that the lock is recursive and counted, that scoped locks give it back on leaving the
 * scope, also by an exception, and that it keeps threads apart. The first two checks look at the
 * lock from outside through freeForOthers.
 */
#include "core/Mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace fxx::Mutex_test {

namespace {

// Whether another thread could take the lock right now.
bool freeForOthers(fxx::Mutex& m) {
    // The question needs a second thread: the holder itself could lock again, so its own try_lock
    // would prove nothing. The probe unlocks on the thread that locked.
    return std::async(std::launch::async, [&m] {
               if (!m.try_lock()) return false;
               m.unlock();
               return true;
           }).get();
}

TEST(Mutex, RecursiveAndCounted) {
    fxx::Mutex m;
    m.lock();
    m.lock();  // the holder may lock again
    EXPECT_FALSE(freeForOthers(m));
    m.unlock();
    EXPECT_FALSE(freeForOthers(m));  // still held once
    m.unlock();
    EXPECT_TRUE(freeForOthers(m));
}

TEST(Mutex, ScopedLockReleasesOnLeavingTheScope) {
    fxx::Mutex m;
    {
        fxx::Mutex::ScopedLock outer(m);
        fxx::Mutex::ScopedLock inner(&m);
        EXPECT_FALSE(freeForOthers(m));
    }
    EXPECT_TRUE(freeForOthers(m));

    EXPECT_THROW(
        {
            fxx::Mutex::ScopedLock lock(m);
            throw std::runtime_error("leave");
        },
        std::runtime_error);
    EXPECT_TRUE(freeForOthers(m));

    fxx::Mutex::ScopedLock none(static_cast<fxx::Mutex*>(nullptr));  // holds nothing
    EXPECT_TRUE(freeForOthers(m));
}

TEST(Mutex, ExcludesOtherThreads) {
    fxx::Mutex m;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            // Without the lock the two threads' increments could overlap and the sum fall short of
            // 2 x 100000.
            fxx::Mutex::ScopedLock lock(m);
            ++counter;
        }
    };
    auto a = std::async(std::launch::async, work);
    auto b = std::async(std::launch::async, work);
    a.get();
    b.get();
    EXPECT_EQ(counter, 200000);
}

}  // namespace

}  // namespace fxx::Mutex_test
