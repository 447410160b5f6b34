/*
 * Checks when the cache drops its flows and which object it hands back, moving a hand-set clock
 * forward and calling timerFunc directly so that no test has to wait.
 */
#include "effects/blur/motion/FlowCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "image/Image.h"

namespace fxx::FlowCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using std::chrono::seconds;

// Writes no pixel values, since the tests compare only pointers and entry counts.
ImagePtr flow(int w, int h) {
    ImagePtr image(new Image);
    image->size = Size{w, h};
    image->format = Image::kFormat_Float;
    image->channelMask = Image::kChannelMask_RGBA;
    image->dod = Box(0, 0, w, h);
    return image;
}

struct TestClock {
    std::chrono::steady_clock::time_point now() const { return start + seconds(offset.load()); }
    // The lambda keeps a pointer to this clock, so each test declares the clock before the cache,
    // which is then destroyed first.
    FlowCache::Clock function() {
        return [this] { return now(); };
    }
    std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
    std::atomic<long> offset{0};
};

constexpr unsigned long kNever = 3600ul * 1000;

TEST(FlowCache, EmptiesAfterTwentyMinutesWithoutAHit) {
    TestClock clock;
    FlowCache cache(clock.function(), kNever);
    cache.put("f0", flow(8, 8));
    clock.offset = 900;
    cache.put("f1", flow(8, 8));  // stores after the first do not restart the idle time
    clock.offset = 1200;
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 2u);
    // The limit itself still keeps the flows; one second past it drops both, though "f1" is only
    // 301 seconds old.
    clock.offset = 1201;
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(FlowCache, AHitKeepsTheFlowsAnotherTwentyMinutes) {
    TestClock clock;
    FlowCache cache(clock.function(), kNever);
    ImagePtr f = flow(8, 8);
    cache.put("f0", f);
    clock.offset = 1000;
    EXPECT_EQ(cache.get("f0").get(), f.get());  // the stored object, shared
    // 1100 seconds after the hit at 1000; the check at 2201 comes 1201 after it.
    clock.offset = 2100;
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 1u);
    clock.offset = 2201;
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(FlowCache, AKeyKeepsItsFirstFlow) {
    FlowCache cache(&std::chrono::steady_clock::now, kNever);
    ImagePtr first = flow(4, 4);
    cache.put("k", first);
    // An equal-sized but distinct object, so only the pointer shows which one was kept.
    cache.put("k", flow(4, 4));
    EXPECT_EQ(cache.get("k").get(), first.get());
    EXPECT_EQ(&FlowCache::shared(), &FlowCache::shared());
    EXPECT_EQ(FlowCache::shared().idleLimit(), seconds(1200));
}

}  // namespace
}  // namespace fxx::FlowCache_test
