#pragma once
// CPU engines for render tests whose images never start blank. Every image the allocator makes
// starts as garbage (each byte the allocator's: 0xFF is NaN in float and half and the maximum in
// the integer formats), and soil() turns every idle image of the cache into garbage again, so a
// render that reads a pixel it did not write shows it. CpuEngineSwap makes an engine the process
// context's CPU engine (the one renders on the CPU use) for the life of the object.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "host/PluginContext.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "platform/headless/HeadlessHost.h"

namespace hosttest {

class GarbageAllocator : public fxx::CpuEngine::ImageAllocator {
public:
    explicit GarbageAllocator(std::uint8_t byte) : fxx::CpuEngine::ImageAllocator(std::uint64_t(1) << 34), byte_(byte) {}

    boost::intrusive_ptr<fxx::Image> llCreate(fxx::Image::Descriptor const& d) override {
        boost::intrusive_ptr<fxx::Image> image = fxx::CpuEngine::ImageAllocator::llCreate(d);
        fillBytes(*image);
        std::lock_guard lock(mutex_);
        live_.insert(image.get());
        ++made_;
        return image;
    }
    void llDestroy(fxx::Image* image) override {
        {
            std::lock_guard lock(mutex_);
            live_.erase(image);
        }
        fxx::CpuEngine::ImageAllocator::llDestroy(image);
    }

    // Fills every image no one holds (those idle in a cache) with the byte again; their number.
    int soil() {
        std::lock_guard lock(mutex_);
        int idle = 0;
        for (fxx::Image* image : live_)
            if (image->referenceCount() == 0) {
                fillBytes(*image);
                ++idle;
            }
        return idle;
    }
    int made() const {
        std::lock_guard lock(mutex_);
        return made_;
    }

private:
    void fillBytes(fxx::Image& image) const {
        if (image.data) std::memset(image.data, byte_, std::size_t(image.rowBytes) * std::size_t(image.dodHeight()));
    }

    std::uint8_t const byte_;
    mutable std::mutex mutex_;
    std::set<fxx::Image*> live_;
    int made_ = 0;
};

// A CPU engine over a garbage allocator, recycling its images through a cache of `cacheBytes`
// (none for 0).
struct GarbageEngine {
    GarbageEngine(std::uint8_t byte, std::uint64_t cacheBytes) : allocator(byte), cache(cacheBytes) {
        if (cacheBytes) engine->setCache(&cache);
    }
    GarbageAllocator allocator;
    fxx::ImageCache cache;
    boost::intrusive_ptr<fxx::CpuEngine> engine{new fxx::CpuEngine(&allocator)};
};

class CpuEngineSwap {
public:
    CpuEngineSwap(PluginContext& context, boost::intrusive_ptr<fxx::Engine> engine)
        : context_(context), saved_(context.cpuEngine) {
        context_.cpuEngine = std::move(engine);
    }
    ~CpuEngineSwap() { context_.cpuEngine = saved_; }
    CpuEngineSwap(CpuEngineSwap const&) = delete;
    CpuEngineSwap& operator=(CpuEngineSwap const&) = delete;

private:
    PluginContext& context_;
    boost::intrusive_ptr<fxx::Engine> saved_;
};

// Renders the request once on the zeroed engine, then twice on the recycling one with its idle
// images soiled before each pass: every float of the pictures must have the same bits.
inline void expectRecycledRendersMatch(fxx::headless::EffectInstance& instance, fxx::headless::RenderRequest const& request,
                                       PluginContext& context, GarbageEngine& zeroed, GarbageEngine& recycling) {
    fxx::headless::RenderResult want;
    {
        CpuEngineSwap swap(context, zeroed.engine);
        want = instance.render(request);
        ASSERT_TRUE(want.ok) << want.failure;
    }
    CpuEngineSwap swap(context, recycling.engine);
    for (int pass = 0; pass < 2; ++pass) {
        recycling.allocator.soil();
        fxx::headless::RenderResult const got = instance.render(request);
        ASSERT_TRUE(got.ok) << got.failure;
        ASSERT_EQ(got.image.pixels.size(), want.image.pixels.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.image.pixels.size(); ++i)
            differ += std::memcmp(&got.image.pixels[i], &want.image.pixels[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << "pass " << pass;
    }
}

}  // namespace hosttest
