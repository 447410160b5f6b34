#pragma once
// A least-recently-used cache of values under text keys, bounded by an entry count and a byte
// total together, with statistics that show whether its bounds are too tight (entries evicted and
// then asked for again). It takes no lock: every caller guards it with a lock of its own.
//
// Eviction happens only when both bounds are exceeded: with N entries allowed and B bytes, the
// cache keeps at least N values whatever their size, and more while they fit in B.
//
// One cache for every learning result: images (MLCache: the text images, flows and depth maps) and
// the learning library's byte buffers (ml/host/MLPluginHost.h), each counted by its size function.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/Intrusive.h"
#include "core/Log.h"

namespace fxx {

class Image;

template <class Value>
class MLCacheOf {
public:
    // The bytes a value counts for.
    using SizeFunction = std::function<std::size_t(Value const&)>;

    MLCacheOf(std::size_t maxCount, std::size_t maxBytes, SizeFunction sizeFunction)
        : maxCount_(maxCount), maxBytes_(maxBytes), sizeFunction_(std::move(sizeFunction)) {}

    // {value, true} for a stored key, which becomes the most recently used; {empty, false} else.
    std::pair<Value, bool> get(std::string const& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return {Value(), false};
        recency_.splice(recency_.begin(), recency_, it->second.position);
        return {it->second.value, true};
    }

    // Stores the value under a new key, first evicting the least recently used entry once when
    // the cache holds at least maxCount entries and more than maxBytes bytes. A key already
    // stored keeps its value. Storing a key that was evicted before counts a premature eviction.
    void put(std::string const& key, Value const& value) {
        if (entries_.count(key) != 0) return;
        if (entries_.size() >= maxCount_ && bytes_ > maxBytes_) evictLeastRecent();
        recency_.push_front(key);
        std::size_t const size = sizeFunction_ ? sizeFunction_(value) : 0;
        entries_.emplace(key, Entry{value, size, recency_.begin()});
        bytes_ += size;
        if (bytes_ > peakBytes_) peakBytes_ = bytes_;
        if (entries_.size() > peakCount_) peakCount_ = entries_.size();
        if (evicted_.count(key) != 0) ++prematureEvictions_;
    }

    // Evicts least recently used entries until `remaining` are left, writes the statistics line
    // ("MLCache, \"clear\", maxBytes: ...") to the log, then starts the statistics afresh: the
    // evicted keys become the keys still stored, the premature evictions 0 and the peak entry
    // count the current count (the peak bytes are never reset).
    void clear(std::size_t remaining) {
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
        Value value;
        std::size_t bytes;
        std::list<std::string>::iterator position;
    };

    void evictLeastRecent() {
        if (recency_.empty()) return;
        std::string key = std::move(recency_.back());
        recency_.pop_back();
        auto it = entries_.find(key);
        bytes_ -= it->second.bytes;
        entries_.erase(it);
        evicted_.insert(std::move(key));
    }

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

// The cache of images.
using MLCache = MLCacheOf<boost::intrusive_ptr<Image>>;

}  // namespace fxx
