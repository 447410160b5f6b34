#include "ui/TextImageCache.h"

#include "image/Image.h"
#include "ui/TextSettings.h"

namespace fxx {

std::string TextImageCache::keyFor(Image const& input, Pixel const& background, std::string const& defaultFont,
                                   std::string const& boldFont, std::string const& italicFont, std::string const& text,
                                   TextSettings const& settings, Point2D const& renderScale) {
    std::string key = std::to_string(input.size.width) + "," + std::to_string(input.size.height) + ",";
    key += std::to_string(background.r) + std::to_string(background.g) + std::to_string(background.b) +
           std::to_string(background.a);
    key += "," + defaultFont + "," + boldFont + "," + italicFont + "," + text + "," + settings.toString(", ");
    // Font size and corner radius follow the render scale: a proxy render must not be reused at
    // full size, nor a full-size one at proxy resolution.
    key += ",renderScale: {" + std::to_string(renderScale.x) + ", " + std::to_string(renderScale.y) + "}";
    // A tile's picture holds only the tile.
    if (!(input.dod == Box(0, 0, input.size.width, input.size.height))) {
        key += ",dataBox: {" + std::to_string(input.dod.x0) + ", " + std::to_string(input.dod.y0) + ", " +
               std::to_string(input.dod.x1) + ", " + std::to_string(input.dod.y1) + "}";
    }
    return key;
}

TextImageCache& TextImageCache::shared() {
    static TextImageCache instance;
    return instance;
}

TextImageCache::TextImageCache(Clock clock, unsigned long timerPeriodMs, std::size_t maxEntries, std::size_t maxBytes)
    : cache_(maxEntries, maxBytes, &TextImageCache::valueSizeInBytesFunc),
      lastAccess_(clock()),
      clock_(std::move(clock)),
      timerPeriodMs_(timerPeriodMs) {}

TextImageCache::~TextImageCache() {
    // The timer's function locks this store: end the timer before anything else goes.
    std::unique_ptr<MLPluginHost::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();
}

TextImageCache::ImagePtr TextImageCache::get(std::string const& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cache_.get(key);
    if (found.second) lastAccess_ = clock_();
    return found.first;
}

void TextImageCache::put(std::string const& key, ImagePtr const& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!image || image->size.width == 0 || image->size.height == 0) return;
    cache_.put(key, image);
    if (!timer_) {
        lastAccess_ = clock_();
        timer_ = std::make_unique<MLPluginHost::Timer>(timerPeriodMs_, [this] { timerFunc(); });
    }
}

void TextImageCache::timerFunc() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = clock_();
    if (now - lastAccess_ > kIdleLimit) {
        lastAccess_ = now;
        cache_.clear(0);
    }
}

std::size_t TextImageCache::valueSizeInBytesFunc(ImagePtr const& image) {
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

std::size_t TextImageCache::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

std::size_t TextImageCache::bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.bytes();
}

bool TextImageCache::timerRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_ != nullptr;
}

}  // namespace fxx
