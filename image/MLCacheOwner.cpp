#include "image/MLCacheOwner.h"

#include "core/KeptMemory.h"
#include "image/Image.h"

namespace fxx {

MLCacheOwner::MLCacheOwner(std::chrono::seconds idleLimit, Clock clock, unsigned long timerPeriodMs,
                           std::size_t maxEntries, std::size_t maxBytes)
    : cache_(maxEntries, maxBytes, &MLCacheOwner::valueSizeInBytesFunc),
      lastAccess_(clock()),
      clock_(std::move(clock)),
      idleLimit_(idleLimit),
      timerPeriodMs_(timerPeriodMs) {
    kept::add(this, [](void* owner) {
        auto* o = static_cast<MLCacheOwner*>(owner);
        std::lock_guard<std::mutex> lock(o->mutex_);
        if (o->cache_.size() > 0) o->cache_.clear(0);
    });
}

MLCacheOwner::~MLCacheOwner() {
    kept::remove(this);
    // The timer's function locks this owner: end the timer before anything else goes.
    std::unique_ptr<PeriodicTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();
}

MLCacheOwner::ImagePtr MLCacheOwner::get(std::string const& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cache_.get(key);
    if (found.second) lastAccess_ = clock_();
    return found.first;
}

void MLCacheOwner::put(std::string const& key, ImagePtr const& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key.empty() || !image || image->size.width == 0 || image->size.height == 0) return;
    cache_.put(key, image);
    if (!timer_) {
        lastAccess_ = clock_();
        timer_ = std::make_unique<PeriodicTimer>(timerPeriodMs_, [this] { timerFunc(); });
    }
}

void MLCacheOwner::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
    lastAccess_ = clock_();
}

void MLCacheOwner::timerFunc() {
    if (g_GlobalSetdown) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = clock_();
    if (now - lastAccess_ > idleLimit_) {
        lastAccess_ = now;
        cache_.clear(0);
    }
}

std::size_t MLCacheOwner::valueSizeInBytesFunc(ImagePtr const& image) {
    if (!image) return 0;
    std::size_t component = 4;
    switch (image->format) {
    case Image::kFormat_UInt8: component = 1; break;
    case Image::kFormat_UInt16:
    case Image::kFormat_Half: component = 2; break;
    default: break;
    }
    std::size_t channels = 1;
    switch (unsigned(image->channelMask)) {
    case 0: channels = 0; break;
    case Image::kChannelMask_RGB:
    case Image::kChannelMask_RGBA: channels = 4; break;
    case Image::kChannelMask_Dual: channels = 2; break;
    default: break;
    }
    return component * channels * std::size_t(image->dodWidth()) * std::size_t(image->dodHeight());
}

std::size_t MLCacheOwner::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

std::size_t MLCacheOwner::bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.bytes();
}

std::size_t MLCacheOwner::prematureEvictions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::size_t(cache_.prematureEvictions());
}

bool MLCacheOwner::timerRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_ != nullptr;
}

}  // namespace fxx
