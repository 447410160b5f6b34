/*
 * Follows the bytes of images through the allocator that books them and the cache that recycles
 * them. The first tests cover the allocator alone: its cap, the percent setting behind it and its
 * counters. The cache tests then use a private allocator as a witness: an image is created there,
 * registered with add, moved to the stored list by its last release, and handed out again by find.
 * When reserve, clear, setMaxSize or the last consumer destroys it, usedMemory falls, so
 * storedSize and usedMemory together tell kept images from freed ones.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "tests/support/ImageFixture.h"

namespace fxx::ImageCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

Image::Descriptor floatRGBA(Box const& dod) { return test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod); }

TEST(CpuImageAllocator, CapIsAShareOfPhysicalMemoryInSinglePrecision) {
    std::uint64_t const gib16 = 17179869184ull;
    // 80 percent as a float is 13421773 / 2^24; times 2^34 bytes that is 13421773 x 1024 =
    // 13743895552. Double precision would give the other number.
    EXPECT_EQ(CpuEngine::ImageAllocator::capFor(80.0f, gib16), 13743895552ull);  // not 13743895347
    EXPECT_EQ(CpuEngine::ImageAllocator::capFor(150.0f, gib16), 25769803776ull);  // above physical: accepted
    // A negative share ends at 0 instead of wrapping round to a huge unsigned cap.
    EXPECT_EQ(CpuEngine::ImageAllocator::capFor(-5.0f, gib16), 0u);
    CpuEngine::ImageAllocator allocator;
    EXPECT_EQ(allocator.maxMemory(), CpuEngine::ImageAllocator::capFor(80.0f, System::getTotalPhysicalMemorySize()));
}

// The setting reader is a plain function with no state of its own, so the tests pass it the value
// through this variable.
Value storedPercent;
// Another key, or nothing stored, gives the caller's fallback; that is how the first case below
// arrives at 80.
Value readPercent(ID const& key, Value const& fallback) {
    return key == ID("memory.maxPercent") && !storedPercent.empty() ? storedPercent : fallback;
}

TEST(CpuImageAllocator, PercentSettingOfEveryValueKind) {
    struct Case {
        Value stored;
        float percent;
    } const cases[] = {
        {Value(), 80.0f},           {Value(50.0f), 50.0f},       {Value(62.5), 62.5f},
        {Value(std::int32_t(70)), 70.0f}, {Value(std::uint32_t(90)), 90.0f}, {Value(true), 1.0f},
        {Value("75"), 0.0f},  // a text is not a number here
    };
    setImageSettingReader(&readPercent);
    // Built with an explicit cap, yet maxMemPercent follows the setting: it is read at each call,
    // since one allocator answers differently as storedPercent changes.
    CpuEngine::ImageAllocator allocator(std::uint64_t(0));
    for (Case const& c : cases) {
        storedPercent = c.stored;
        EXPECT_EQ(allocator.maxMemPercent(), c.percent);
    }
    // The default constructor, unlike the one given a number, derives its cap from the setting.
    storedPercent = Value(50.0f);
    EXPECT_EQ(CpuEngine::ImageAllocator().maxMemory(),
              CpuEngine::ImageAllocator::capFor(50.0f, System::getTotalPhysicalMemorySize()));
    // Reader and value are both put back, because allocators built by default in other tests would
    // otherwise take this percentage.
    setImageSettingReader(nullptr);
    storedPercent = Value();
}

TEST(CpuImageAllocator, BooksUsedAndPeakBytes) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    std::uint64_t const bytes = 100 * 50 * 16;
    {
        ImagePtr a = allocator.create(floatRGBA(Box(0, 0, 100, 50)), Image::kType_Device);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, Image::kType_Host);  // whatever was asked for
        // The image remembers its allocator, and through it the release gives the bytes back.
        EXPECT_EQ(a->allocator, &allocator);
        EXPECT_EQ(allocator.usedMemory(), bytes);
        ImagePtr b = allocator.create(floatRGBA(Box(0, 0, 100, 50)), Image::kType_Host);
        EXPECT_EQ(allocator.usedMemory(), 2 * bytes);
    }
    EXPECT_EQ(allocator.usedMemory(), 0u);  // the last releases came back to the allocator
    // Both images were alive together, so the peak is 2 x 80000 = 160000 bytes although nothing is
    // in use now.
    EXPECT_EQ(allocator.maxUsed(), 2 * bytes);
    allocator.clearStats();
    EXPECT_EQ(allocator.maxUsed(), 2 * bytes);  // the peak is never reset
}

// A cache over a private allocator, so that every destruction is visible in its books.
struct CacheTest : ::testing::Test {
    // googletest builds a new fixture for each test, so the books start at zero. The caches are
    // locals of the test bodies and are gone before this member is destroyed.
    CpuEngine::ImageAllocator allocator{std::uint64_t(1) << 30};
    ImagePtr make(Box const& dod) { return allocator.create(floatRGBA(dod), Image::kType_Engine); }
};

TEST_F(CacheTest, ReleasedImagesAreKeptAndFoundAgainWithTheNewDescriptor) {
    ImageCache cache(1 << 20);
    std::uint64_t const bytes = 100 * 50 * 16;
    // Kept for comparing addresses only; it holds no reference, so the end of the block below is
    // the last release.
    Image* raw;
    {
        ImagePtr image = cache.add(make(Box(0, 0, 100, 50)));
        raw = image.get();
        EXPECT_EQ(raw->cache, &cache);
        EXPECT_EQ(cache.inUseSize(), bytes);
    }
    EXPECT_EQ(cache.storedSize(), bytes);
    EXPECT_EQ(cache.inUseSize(), 0u);
    EXPECT_EQ(allocator.usedMemory(), bytes);  // alive in the stored list

    // The transposed box needs the same 80000 bytes, so this shows that width and height are
    // matched and not just the byte count.
    EXPECT_FALSE(cache.find(floatRGBA(Box(0, 0, 50, 100))));  // transposed: not the same shape
    // Also 100 by 50, but moved by 10: position, frame size and alpha type do not hinder a match
    // and are overwritten with the wanted ones.
    Image::Descriptor wanted = floatRGBA(Box(10, 10, 110, 60));
    wanted.size = Size{1920, 1080};
    wanted.alphaType = Image::ALPHA_PREMULT;
    ImagePtr again = cache.find(wanted);
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->dod, Box(10, 10, 110, 60));
    EXPECT_EQ(again->size, (Size{1920, 1080}));
    EXPECT_EQ(again->alphaType, Image::ALPHA_PREMULT);
    EXPECT_EQ(cache.storedSize(), 0u);
    EXPECT_EQ(cache.inUseSize(), bytes);
}

TEST_F(CacheTest, FindTakesTheLastReleasedAndReserveEvictsTheLongestIdle) {
    ImageCache cache(1 << 20);
    std::uint64_t const bytes = 64 * 64 * 16;
    ImagePtr first = cache.add(make(Box(0, 0, 64, 64)));
    ImagePtr second = cache.add(make(Box(0, 0, 64, 64)));
    Image* firstRaw = first.get();
    Image* secondRaw = second.get();
    // The order of these two releases matters: first has then been idle longer than second.
    first.reset();
    second.reset();
    EXPECT_EQ(cache.storedSize(), 2 * bytes);
    ImagePtr found = cache.find(floatRGBA(Box(0, 0, 64, 64)));
    EXPECT_EQ(found.get(), secondRaw);
    // Puts the second image back as the latest release, leaving first as the one to evict.
    found.reset();
    // Room for all but one stored image: the first released goes.
    cache.reserve((1 << 20) - bytes);
    // Of 1048576 bytes, 983040 are reserved, which leaves room for one image of 65536 where two
    // were stored.
    EXPECT_EQ(cache.storedSize(), bytes);
    EXPECT_EQ(allocator.usedMemory(), bytes);
    EXPECT_EQ(cache.find(floatRGBA(Box(0, 0, 64, 64))).get(), secondRaw);
    (void)firstRaw;
}

TEST_F(CacheTest, AnImageLargerThanTheLimitStaysUnregistered) {
    ImageCache cache(1000);
    {
        // 160000 bytes against a limit of 1000: add still returns a usable image, but does not
        // count it or take it back on release.
        ImagePtr big = cache.add(make(Box(0, 0, 100, 100)));
        EXPECT_EQ(big->cache, nullptr);
        EXPECT_EQ(cache.inUseSize(), 0u);
    }
    EXPECT_EQ(cache.storedSize(), 0u);
    EXPECT_EQ(allocator.usedMemory(), 0u);  // freed through its allocator
}

TEST_F(CacheTest, ClearDetachesImagesInUseAndSetMaxSizeEmptiesOnChange) {
    ImageCache cache(1 << 20);
    ImagePtr held = cache.add(make(Box(0, 0, 32, 32)));
    // The returned pointer dies at the end of the statement, and with it the last reference.
    cache.add(make(Box(0, 0, 16, 16)));  // released at once: stored
    EXPECT_GT(cache.storedSize(), 0u);
    cache.setMaxSize(1 << 20);  // the same limit keeps everything
    EXPECT_GT(cache.storedSize(), 0u);
    cache.setMaxSize(1 << 21);  // another limit empties the cache
    EXPECT_EQ(cache.storedSize(), 0u);
    // The held image is still alive, but a detached image no longer counts as in use by the cache.
    EXPECT_EQ(cache.inUseSize(), 0u);
    EXPECT_TRUE(held->detached);
    EXPECT_EQ(allocator.usedMemory(), 32u * 32 * 16);
    // A detached image goes straight back to the allocator on its last release and does not enter
    // the stored list.
    held.reset();
    EXPECT_EQ(allocator.usedMemory(), 0u);
    EXPECT_EQ(cache.storedSize(), 0u);
    EXPECT_EQ(cache.inUseSize(), 0u);
}

TEST_F(CacheTest, TheLastConsumerEmptiesTheCache) {
    ImageCache cache(1 << 20);
    cache.addConsumer();
    cache.addConsumer();
    cache.add(make(Box(0, 0, 8, 8)));
    // One of two consumers leaves, so the stored image has to survive; the next call brings the
    // count to zero.
    cache.clearConsumer();
    EXPECT_GT(cache.storedSize(), 0u);
    cache.clearConsumer();
    EXPECT_EQ(cache.storedSize(), 0u);
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

TEST_F(CacheTest, ManyThreadsRecycleWithoutLosingImages) {
    ImageCache cache(1 << 22);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Only three widths, 16 to 18, so the threads keep competing for the same few
                // shapes.
                Image::Descriptor d = floatRGBA(Box(0, 0, 16 + i % 3, 16));
                ImagePtr image = cache.find(d);
                if (!image) image = cache.add(allocator.create(d, Image::kType_Engine));
                // If two threads were handed the same image, they would race on this byte, which a
                // thread sanitizer reports.
                image->data[0] = std::uint8_t(i);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(cache.inUseSize(), 0u);
    // With nothing in use, each booked byte has to belong to a stored image; a difference would
    // mean a lost or doubly counted one.
    EXPECT_EQ(allocator.usedMemory(), cache.storedSize());
    cache.clear();
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

}  // namespace
}  // namespace fxx::ImageCache_test
