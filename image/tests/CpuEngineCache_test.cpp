// The CPU engine with an image cache attached: idle images of the same format, channel mask and
// data-box size are handed out again, nothing else is; the cache keeps to its limit by evicting
// the longest idle; images still held when the cache empties or goes away are freed when their
// last holder lets go. Every allocation and every free is seen in a private allocator's books.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "image/OutputOffer.h"
#include "tests/support/ImageFixture.h"

namespace fxx::CpuEngineCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

Image::Descriptor floatRGBA(Box const& dod, Image::AlphaType alpha = Image::ALPHA_UNKNOWN) {
    return test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod, alpha);
}

// An allocator that counts what it makes, over a large fixed cap.
struct CountingAllocator : CpuEngine::ImageAllocator {
    CountingAllocator() : CpuEngine::ImageAllocator(std::uint64_t(1) << 32) {}
    ImagePtr llCreate(Image::Descriptor const& d) override {
        ++made;
        return CpuEngine::ImageAllocator::llCreate(d);
    }
    int made = 0;
};

struct CpuCache : ::testing::Test {
    CountingAllocator allocator;
    std::unique_ptr<ImageCache> cache = std::make_unique<ImageCache>(std::uint64_t(1) << 24);
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine(&allocator)};
    CpuCache() { engine->setCache(cache.get()); }
};

TEST_F(CpuCache, AReleasedImageIsHandedOutAgainForTheSameShapeAnywhere) {
    Image* first;
    {
        ImagePtr image = engine->create(floatRGBA(Box(0, 0, 40, 30)), Image::kType_Engine);
        first = image.get();
        EXPECT_EQ(image->cache, cache.get());
        EXPECT_EQ(cache->inUseSize(), 40u * 30 * 16);
    }
    EXPECT_EQ(cache->storedSize(), 40u * 30 * 16);
    EXPECT_EQ(allocator.usedMemory(), 40u * 30 * 16);  // kept, not freed

    // Another place, frame and alpha type: the same memory, described anew.
    Image::Descriptor wanted = floatRGBA(Box(-7, 100, 33, 130), Image::ALPHA_PREMULT);
    wanted.size = Size{3840, 2160};
    ImagePtr again = engine->create(wanted, Image::kType_Host);
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->descriptor(), wanted);
    EXPECT_EQ(again->type, Image::kType_Host);
    EXPECT_EQ(allocator.made, 1);
    EXPECT_EQ(cache->storedSize(), 0u);
    EXPECT_EQ(cache->inUseSize(), 40u * 30 * 16);
    // Every pixel of the box is addressable: the last one lies at the block's end.
    EXPECT_EQ(again->pixel(32, 129) + 16, again->data + 40 * 30 * 16);

    // A one-channel image recycled for a descriptor that names an alpha type is opaque, as a new
    // one would be.
    Image::Descriptor matte = test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 8, 8));
    engine->create(matte, Image::kType_Engine);
    matte.alphaType = Image::ALPHA_PREMULT;
    EXPECT_EQ(engine->create(matte, Image::kType_Engine)->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_EQ(allocator.made, 2);
}

TEST_F(CpuCache, NoImageIsHandedOutForAnotherFormatMaskOrSize) {
    Box const box(0, 0, 16, 8);
    Image::Descriptor const stored = floatRGBA(box);
    struct Case {
        char const* name;
        Image::Descriptor d;
    } const cases[] = {
        {"8-bit", test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 64, 8))},  // same bytes
        {"half", test::descriptor(Image::kFormat_Half, Image::kChannelMask_RGBA, Box(0, 0, 32, 8))},
        {"colour only", test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGB, box)},
        {"alpha", test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 64, 8))},
        {"turned", floatRGBA(Box(0, 0, 8, 16))},
        {"narrower", floatRGBA(Box(0, 0, 15, 8))},
        {"lower", floatRGBA(Box(0, 0, 16, 7))},
    };
    for (Case const& c : cases) {
        Image* idle = engine->create(stored, Image::kType_Engine).get();  // made (or found) and released
        int const made = allocator.made;
        ImagePtr other = engine->create(c.d, Image::kType_Engine);
        EXPECT_NE(other.get(), idle) << c.name;
        EXPECT_EQ(allocator.made, made + 1) << c.name;
        EXPECT_EQ(other->format, c.d.format) << c.name;
        EXPECT_EQ(other->channelMask, c.d.channelMask) << c.name;
        EXPECT_EQ(other->dod, c.d.dod) << c.name;
        EXPECT_EQ(engine->create(stored, Image::kType_Engine).get(), idle) << c.name;  // still there
    }
}

TEST_F(CpuCache, TheLongestIdleImageGoesFirstAndTheLimitHolds) {
    std::uint64_t const bytes = 64 * 64 * 16;
    cache->setMaxSize(2 * bytes);
    Box const shapes[] = {Box(0, 0, 64, 64), Box(0, 0, 32, 128), Box(0, 0, 128, 32)};  // equal bytes
    Image* made[3];
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            EXPECT_EQ(cache->storedSize(), 2 * bytes);
        }
        made[i] = engine->create(floatRGBA(shapes[i]), Image::kType_Engine).get();  // released at once
        EXPECT_LE(cache->storedSize(), 2 * bytes);
    }
    // Making the third evicted the first (idle longest) and freed it through the allocator.
    EXPECT_EQ(allocator.usedMemory(), 2 * bytes);
    EXPECT_EQ(engine->create(floatRGBA(shapes[2]), Image::kType_Engine).get(), made[2]);
    EXPECT_EQ(engine->create(floatRGBA(shapes[1]), Image::kType_Engine).get(), made[1]);
    int const before = allocator.made;
    engine->create(floatRGBA(shapes[0]), Image::kType_Engine);
    EXPECT_EQ(allocator.made, before + 1);
    EXPECT_LE(cache->storedSize(), 2 * bytes);
    EXPECT_EQ(allocator.usedMemory(), 2 * bytes);

    // Beyond the limit in use, images are made but not kept.
    std::vector<ImagePtr> held;
    for (int i = 0; i < 4; ++i) held.push_back(engine->create(floatRGBA(shapes[0]), Image::kType_Engine));
    EXPECT_EQ(cache->inUseSize(), 2 * bytes);
    EXPECT_EQ(held[3]->cache, nullptr);
    held.clear();
    // The two kept join the idle one (a release does not evict: the next image made does); the
    // other two are freed.
    EXPECT_EQ(allocator.usedMemory(), 3 * bytes);
    EXPECT_EQ(cache->inUseSize(), 0u);
    engine->create(floatRGBA(Box(0, 0, 16, 16)), Image::kType_Engine);
    EXPECT_LE(cache->storedSize(), 2 * bytes);
}

TEST_F(CpuCache, ImagesOutlivingTheCachesConsumersAreFreedByTheirLastHolder) {
    std::uint64_t const bytes = 20 * 10 * 16;
    cache->addConsumer();
    ImagePtr held = engine->create(floatRGBA(Box(0, 0, 20, 10)), Image::kType_Engine);
    engine->create(floatRGBA(Box(0, 0, 10, 20)), Image::kType_Engine);  // idle
    EXPECT_EQ(allocator.usedMemory(), 2 * bytes);
    cache->clearConsumer();  // the last consumer: the idle image is freed, the held one let go
    EXPECT_EQ(allocator.usedMemory(), bytes);
    EXPECT_TRUE(held->detached);
    held.reset();
    EXPECT_EQ(allocator.usedMemory(), 0u);
    EXPECT_EQ(cache->storedSize(), 0u);
    EXPECT_EQ(cache->inUseSize(), 0u);

    // The same when the cache itself goes: its images are freed, the engine makes plain ones.
    held = engine->create(floatRGBA(Box(0, 0, 20, 10)), Image::kType_Engine);
    engine->create(floatRGBA(Box(0, 0, 10, 20)), Image::kType_Engine);
    engine->setCache(nullptr);
    cache.reset();
    EXPECT_EQ(allocator.usedMemory(), bytes);
    held.reset();
    EXPECT_EQ(allocator.usedMemory(), 0u);
    ImagePtr plain = engine->create(floatRGBA(Box(0, 0, 20, 10)), Image::kType_Engine);
    EXPECT_EQ(plain->cache, nullptr);
    plain.reset();
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

TEST(CpuEngineWithoutCache, MakesEveryImageAndFreesItOnRelease) {
    CountingAllocator allocator;
    CpuEngine engine(&allocator);
    for (int i = 0; i < 3; ++i) {
        ImagePtr image = engine.create(floatRGBA(Box(0, 0, 8, 8)), Image::kType_Engine);
        EXPECT_EQ(image->cache, nullptr);
        EXPECT_EQ(image->allocator, &allocator);
    }
    EXPECT_EQ(allocator.made, 3);
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

TEST(CpuEngineWithCache, ImagesWithoutPixelsAreNotKept) {
    CountingAllocator allocator;
    ImageCache cache(1 << 20);
    CpuEngine engine(&allocator);
    engine.setCache(&cache);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.create(floatRGBA(Box()), Image::kType_Engine)->cache, nullptr);
    EXPECT_EQ(allocator.made, 3);
    EXPECT_EQ(cache.storedSize(), 0u);
}

// With the idle images bounded by the peak (the host's CPU cache), images of sizes that never come
// again (a frame's tiles cut at its edges, each of its own size) are not kept up to the limit: the
// idle bytes stay within twice the most held at once, while a frame's working images of the same
// sizes are still handed out again.
TEST_F(CpuCache, IdleImagesStayWithinTwiceThePeakOfThoseInUse) {
    cache->boundIdleByPeak(true);
    std::uint64_t const one = 20 * 20 * 16;
    for (int w = 20; w < 220; ++w) {
        ImagePtr a = engine->create(floatRGBA(Box(0, 0, w, 20)), Image::kType_Engine);
        ImagePtr b = engine->create(floatRGBA(Box(0, 0, 20, 20)), Image::kType_Engine);
        EXPECT_LE(cache->storedSize(), 2 * cache->peakInUseSize());
    }
    // The peak: the widest picture beside a small one. Kept without the bound: all 200 sizes, some
    // 50 times as much.
    EXPECT_EQ(cache->peakInUseSize(), 219 * 20 * 16 + one);
    EXPECT_LE(allocator.usedMemory(), 2 * cache->peakInUseSize());
    int const made = allocator.made;
    { ImagePtr again = engine->create(floatRGBA(Box(5, 5, 25, 25)), Image::kType_Engine); }
    EXPECT_EQ(allocator.made, made);  // the size that recurs was kept

    // Given back: nothing idle, and the peak starts again from what is held.
    ImagePtr held = engine->create(floatRGBA(Box(0, 0, 10, 10)), Image::kType_Engine);
    cache->releaseIdle();
    EXPECT_EQ(cache->storedSize(), 0u);
    EXPECT_EQ(cache->peakInUseSize(), 10u * 10 * 16);
    EXPECT_EQ(allocator.usedMemory(), 10u * 10 * 16);
}

// With frames marked, an image idle through a whole frame goes as the next begins, while one taken
// again in every frame stays: a moving canvas of a new size each frame is not kept frame after frame.
TEST_F(CpuCache, AnImageIdleThroughAWholeFrameGoesAsTheNextBegins) {
    cache->boundIdleByPeak(true);
    std::uint64_t const steady = 30 * 30 * 16;
    for (int frame = 0; frame < 20; ++frame) {
        cache->frameBegins();
        ImagePtr a = engine->create(floatRGBA(Box(0, 0, 30, 30)), Image::kType_Engine);
        ImagePtr canvas = engine->create(floatRGBA(Box(0, 0, 40 + frame, 30)), Image::kType_Engine);
        a.reset();
        canvas.reset();
        // This frame's two and the last frame's canvas, none older.
        std::uint64_t const last = frame > 0 ? std::uint64_t(40 + frame - 1) * 30 * 16 : 0;
        EXPECT_EQ(cache->storedSize(), steady + std::uint64_t(40 + frame) * 30 * 16 + last) << "frame " << frame;
    }
    EXPECT_EQ(allocator.made, 1 + 20);  // the steady image was made once
    cache->frameBegins();
    cache->frameBegins();
    EXPECT_EQ(cache->storedSize(), 0u);
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

// Without the bound (the OpenCL engine's cache), idle images stay up to the limit as before.
TEST_F(CpuCache, WithoutTheBoundIdleImagesStayUpToTheLimit) {
    for (int w = 20; w < 60; ++w) engine->create(floatRGBA(Box(0, 0, w, 20)), Image::kType_Engine);
    EXPECT_EQ(allocator.made, 40);
    EXPECT_EQ(cache->storedSize(), allocator.usedMemory());
    EXPECT_GT(cache->storedSize(), 2 * cache->peakInUseSize());
}

// A picture the heap cannot give while idle images hold memory: they are given back and the picture
// is asked for once more; with nothing idle the failure is the caller's.
struct ScarceAllocator : CountingAllocator {
    ImageCache* cache = nullptr;
    ImagePtr llCreate(Image::Descriptor const& d) override {
        if (cache && cache->storedSize() > 0) throw std::bad_alloc();  // the idle images hold it
        if (refuse) throw std::bad_alloc();
        return CountingAllocator::llCreate(d);
    }
    bool refuse = false;
};

TEST(CpuEngineWithCache, AFailedPictureIsAskedForAgainOnceIdleImagesAreGivenBack) {
    ScarceAllocator allocator;
    ImageCache cache(1 << 24);
    allocator.cache = &cache;
    CpuEngine engine(&allocator);
    engine.setCache(&cache);
    engine.create(floatRGBA(Box(0, 0, 30, 30)), Image::kType_Engine);  // released: idle
    ASSERT_GT(cache.storedSize(), 0u);
    ImagePtr made = engine.create(floatRGBA(Box(0, 0, 40, 40)), Image::kType_Engine);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->dod, Box(0, 0, 40, 40));
    EXPECT_EQ(cache.storedSize(), 0u);
    made.reset();
    cache.releaseIdle();
    allocator.refuse = true;
    EXPECT_THROW(engine.create(floatRGBA(Box(0, 0, 50, 50)), Image::kType_Engine), std::bad_alloc);
}

// An offered destination goes to the wanted image of its kind (four float channels over exactly its
// box) that the installing thread creates, once, in the tile's own pixels; images of another kind
// are not counted, other threads are not offered it, and the offer knows which image a result was.
TEST_F(CpuCache, AnOfferedDestinationGoesToTheWantedImageOfItsKindOnItsThread) {
    Box const box(2, 1, 10, 5);
    test::GuardedImage const view(floatRGBA(box));
    ImagePtr const tile = view.image;
    Image::Descriptor const d = floatRGBA(box, Image::ALPHA_STRAIGHT);
    OutputOffer offer(tile, 1);
    ImagePtr const first = engine->create(d, Image::kType_Engine);
    ImagePtr const other = engine->create(floatRGBA(Box(0, 0, 8, 4)), Image::kType_Engine);
    ImagePtr fromAnotherThread;
    std::thread([&] { fromAnotherThread = engine->create(d, Image::kType_Engine); }).join();
    ImagePtr const second = engine->create(d, Image::kType_Engine);
    ImagePtr const third = engine->create(d, Image::kType_Engine);
    EXPECT_NE(first, tile);
    EXPECT_EQ(second, tile);
    EXPECT_EQ(second->data, tile->data);
    EXPECT_EQ(second->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_NE(third, tile);
    EXPECT_NE(fromAnotherThread, tile);
    EXPECT_TRUE(offer.taken());
    EXPECT_EQ(offer.indexOf(first.get()), 0);
    EXPECT_EQ(offer.indexOf(second.get()), 1);
    EXPECT_EQ(offer.indexOf(third.get()), 2);
    EXPECT_EQ(offer.indexOf(other.get()), -1);
    offer.close();
    EXPECT_EQ(OutputOffer::current(), nullptr);
    EXPECT_NE(engine->create(d, Image::kType_Engine), tile);
}

}  // namespace
}  // namespace fxx::CpuEngineCache_test
