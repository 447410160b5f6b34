#pragma once
// The ST map texture cache manager: with the OpenCL engine the ST Map effect keeps each external
// map it has loaded, already uploaded, in the resource manager's texture cache under "GPU_" + the
// path, so later frames and other instances neither read, decode nor upload the file again. The
// manager is the one way the effect reaches those entries: it serialises lookups and stores,
// records when one last happened, and a timer (fxx::PeriodicTimer, once a second) empties
// the whole texture cache at the first tick after more than 600 seconds without a lookup or a
// store, then waits another 600 idle seconds before it clears again. The cache owner's shape is
// fxx::MLCacheOwner's: one mutex held by every operation, the tick included; the clock and the
// timer's period are test seams. The CPU engine never makes it.
//
// The timer starts with the first store and runs for the manager's life (one timer for every
// store, instead of a fresh one each: a store never waits for an old timer to end). While the
// process shuts down (g_GlobalSetdown) ticks clear nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/Export.h"
#include "core/String.h"
#include "core/PeriodicTimer.h"
#include "image/Image.h"

namespace fxx {

class TextureCache;

namespace stmap {

class FXX_EXPORT TextureCacheManager {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kIdleLimit{600};
    static constexpr unsigned long kTimerPeriodMs = 1000;

    // Over the cache (not owned; it outlives the manager).
    explicit TextureCacheManager(TextureCache& cache, Clock clock = &std::chrono::steady_clock::now,
                                 unsigned long timerPeriodMs = kTimerPeriodMs);
    // Stops and joins the timer.
    ~TextureCacheManager();
    TextureCacheManager(TextureCacheManager const&) = delete;
    TextureCacheManager& operator=(TextureCacheManager const&) = delete;

    // The process-wide manager, made on first use over the first caller's cache.
    static TextureCacheManager& shared(TextureCache& cache);
    // Whether the process-wide manager has been made.
    static bool made();
    // The cache entry's name of an external map's path.
    static String key(String const& imagePath);

    // The image stored under the name (size 0 x 0, RGBA), or null; a lookup counts as use.
    ImagePtr lookup(String const& name);
    // Stores the image under the name; counts as use and starts the timer.
    void store(ImagePtr const& image, String const& name);
    // The idle check the timer runs: clears the whole cache when no lookup or store happened for
    // more than the idle limit, and restarts the idle time.
    void tick();
    bool timerRunning();

private:
    TextureCache* cache_;
    std::mutex mutex_;
    std::unique_ptr<PeriodicTimer> timer_;
    std::chrono::steady_clock::time_point lastAccess_{};
    Clock clock_;
    unsigned long timerPeriodMs_;
};

}  // namespace stmap
}  // namespace fxx
