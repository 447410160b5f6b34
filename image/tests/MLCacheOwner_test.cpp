#include "image/MLCacheOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "image/Image.h"

namespace fxx::MLCacheOwner_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using std::chrono::seconds;

ImagePtr frame(int w, int h) {
    ImagePtr image(new Image);
    image->size = Size{w, h};
    image->format = Image::kFormat_Float;
    image->channelMask = Image::kChannelMask_RGBA;
    image->dod = Box(0, 0, w, h);
    return image;
}

struct TestClock {
    std::chrono::steady_clock::time_point now() const { return start + seconds(offset.load()); }
    MLCacheOwner::Clock function() {
        return [this] { return now(); };
    }
    std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
    std::atomic<long> offset{0};
};

constexpr unsigned long kNever = 3600ul * 1000;

TEST(MLCacheOwner, StoresOnlyImagesWithPixelsUnderAKey) {
    MLCacheOwner owner(seconds(60), &std::chrono::steady_clock::now, kNever);
    owner.put("", frame(4, 4));
    owner.put("wide", frame(4, 0));
    owner.put("tall", frame(0, 4));
    owner.put("none", ImagePtr());
    EXPECT_EQ(owner.size(), 0u);
    EXPECT_FALSE(owner.timerRunning());
    owner.put("k", frame(4, 4));
    EXPECT_EQ(owner.size(), 1u);
    EXPECT_TRUE(owner.timerRunning());
    EXPECT_EQ(owner.bytes(), 4u * 4 * 4 * 4);
}

TEST(MLCacheOwner, CountsPrematureEvictionsUntilTheIdleClear) {
    TestClock clock;
    // Two 1000-byte budget frames: every third store evicts the least recent one.
    MLCacheOwner owner(seconds(10), clock.function(), kNever, 2, 100);
    owner.put("a", frame(8, 8));
    owner.put("b", frame(8, 8));
    owner.put("c", frame(8, 8));  // evicts a
    EXPECT_FALSE(owner.get("a"));
    owner.put("a", frame(8, 8));  // a was needed again
    EXPECT_EQ(owner.prematureEvictions(), 1u);
    clock.offset = 11;
    owner.timerFunc();
    EXPECT_EQ(owner.size(), 0u);
    EXPECT_EQ(owner.prematureEvictions(), 0u);
}

TEST(MLCacheOwner, IdleCheckDoesNothingWhileTheProcessShutsDown) {
    TestClock clock;
    MLCacheOwner owner(seconds(10), clock.function(), kNever);
    owner.put("a", frame(2, 2));
    clock.offset = 100;
    g_GlobalSetdown = true;
    owner.timerFunc();
    g_GlobalSetdown = false;
    EXPECT_EQ(owner.size(), 1u);
    owner.timerFunc();
    EXPECT_EQ(owner.size(), 0u);
}

}  // namespace
}  // namespace fxx::MLCacheOwner_test
