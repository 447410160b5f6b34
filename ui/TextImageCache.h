#pragma once
// The process-wide store of rendered text images, shared by every text operator, so that a
// message shown frame after frame is laid out and rasterised once.
//
// Images are kept under text keys that spell out everything the picture depends on. The store
// keeps at least two images and more while they total at most about a thousand million bytes;
// beyond that every new image evicts the least recently used one. When no lookup has hit for 20
// minutes, an idle timer (checking once a second) empties the store.
//
// The locking, the bounds and the idle clock are those of every learning-result cache owner
// (image/MLCacheOwner.h). Images handed out are shared with the store: read-only for all.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "image/MLCacheOwner.h"

namespace fxx {

class Image;
struct TextSettings;

class TextImageCache {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kMaxEntries = MLCacheOwner::kMaxEntries;
    static constexpr std::size_t kMaxBytes = MLCacheOwner::kMaxBytes;
    static constexpr unsigned long kTimerPeriodMs = MLCacheOwner::kTimerPeriodMs;
    static constexpr std::chrono::seconds kIdleLimit{1200};

    // The process-wide instance, made on first use and destroyed at exit.
    static TextImageCache& shared();

    // A private store (tests): its own clock, timer period and bounds.
    explicit TextImageCache(Clock clock = &std::chrono::steady_clock::now, unsigned long timerPeriodMs = kTimerPeriodMs,
                            std::size_t maxEntries = kMaxEntries, std::size_t maxBytes = kMaxBytes);
    TextImageCache(TextImageCache const&) = delete;
    TextImageCache& operator=(TextImageCache const&) = delete;

    // The stored image (now the most recently used; a hit restarts the idle time), or null.
    ImagePtr get(std::string const& key) { return owner_.get(key); }
    // Stores a non-empty image under a new key (a stored key keeps its image); the first store
    // starts the idle timer.
    void put(std::string const& key, ImagePtr const& image) { owner_.put(key, image); }
    // The idle check: empties the store when no lookup has hit for longer than the idle limit.
    void timerFunc() { owner_.timerFunc(); }

    // Bytes per component x components x data-box width x height, as the store counts them.
    static std::size_t valueSizeInBytesFunc(ImagePtr const& image) { return MLCacheOwner::valueSizeInBytesFunc(image); }

    // The key of a text render: input size, background colour, fonts, text, the settings' text
    // form, the render scale and, for an input that does not cover its whole frame, its data box.
    // Throws std::out_of_range for settings without a text form.
    static std::string keyFor(Image const& input, Pixel const& background, std::string const& defaultFont,
                              std::string const& boldFont, std::string const& italicFont, std::string const& text,
                              TextSettings const& settings, Point2D const& renderScale);

    // What the store holds (under its mutex).
    std::size_t size() { return owner_.size(); }
    std::size_t bytes() { return owner_.bytes(); }
    bool timerRunning() { return owner_.timerRunning(); }

private:
    MLCacheOwner owner_;
};

}  // namespace fxx
