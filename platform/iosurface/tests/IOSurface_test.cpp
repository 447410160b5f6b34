/*
 * Tests the in-memory surfaces: geometry, refused sizes, lock counting, the seed, the read-only
 * content check, and balance across threads. The lock statistics belong to the whole process, so
 * the tests reset them or compare with a value taken earlier; outstanding locks survive a reset.
 * The content check is a process-wide switch too, and the test that turns it off turns it on again
 * for those that follow.
 */
#include "platform/iosurface/IOSurface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace fxx::IOSurface_test {

TEST(IOSurface, GeometryFollowsThePixelFormat) {
    struct Case {
        OSType format;
        char const* code;
        std::size_t width, element, rowBytes;
    } const cases[] = {
        {kCVPixelFormatType_32BGRA, "BGRA", 100, 4, 448},         // 400 bytes padded to 64
        {kCVPixelFormatType_128RGBAFloat, "RGfA", 100, 16, 1600},  // already a multiple of 64
        {kCVPixelFormatType_64RGBAHalf, "RGhA", 3, 8, 64},
        {kCVPixelFormatType_128RGBAFloat, "RGfA", 20000, 16, 320000},  // large: the system's pages
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.format, OSType(c.code[0]) << 24 | OSType(c.code[1]) << 16 | OSType(c.code[2]) << 8 | OSType(c.code[3]));
        IOSurfaceRef s = IOSurfaceCreate({c.width, 7, c.format});
        ASSERT_TRUE(s);
        EXPECT_EQ(IOSurfaceGetWidth(s), c.width);
        EXPECT_EQ(IOSurfaceGetHeight(s), 7u);
        EXPECT_EQ(IOSurfaceGetBytesPerElement(s), c.element);
        EXPECT_EQ(IOSurfaceGetBytesPerRow(s), c.rowBytes);
        EXPECT_EQ(IOSurfaceGetAllocSize(s), c.rowBytes * 7);
        EXPECT_EQ(IOSurfaceGetPixelFormat(s), c.format);
        auto const* bytes = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(s));
        // Holds for both kinds of memory: the last case takes 320000 * 7 = 2240000 bytes, above
        // the 1 MiB limit for mapped pages, while the others come from the 64-byte aligned heap.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 64, 0u);
        // Sized by the allocation, so the padding at the row ends must be zero as well.
        std::vector<std::uint8_t> zeros(IOSurfaceGetAllocSize(s), 0);
        EXPECT_EQ(std::memcmp(bytes, zeros.data(), zeros.size()), 0);
    }
}

TEST(IOSurface, RefusesImpossibleSurfaces) {
    EXPECT_FALSE(IOSurfaceCreate({0, 10, kCVPixelFormatType_32BGRA}));
    EXPECT_FALSE(IOSurfaceCreate({10, 0, kCVPixelFormatType_32BGRA}));
    EXPECT_FALSE(IOSurfaceCreate({10, 10, IOSurfaceFourCC("ABCD")}));
    // Ten 4-byte pixels need 40 bytes a row, one more than the 39 given.
    EXPECT_FALSE(IOSurfaceCreate({10, 10, kCVPixelFormatType_32BGRA, 0, 39}));  // rows too short
    // One row is 16 MiB and passes the width check; 2 GiB holds only 128 such rows, so the height
    // is refused. The limit is divided rather than the sizes multiplied, so nothing can overflow.
    EXPECT_FALSE(IOSurfaceCreate({1u << 20, 1u << 20, kCVPixelFormatType_128RGBAFloat}));
    // The unknown code is accepted because an element size is given. A row needs 20 bytes, and the
    // explicit 24 is kept without padding to 64.
    IOSurfaceRef custom = IOSurfaceCreate({10, 10, IOSurfaceFourCC("ABCD"), 2, 24});
    ASSERT_TRUE(custom);
    EXPECT_EQ(IOSurfaceGetBytesPerRow(custom), 24u);
    EXPECT_EQ(IOSurfaceLock(nullptr, 0, nullptr), kIOReturnBadArgument);
}

TEST(IOSurface, LocksAreCountedAndMustMatch) {
    IOSurfaceResetLockStatistics();
    // The reset leaves outstanding alone, so that figure is compared with this snapshot; the other
    // counters start from 0 and are checked outright.
    IOSurfaceLockStatistics before = IOSurfaceGetLockStatistics();
    IOSurfaceRef s = IOSurfaceCreate({8, 8, kCVPixelFormatType_32BGRA});
    EXPECT_EQ(IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    EXPECT_EQ(IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    EXPECT_EQ(IOSurfaceGetLockCount(s), 2u);
    EXPECT_EQ(IOSurfaceGetLockStatistics().outstanding, before.outstanding + 2);
    // A write unlock does not release a read lock.
    EXPECT_EQ(IOSurfaceUnlock(s, 0, nullptr), kIOReturnNotLocked);
    EXPECT_EQ(IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    EXPECT_EQ(IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    // The second refusal. A refused unlock changes neither the surface's lock count nor the unlock
    // total, only unmatchedUnlocks.
    EXPECT_EQ(IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr), kIOReturnNotLocked);
    EXPECT_EQ(IOSurfaceGetLockCount(s), 0u);
    IOSurfaceLockStatistics after = IOSurfaceGetLockStatistics();
    EXPECT_EQ(after.outstanding, before.outstanding);
    EXPECT_EQ(after.locks, 2u);
    EXPECT_EQ(after.unlocks, 2u);
    EXPECT_EQ(after.unmatchedUnlocks, 2u);
}

TEST(IOSurface, SeedChangesWithEveryWriteRelease) {
    IOSurfaceRef s = IOSurfaceCreate({4, 4, kCVPixelFormatType_64RGBAHalf});
    // A new surface's seed is 1, so starting this variable at 0 shows that the lock really wrote
    // to it.
    std::uint32_t seed0 = IOSurfaceGetSeed(s), seed = 0;
    IOSurfaceLock(s, kIOSurfaceLockReadOnly, &seed);
    EXPECT_EQ(seed, seed0);
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, &seed);
    EXPECT_EQ(seed, seed0);
    IOSurfaceLock(s, 0, nullptr);
    // The seed is raised before it is reported, so the unlock already returns the new value.
    IOSurfaceUnlock(s, 0, &seed);
    EXPECT_NE(seed, seed0);
    EXPECT_EQ(IOSurfaceGetSeed(s), seed);
}

TEST(IOSurface, WritesUnderAReadLockAreCaught) {
    IOSurfaceResetLockStatistics();
    IOSurfaceRef s = IOSurfaceCreate({16, 16, kCVPixelFormatType_128RGBAFloat});
    // The memory stays at one address for the surface's life, so the pointer can be kept across
    // locks.
    auto* bytes = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(s));

    IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
    float const read = reinterpret_cast<float const*>(bytes)[5];  // reading is fine
    (void)read;
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 0u);

    IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
    // The surface has 16 * 16 * 16 = 4096 bytes; changing byte 4095 shows that the checksum
    // reaches the very end.
    bytes[IOSurfaceGetAllocSize(s) - 1] = 0x7F;  // a render that writes into its source tile
    // The comparison happens here, at the last read-only unlock. The new checksum is then
    // remembered, so the same change is not counted again next time.
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 1u);

    // A write lock taken meanwhile makes the change legitimate.
    IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
    // Marks the surface as written until the next first read-only lock, so the differing checksum
    // at the final unlock is not a violation.
    IOSurfaceLock(s, 0, nullptr);
    bytes[0] = 1;
    IOSurfaceUnlock(s, 0, nullptr);
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 1u);
}

TEST(IOSurface, ContentChecksCanBeSwitchedOff) {
    IOSurfaceResetLockStatistics();
    IOSurfaceRef s = IOSurfaceCreate({16, 16, kCVPixelFormatType_32BGRA});
    auto* bytes = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(s));
    // Writes under a read-only lock. The value must differ from the byte already there, or the
    // checksum cannot show the write.
    auto scribble = [&](std::uint8_t value) {
        IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
        bytes[3] = value;
        IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    };
    IOSurfaceSetContentChecks(false);
    EXPECT_FALSE(IOSurfaceContentChecks());
    scribble(1);
    // Switched on while a read lock taken unchecked is held: that lock's unlock checks nothing.
    IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
    // Whether to check was settled when the first read-only lock was taken, so this switch does
    // not affect the lock now held.
    IOSurfaceSetContentChecks(true);
    bytes[4] = 2;
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 0u);
    // Checked again from the next first read lock, from the contents as they are then.
    IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
    // The unchecked lock discarded any remembered checksum, so this pair starts from a fresh one
    // that already includes the bytes written above.
    IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 0u);
    scribble(3);
    EXPECT_EQ(IOSurfaceGetLockStatistics().readOnlyViolations, 1u);
}

TEST(IOSurface, LocksFromManyThreadsBalance) {
    IOSurfaceRef s = IOSurfaceCreate({64, 64, kCVPixelFormatType_32BGRA});
    std::uint64_t outstanding = IOSurfaceGetLockStatistics().outstanding;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Locks from different threads may overlap on the one surface: its mutex guards
                // its own counts, while the process totals are atomic.
                IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
                IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
            }
        });
    // The threads use s by reference, and the counts are final only once all have finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(IOSurfaceGetLockCount(s), 0u);
    EXPECT_EQ(IOSurfaceGetLockStatistics().outstanding, outstanding);

    // A surface dropped while locked takes its locks with it, and the fault is counted.
    std::uint64_t dropped = IOSurfaceGetLockStatistics().droppedWhileLocked;
    IOSurfaceLock(s, 0, nullptr);
    EXPECT_EQ(IOSurfaceGetLockStatistics().outstanding, outstanding + 1);
    // This drops the last reference, so the destructor runs here. It takes the held lock off
    // outstanding and counts one dropped surface, not an unlock.
    s.reset();
    EXPECT_EQ(IOSurfaceGetLockStatistics().outstanding, outstanding);
    EXPECT_EQ(IOSurfaceGetLockStatistics().droppedWhileLocked, dropped + 1);
}

}  // namespace fxx::IOSurface_test
