#pragma once
// CPU engines for render tests whose images never start blank. Every image the allocator makes
// starts as garbage (each byte the allocator's: 0xFF is NaN in float and half and the maximum in
// the integer formats), and soil() turns every idle image of the cache into garbage again, so a
// render that reads a pixel it did not write shows it.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "image/CpuEngine.h"
#include "image/ImageCache.h"

namespace fxx::test {

class GarbageAllocator : public CpuEngine::ImageAllocator {
public:
    explicit GarbageAllocator(std::uint8_t byte) : CpuEngine::ImageAllocator(std::uint64_t(1) << 34), byte_(byte) {}

    boost::intrusive_ptr<Image> llCreate(Image::Descriptor const& d) override {
        boost::intrusive_ptr<Image> image = CpuEngine::ImageAllocator::llCreate(d);
        fillBytes(*image);
        std::lock_guard lock(mutex_);
        live_.insert(image.get());
        ++made_;
        return image;
    }
    void llDestroy(Image* image) override {
        {
            std::lock_guard lock(mutex_);
            live_.erase(image);
        }
        CpuEngine::ImageAllocator::llDestroy(image);
    }

    // Fills every image no one holds (those idle in a cache) with the byte again; their number.
    int soil() {
        std::lock_guard lock(mutex_);
        int idle = 0;
        for (Image* image : live_)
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
    void fillBytes(Image& image) const {
        if (image.data) std::memset(image.data, byte_, std::size_t(image.rowBytes) * std::size_t(image.dodHeight()));
    }

    std::uint8_t const byte_;
    mutable std::mutex mutex_;
    std::set<Image*> live_;
    int made_ = 0;
};

// A CPU engine over a garbage allocator, recycling its images through a cache of `cacheBytes`
// (none for 0).
struct GarbageEngine {
    GarbageEngine(std::uint8_t byte, std::uint64_t cacheBytes) : allocator(byte), cache(cacheBytes) {
        if (cacheBytes) engine->setCache(&cache);
    }
    GarbageAllocator allocator;
    ImageCache cache;
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine(&allocator)};
};

}  // namespace fxx::test
