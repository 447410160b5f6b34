#include "image/MLCache.h"

#include "core/Log.h"
#include "image/Image.h"

namespace fxx {

MLCache::MLCache(std::size_t maxCount, std::size_t maxBytes, SizeFunction sizeFunction)
    : maxCount_(maxCount), maxBytes_(maxBytes), sizeFunction_(std::move(sizeFunction)) {}

std::pair<MLCache::ImagePtr, bool> MLCache::get(std::string const& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return {ImagePtr(), false};
    recency_.splice(recency_.begin(), recency_, it->second.position);
    return {it->second.image, true};
}

void MLCache::put(std::string const& key, ImagePtr const& image) {
    if (entries_.count(key) != 0) return;
    if (entries_.size() >= maxCount_ && bytes_ > maxBytes_) evictLeastRecent();
    recency_.push_front(key);
    std::size_t size = sizeFunction_ ? sizeFunction_(image) : 0;
    entries_.emplace(key, Entry{image, size, recency_.begin()});
    bytes_ += size;
    if (bytes_ > peakBytes_) peakBytes_ = bytes_;
    if (entries_.size() > peakCount_) peakCount_ = entries_.size();
    if (evicted_.count(key) != 0) ++prematureEvictions_;
}

void MLCache::evictLeastRecent() {
    if (recency_.empty()) return;
    std::string key = std::move(recency_.back());
    recency_.pop_back();
    auto it = entries_.find(key);
    bytes_ -= it->second.bytes;
    entries_.erase(it);
    evicted_.insert(std::move(key));
}

void MLCache::clear(std::size_t remaining) {
    while (entries_.size() > remaining) evictLeastRecent();
    evicted_.clear();
    for (auto const& entry : entries_) evicted_.insert(entry.first);
    if (Log* log = Log::instance()) {
        *log << "MLCache, \"clear\", maxBytes: " << static_cast<unsigned long long>(peakBytes_)
             << ", max elements: " << static_cast<unsigned long long>(peakCount_)
             << ", premature evictions: " << static_cast<unsigned long long>(prematureEvictions_) << "\n";
    }
    prematureEvictions_ = 0;
    peakCount_ = entries_.size();
}

}  // namespace fxx
