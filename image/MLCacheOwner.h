#pragma once
// The owner of one learning-result cache, the shape every process-wide image cache shares (text
// images, flows, depth maps): one `MLCache` behind one mutex, a clock of the last lookup that hit,
// and a timer (once a second) that empties the cache when no lookup has hit for the owner's idle
// limit. Stores do not count as use, except that the first one starts the clock and the timer.
//
// The host may ask for its images back at once (core/KeptMemory.h): the cache is then emptied.
// Every operation holds the mutex for its whole run, also the idle check on the timer's thread;
// images are shared with the cache, so they are read-only for everybody who gets them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/Export.h"
#include "core/Intrusive.h"
#include "core/PeriodicTimer.h"
#include "image/MLCache.h"

namespace fxx {

class Image;

class FXX_EXPORT MLCacheOwner {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The bounds every owner uses: at least two entries, and more while they fit in about a
    // thousand million bytes.
    static constexpr std::size_t kMaxEntries = 2;
    static constexpr std::size_t kMaxBytes = 1000000000;
    static constexpr unsigned long kTimerPeriodMs = 1000;

    explicit MLCacheOwner(std::chrono::seconds idleLimit, Clock clock = &std::chrono::steady_clock::now,
                          unsigned long timerPeriodMs = kTimerPeriodMs, std::size_t maxEntries = kMaxEntries,
                          std::size_t maxBytes = kMaxBytes);
    // Stops and joins the timer before the images go.
    ~MLCacheOwner();
    MLCacheOwner(MLCacheOwner const&) = delete;
    MLCacheOwner& operator=(MLCacheOwner const&) = delete;

    // The stored image (now the most recently used; a hit restarts the idle time), or null.
    ImagePtr get(std::string const& key);
    // Stores an image with pixels under a non-empty new key (a stored key keeps its image); the
    // first store starts the idle clock and the timer.
    void put(std::string const& key, ImagePtr const& image);
    // Test seam: the clock the idle check and the hits read from now on.
    void setClock(Clock clock);
    // The idle check: empties the cache when no lookup has hit for longer than the idle limit.
    // Does nothing while the process shuts down.
    void timerFunc();

    // Bytes per component (1 for 8-bit, 2 for 16-bit and half, else 4) x components (4 for RGB
    // and RGBA, 2 for the two-channel mask, 0 for none, else 1) x data-box width x height.
    static std::size_t valueSizeInBytesFunc(ImagePtr const& image);

    // What the cache holds (under the mutex).
    std::size_t size();
    std::size_t bytes();
    std::size_t prematureEvictions();
    bool timerRunning();
    std::chrono::seconds idleLimit() const { return idleLimit_; }

private:
    MLCache cache_;
    std::mutex mutex_;
    std::unique_ptr<PeriodicTimer> timer_;
    std::chrono::steady_clock::time_point lastAccess_;
    Clock clock_;
    std::chrono::seconds idleLimit_;
    unsigned long timerPeriodMs_;
};

}  // namespace fxx
