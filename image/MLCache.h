#pragma once
// A least-recently-used cache of images under text keys, bounded by an entry count and a byte
// total together, with statistics that show whether its bounds are too tight (entries evicted and
// then asked for again). It takes no lock: every caller guards it with a lock of its own.
//
// Eviction happens only when both bounds are exceeded: with N entries allowed and B bytes, the
// cache keeps at least N images whatever their size, and more while they fit in B.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/Intrusive.h"

namespace fxx {

class Image;

class MLCache {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;
    // The bytes an image counts for.
    using SizeFunction = std::function<std::size_t(ImagePtr const&)>;

    MLCache(std::size_t maxCount, std::size_t maxBytes, SizeFunction sizeFunction);

    // {image, true} for a stored key, which becomes the most recently used; {null, false} else.
    std::pair<ImagePtr, bool> get(std::string const& key);
    // Stores the image under a new key, first evicting the least recently used entry once when
    // the cache holds at least maxCount entries and more than maxBytes bytes. A key already
    // stored keeps its image. Storing a key that was evicted before counts a premature eviction.
    void put(std::string const& key, ImagePtr const& image);
    // Evicts least recently used entries until `remaining` are left, writes the statistics line
    // ("MLCache, \"clear\", maxBytes: ...") to the log, then starts the statistics afresh: the
    // evicted keys become the keys still stored, the premature evictions 0 and the peak entry
    // count the current count.
    void clear(std::size_t remaining);

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t maxCount() const { return maxCount_; }
    std::size_t maxBytes() const { return maxBytes_; }
    std::size_t peakBytes() const { return peakBytes_; }
    std::size_t peakCount() const { return peakCount_; }
    std::uint64_t prematureEvictions() const { return prematureEvictions_; }
    std::unordered_set<std::string> const& evictedKeys() const { return evicted_; }
    // Keys from the most recently used to the least.
    std::list<std::string> const& recency() const { return recency_; }

private:
    struct Entry {
        ImagePtr image;
        std::size_t bytes;
        std::list<std::string>::iterator position;
    };

    void evictLeastRecent();

    std::size_t maxCount_;
    std::size_t maxBytes_;
    SizeFunction sizeFunction_;
    std::list<std::string> recency_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t peakBytes_ = 0;
    std::size_t peakCount_ = 0;
    std::uint64_t prematureEvictions_ = 0;
    std::unordered_set<std::string> evicted_;
};

}  // namespace fxx
