#pragma once
// A byte-limited cache that recycles engine images. Images made by an allocator are registered
// with add; when their last holder lets go they stay here (count 0) until find hands them out
// again for a descriptor of the same format, mask and data-box size, or until eviction destroys
// them through their allocator, longest idle first.
//
// With the idle images bounded by the peak (the host's CPU cache), the images kept idle never
// exceed twice the most its images have held in use at once since the last releaseIdle: a frame's
// working images are there for the next frame, while images of sizes that do not come again (the
// tiles of a frame cut at its edges, each of its own size) are not kept without end.
//
// With frames marked (frameBegins), an image idle through a whole frame is destroyed as the next
// begins: a frame's intermediates whose sizes follow the frame (a moving transition's canvas, a
// region that drifts) are not taken again, and would otherwise pile up to the bound above.
#include <cstdint>
#include <list>

#include "core/Mutex.h"
#include "image/Image.h"

namespace fxx {

class ImageCache {
public:
    explicit ImageCache(std::uint64_t maxSize);
    ~ImageCache();
    ImageCache(ImageCache const&) = delete;
    ImageCache& operator=(ImageCache const&) = delete;

    // A stored image of the descriptor's format, channel mask and data-box width and height, its
    // descriptor overwritten with the requested one; empty when none is stored.
    boost::intrusive_ptr<Image> find(Image::Descriptor const& descriptor);
    // Evicts stored images until `bytes` more would fit beside them.
    void reserve(std::uint64_t bytes);
    // Registers an allocator's image (unless it would take the in-use total past the limit) and
    // returns it.
    boost::intrusive_ptr<Image> add(boost::intrusive_ptr<Image> const& image);
    // From Image::destroy: true when the cache kept the image.
    bool release(Image* image);

    // Destroys every stored image and detaches those in use.
    void clear();
    // Destroys every stored image and starts the peak afresh from what is in use now: what one
    // run of renders kept for reuse is given back before another starts, or before an allocation
    // that failed is tried again.
    void releaseIdle();
    // Bounds the idle images by twice the peak of the images in use (off by default).
    void boundIdleByPeak(bool on);
    // A new frame begins: the images stored since before the last one began, and not taken again
    // through it, are destroyed.
    void frameBegins();
    std::uint64_t peakInUseSize() const;
    // A different limit empties the cache first.
    void setMaxSize(std::uint64_t maxSize);
    std::uint64_t maxSize() const;
    std::uint64_t inUseSize() const;
    std::uint64_t storedSize() const;

    // The parties using the cache; when the last one leaves the cache empties itself.
    void addConsumer();
    void clearConsumer();

    static void test() {}

private:
    struct Entry {
        Image* image;
        std::uint64_t bytes;
        std::uint64_t idleSince = 0;  // the frame in which it was stored
    };
    void evictBack();  // caller holds the lock
    void inUse(std::uint64_t bytes);  // caller holds the lock

    mutable Mutex mutex_;
    std::uint64_t maxSize_;
    std::uint64_t storedSize_ = 0;
    std::uint64_t inUseSize_ = 0;
    std::uint64_t peakInUse_ = 0;
    bool idleByPeak_ = false;
    std::uint64_t frame_ = 0;
    std::int32_t consumers_ = 0;
    std::list<Entry> inUse_;
    std::list<Entry> stored_;
};

}  // namespace fxx
