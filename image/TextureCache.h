#pragma once
// A byte-limited cache of named textures, keyed by name, requested size and channel mask. A
// request that no entry answers is served from a larger entry of the same name and mask by a
// downscaled copy, which is stored in turn. Eviction removes the entry handed out least often.
#include <cstdint>
#include <map>

#include "core/Mutex.h"
#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class ImageAllocator;

class TextureCache {
public:
    // The resampler that makes the smaller copies: fills `box` of the destination with a
    // bilinear sample of the source at ((x, y) + offset) x scale.
    using ScaleFunction = void (*)(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                                   Point2D const& offset);
    // Replaces the resampler (null restores the built-in one); set once at start-up.
    static void setScaler(ScaleFunction scaler) noexcept;
    static ScaleFunction scaler() noexcept;
    // The built-in resampler: bilinear, taps clamped into the source's data box; four-channel
    // (RGB, RGBA) and one-channel alpha images of the four formats, destination of the same
    // format and mask; other masks are left unwritten.
    static void bilinear(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                         Point2D const& offset);

    static constexpr std::uint64_t kDefaultMaxSize = 262144000;  // 250 MiB

    // The allocator (or null) makes the scaled copies, as host images; a limit of 0 selects the
    // default.
    explicit TextureCache(ImageAllocator* allocator = nullptr, std::uint64_t maxSize = 0);
    ~TextureCache();
    TextureCache(TextureCache const&) = delete;
    TextureCache& operator=(TextureCache const&) = delete;

    // The image stored under the name for this requested size and mask, else a copy scaled down
    // from a large enough entry of that name and mask (stored as a new entry), else empty.
    boost::intrusive_ptr<Image> get(String const& name, Size const& size, Image::ChannelMask mask) const;
    // Stores the image after the entries of its name, evicting least-used entries first.
    boost::intrusive_ptr<Image> insert(boost::intrusive_ptr<Image> const& image, String const& name, Size const& size,
                                       Image::ChannelMask mask);
    void remove(String const& name);
    void clear();
    void setMaxSize(std::uint64_t maxSize);
    std::uint64_t maxSize() const;
    std::uint64_t inUseSize() const;

    // Exercises the cache on private images; checks nothing.
    static void test();

private:
    struct Entry {
        boost::intrusive_ptr<Image> image;
        Size size;  // the requested size it was stored under
        Image::ChannelMask mask;
        std::uint64_t bytes;
        std::uint64_t hits;
    };
    struct ByteOrder {
        bool operator()(String const& a, String const& b) const noexcept { return a.view() < b.view(); }
    };
    using Map = std::multimap<String, Entry, ByteOrder>;

    boost::intrusive_ptr<Image> store(boost::intrusive_ptr<Image> const& image, String const& name, Size const& size,
                                      Image::ChannelMask mask) const;  // caller holds the lock

    // get is const but counts hits and stores scaled copies.
    struct State {
        ImageAllocator* allocator;
        Mutex mutex;
        std::uint64_t maxSize;
        std::uint64_t inUseSize = 0;
        Map entries;
    };
    mutable State state_;
};

}  // namespace fxx
