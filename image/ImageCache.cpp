#include "image/ImageCache.h"

namespace fxx {

ImageCache::ImageCache(std::uint64_t maxSize) : maxSize_(maxSize) {}

ImageCache::~ImageCache() { clear(); }

boost::intrusive_ptr<Image> ImageCache::find(Image::Descriptor const& d) {
    Mutex::ScopedLock lock(mutex_);
    std::int32_t width = Image::boxWidth(d.dod), height = Image::boxHeight(d.dod);
    for (auto it = stored_.begin(); it != stored_.end(); ++it) {
        Image* image = it->image;
        if (image->format != d.format || image->channelMask != d.channelMask || image->dodWidth() != width ||
            image->dodHeight() != height)
            continue;
        inUse(d.byteSize());
        image->setDescriptor(d);
        inUse_.push_front(*it);
        storedSize_ -= it->bytes;
        stored_.erase(it);
        return boost::intrusive_ptr<Image>(image);
    }
    return {};
}

void ImageCache::evictBack() {
    Entry entry = stored_.back();
    stored_.pop_back();
    storedSize_ -= entry.bytes;
    entry.image->cache = nullptr;
    entry.image->destroy();  // now goes to its allocator
}

void ImageCache::inUse(std::uint64_t bytes) {
    inUseSize_ += bytes;
    if (inUseSize_ > peakInUse_) peakInUse_ = inUseSize_;
}

void ImageCache::reserve(std::uint64_t bytes) {
    Mutex::ScopedLock lock(mutex_);
    while (!stored_.empty() && storedSize_ + bytes > maxSize_) evictBack();
}

boost::intrusive_ptr<Image> ImageCache::add(boost::intrusive_ptr<Image> const& image) {
    if (!image) return image;
    std::uint64_t bytes = image->byteSize();
    reserve(bytes);
    Mutex::ScopedLock lock(mutex_);
    if (inUseSize_ + bytes <= maxSize_) {
        image->cache = this;
        inUse_.push_front(Entry{image.get(), bytes});
        inUse(bytes);
    }
    return image;
}

bool ImageCache::release(Image* image) {
    Mutex::ScopedLock lock(mutex_);
    for (auto it = inUse_.begin(); it != inUse_.end(); ++it) {
        if (it->image != image) continue;
        inUseSize_ -= it->bytes;
        it->idleSince = frame_;
        stored_.push_front(*it);
        storedSize_ += it->bytes;
        inUse_.erase(it);
        // The image just stored is never more than the peak, so it stays.
        if (idleByPeak_)
            while (stored_.size() > 1 && storedSize_ > 2 * peakInUse_) evictBack();
        return true;
    }
    return false;
}

void ImageCache::clear() {
    Mutex::ScopedLock lock(mutex_);
    while (!stored_.empty()) evictBack();
    for (Entry const& entry : inUse_) entry.image->detached = true;
    inUse_.clear();
    storedSize_ = 0;
    inUseSize_ = 0;
    peakInUse_ = 0;
    consumers_ = 0;
}

void ImageCache::releaseIdle() {
    Mutex::ScopedLock lock(mutex_);
    while (!stored_.empty()) evictBack();
    peakInUse_ = inUseSize_;
}

void ImageCache::boundIdleByPeak(bool on) {
    Mutex::ScopedLock lock(mutex_);
    idleByPeak_ = on;
}

void ImageCache::frameBegins() {
    Mutex::ScopedLock lock(mutex_);
    ++frame_;
    // Stored images lie newest first: those idle since before the last frame are at the back.
    while (!stored_.empty() && stored_.back().idleSince + 1 < frame_) evictBack();
}

std::uint64_t ImageCache::peakInUseSize() const {
    Mutex::ScopedLock lock(mutex_);
    return peakInUse_;
}

void ImageCache::setMaxSize(std::uint64_t maxSize) {
    Mutex::ScopedLock lock(mutex_);
    if (maxSize == maxSize_) return;
    clear();
    maxSize_ = maxSize;
}

std::uint64_t ImageCache::maxSize() const {
    Mutex::ScopedLock lock(mutex_);
    return maxSize_;
}

std::uint64_t ImageCache::inUseSize() const {
    Mutex::ScopedLock lock(mutex_);
    return inUseSize_;
}

std::uint64_t ImageCache::storedSize() const {
    Mutex::ScopedLock lock(mutex_);
    return storedSize_;
}

void ImageCache::addConsumer() {
    Mutex::ScopedLock lock(mutex_);
    ++consumers_;
}

void ImageCache::clearConsumer() {
    Mutex::ScopedLock lock(mutex_);
    if (--consumers_ == 0) clear();
}

}  // namespace fxx
