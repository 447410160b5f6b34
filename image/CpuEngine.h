#pragma once
// The engine that keeps every image in host memory and computes on the CPU in row bands. Images
// ready for processing on it have 32-bit float components.
//
// With an image cache attached (Engine::setCache) the engine recycles its images: create hands
// out an idle image of the same format, channel mask and data-box size when the cache holds one,
// else allocates one and registers it, and the last release returns it to the cache. A recycled
// image holds whatever pixels its last holder left, so code that reads a pixel of a new image
// writes it first, as it must with fresh memory too. Without a cache create is Engine::create.
// Locks: the cache's, then the allocator's (the engine keeps no lock of its own).
#include <cstdint>

#include "core/Mutex.h"
#include "image/Engine.h"
#include "image/ImageAllocator.h"

namespace fxx {

class CpuEngine : public Engine {
public:
    class ImageAllocator;

    // A null allocator selects the process-wide CPU image allocator.
    explicit CpuEngine(fxx::ImageAllocator* allocator = nullptr);
    ~CpuEngine() override;

    String name() const override;        // "CPU"
    bool isAvailable() const override;   // always
    Size maxImageSize() const override;  // (0, 0): no limit
    // The machine's physical memory (not the allocator's cap).
    std::uint64_t maxMemory() const override;
    // The image with float components in host memory; a float image comes back as itself.
    ImagePtr ready(ImagePtr const& image) override;
    // A host image of the descriptor, recycled through the cache when one is attached.
    ImagePtr create(Image::Descriptor const& descriptor, Image::Type type) override;
    using Engine::create;

    // The allocator shared by every CPU engine made without one; built on first use.
    static ImageAllocator& sharedAllocator();

private:
    ImagePtr createOwn(Image::Descriptor const& descriptor, Image::Type type);
};

// Host images with their own pixels, booked against a cap of "memory.maxPercent" percent of the
// physical memory. The cap is reported, never enforced: the allocator never refuses a request.
class CpuEngine::ImageAllocator : public fxx::ImageAllocator {
public:
    ImageAllocator();
    // A fixed cap (the settings are not read).
    explicit ImageAllocator(std::uint64_t cap);
    ~ImageAllocator() override;

    std::uint64_t maxMemory() const override;
    std::uint64_t usedMemory() const override;
    std::uint64_t maxUsed() const override;
    // Always a host image with its own pixels, whatever the type.
    boost::intrusive_ptr<Image> create(Image::Descriptor const& descriptor, Image::Type type) override;
    void destroy(Image* image) override;

    virtual boost::intrusive_ptr<Image> llCreate(Image::Descriptor const& descriptor);
    virtual void llDestroy(Image* image);

    // percent / 100 x physical bytes, in single precision, truncated (negative: 0).
    static std::uint64_t capFor(float percent, std::uint64_t physicalBytes) noexcept;

private:
    struct State {
        std::uint64_t cap = 0;
        std::uint64_t used = 0;
        std::uint64_t peak = 0;
        mutable Mutex mutex;
    } state_;
};

}  // namespace fxx
