/*
 * Checks a store of rendered pictures that is bounded in bytes and empties itself after a time
 * without hits. Time comes from a clock moved by hand, and the idle check is called directly,
 * except in the one test that lets the timer's thread run. Tests declare the clock before the
 * cache, because the cache is given a function that refers to it and must be destroyed first.
 */
#include "ui/TextImageCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "image/Image.h"
#include "ui/TextSettings.h"
#include "ui/tests/TextFixtures.h"

namespace fxx::TextImageCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using std::chrono::seconds;

// An image without pixels: the store only reads its descriptor.
ImagePtr described(Image::Format format, unsigned mask, int w, int h) {
    ImagePtr image(new Image);
    image->size = Size{w, h};
    image->format = format;
    image->channelMask = Image::ChannelMask(mask);
    image->dod = Box(0, 0, w, h);
    return image;
}
ImagePtr frame(int w = 1920, int h = 1080) { return described(Image::kFormat_Float, 15, w, h); }

// A clock the test moves by hand; the timer's thread may read it at any time.
struct TestClock {
    std::chrono::steady_clock::time_point now() const { return start + seconds(offset.load()); }
    TextImageCache::Clock function() {
        return [this] { return now(); };
    }
    void set(long s) { offset = s; }
    std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
    std::atomic<long> offset{0};
};

// A store whose timer never fires by itself during a test.
constexpr unsigned long kNever = 3600ul * 1000;

TEST(TextImageCache, CountsBytesByFormatChannelsAndDataBox) {
    struct Case {
        Image::Format format;
        unsigned mask;
        int w, h;
        std::size_t bytes;
    };
    // Bytes are the area of the data box times channels times bytes per channel: 10 x 3 x 4 x 1 =
    // 120 for UInt8 with mask 15. Mask 14 is charged like four channels, 30 x 4 x 2 = 240,
    // although it has three bits set.
    for (Case const& c : {Case{Image::kFormat_Float, 15, 1920, 1080, 33177600}, Case{Image::kFormat_UInt8, 15, 10, 3, 120},
                          Case{Image::kFormat_Half, 14, 10, 3, 240}, Case{Image::kFormat_UInt16, 768, 10, 3, 120},
                          Case{Image::kFormat_UInt8, 1, 10, 3, 30}, Case{Image::kFormat_Float, 2, 10, 3, 120},
                          Case{Image::kFormat_Float, 0, 10, 3, 0}}) {
        EXPECT_EQ(TextImageCache::valueSizeInBytesFunc(described(c.format, c.mask, c.w, c.h)), c.bytes)
            << c.format << " " << c.mask;
    }
    // The data box counts, not the frame size.
    ImagePtr tile = frame();
    tile->dod = Box(100, 100, 110, 105);
    EXPECT_EQ(TextImageCache::valueSizeInBytesFunc(tile), 10u * 5 * 16);
}

TEST(TextImageCache, StoresOnceAndHandsOutTheSameObject) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    ImagePtr first = frame(64, 32);
    cache.put("k", first);
    // A second image under a known key is dropped, so everyone who asks for the key shares the
    // first object.
    cache.put("k", frame(64, 32));
    EXPECT_EQ(cache.get("k").get(), first.get());
    EXPECT_EQ(cache.get("other"), nullptr);
    EXPECT_EQ(cache.size(), 1u);
}

// The timer starts with the first image that is really stored, so a store that has never held
// anything has none running.
TEST(TextImageCache, EmptyImagesAreNotStoredAndStartNoTimer) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    cache.put("wide", frame(0, 10));
    cache.put("tall", frame(10, 0));
    cache.put("null", nullptr);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.timerRunning());
    cache.put("real", frame(1, 1));
    EXPECT_TRUE(cache.timerRunning());
}

TEST(TextImageCache, KeepsImagesUntilAThousandMillionBytesThenEvictsTheLeastRecent) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    // 30 full-HD float frames are 995,328,000 bytes: below the bound, all kept.
    for (int i = 0; i < 30; ++i) cache.put("frame" + std::to_string(i), frame());
    EXPECT_EQ(cache.size(), 30u);
    // The 31st passes the bound; from the 32nd on each new image evicts one old image.
    cache.put("frame30", frame());
    EXPECT_EQ(cache.size(), 31u);
    ASSERT_TRUE(cache.get("frame0"));  // now the most recent
    cache.put("frame31", frame());
    EXPECT_EQ(cache.size(), 31u);
    EXPECT_TRUE(cache.get("frame0"));
    EXPECT_FALSE(cache.get("frame1"));
    // Fetching frame0 made it more recent than frame30, so the next to go are frame1 and then
    // frame2.
    cache.put("frame32", frame());
    EXPECT_FALSE(cache.get("frame2"));
    EXPECT_EQ(cache.bytes(), 31u * 33177600u);
}

TEST(TextImageCache, ThreeFullFramesAreAllKept) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    for (char const* key : {"a", "b", "c"}) cache.put(key, frame());
    for (char const* key : {"a", "b", "c"}) EXPECT_TRUE(cache.get(key)) << key;
}

TEST(TextImageCache, EmptiesAfterTwentyMinutesWithoutAHit) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    cache.put("a", frame(8, 8));
    clock.set(600);
    cache.put("b", frame(8, 8));  // stores after the first do not restart the idle time
    clock.set(1200);
    // Called by hand, since this timer does not fire. The call at 1201 clears the store although b
    // is only 601 seconds old.
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 2u);  // exactly twenty minutes: not yet
    clock.set(1201);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
    // The clearing restarts the twenty minutes.
    cache.put("c", frame(8, 8));
    // c is stored at 1201, the moment of the clearing, so 2401 is exactly 1200 seconds later and
    // 2402 is the first second past the limit.
    clock.set(1201 + 1200);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 1u);
    clock.set(1201 + 1201);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(TextImageCache, AHitPostponesTheClearing) {
    TestClock clock;
    TextImageCache cache(clock.function(), kNever);
    cache.put("a", frame(8, 8));
    clock.set(1199);
    ASSERT_TRUE(cache.get("a"));
    // Without the hit at 1199 this check would clear the store; with it only 2 seconds have
    // passed.
    clock.set(1201);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 1u);
    // A miss does not count as access.
    clock.set(2000);
    EXPECT_FALSE(cache.get("absent"));
    // 2400 is 1201 seconds after the hit. Had the miss at 2000 counted, only 400 would have passed
    // and the image would stay.
    clock.set(1199 + 1201);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(TextImageCache, TheTimerThreadRunsTheIdleCheck) {
    TestClock clock;
    TextImageCache cache(clock.function(), 1);
    cache.put("a", frame(8, 8));
    clock.set(5000);
    // Measured with the real clock, as the test clock stands still. The deadline turns a timer
    // that never runs into a failure instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (cache.size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(TextImageCache, OneSharedInstance) {
    TextImageCache& a = TextImageCache::shared();
    TextImageCache& b = TextImageCache::shared();
    EXPECT_EQ(&a, &b);
}

TEST(TextImageCache, KeySpellsOutEverythingThePictureDependsOn) {
    ImagePtr input = test::floatImage(1920, 1080);
    // put ignores a second image under a known key, so two different pictures must not share one,
    // or the wrong one would be handed out. The four colour numbers run together without
    // separators, six decimals each.
    std::string key = TextImageCache::keyFor(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {1, 1});
    EXPECT_EQ(key, "1920,1080,0.0000000.0000000.0000001.000000,/f/R.otf,/f/B.otf,,Hi," + TextSettings().toString(", ") +
                       ",renderScale: {1.000000, 1.000000}");
    // A proxy render has a key of its own; so has a tile.
    EXPECT_NE(TextImageCache::keyFor(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {0.5f, 0.5f}),
              key);
    // The frame size stays 1920 x 1080, so the key begins as before and only the data box is
    // added.
    input->dod = Box(0, 0, 960, 540);
    EXPECT_EQ(TextImageCache::keyFor(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {1, 1}),
              key + ",dataBox: {0, 0, 960, 540}");
}

}  // namespace
}  // namespace fxx::TextImageCache_test
