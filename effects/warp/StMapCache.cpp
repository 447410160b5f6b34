// The ST map texture cache manager (contract in StMapCache.h).
#include "effects/warp/StMapCache.h"

#include <cstdlib>

#include "image/MLCache.h"
#include "image/TextureCache.h"

namespace fxx::stmap {
namespace {

// Guards a texture cache with one mutex and empties it when idle. Lookups and stores stamp the
// time of use; the first store also creates the timer, whose ticks compare that stamp with the
// injected clock. The process-wide manager is published through this atomic pointer, so made can
// answer without creating it, and an exit handler deletes it.
std::atomic<TextureCacheManager*> g_shared{nullptr};

}  // namespace

TextureCacheManager::TextureCacheManager(TextureCache& cache, Clock clock, unsigned long timerPeriodMs)
    : cache_(&cache), clock_(std::move(clock)), timerPeriodMs_(timerPeriodMs) {}

TextureCacheManager::~TextureCacheManager() {
    // The tick locks the manager: the timer is taken out under the lock and joined outside it.
    std::unique_ptr<PeriodicTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();
}

TextureCacheManager& TextureCacheManager::shared(TextureCache& cache) {
    static TextureCacheManager* const manager = [&cache] {
        auto* m = new TextureCacheManager(cache);
        g_shared = m;
        // Stopped at exit before the caches made earlier (the resource manager's) go.
        std::atexit([] {
            // The exchange empties the pointer before the delete, so made already answers false
            // while the destructor waits for the timer.
            if (TextureCacheManager* m = g_shared.exchange(nullptr)) delete m;
        });
        return m;
    }();
    return *manager;
}

bool TextureCacheManager::made() { return g_shared.load() != nullptr; }

String TextureCacheManager::key(String const& imagePath) { return String("GPU_") + imagePath; }

TextureCacheManager::ImagePtr TextureCacheManager::lookup(String const& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ImagePtr image = cache_->get(name, Size{0, 0}, Image::kChannelMask_RGBA);
    lastAccess_ = clock_();
    return image;
}

void TextureCacheManager::store(ImagePtr const& image, String const& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null image is not inserted, yet the call still counts as use and starts the timer.
    if (image) cache_->insert(image, name, Size{0, 0}, Image::kChannelMask_RGBA);
    lastAccess_ = clock_();
    if (!timer_) timer_ = std::make_unique<PeriodicTimer>(timerPeriodMs_, [this] { tick(); });
}

void TextureCacheManager::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_GlobalSetdown) return;
    auto const now = clock_();
    if (now - lastAccess_ > kIdleLimit) {
        // Without this new stamp, each later tick would clear the cache again. With the last use
        // at 0 s, a tick at 600 s does nothing and one at 601 s clears.
        lastAccess_ = now;
        cache_->clear();
    }
}

bool TextureCacheManager::timerRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_ != nullptr;
}

}  // namespace fxx::stmap
