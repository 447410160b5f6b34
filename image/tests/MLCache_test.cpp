#include "image/MLCache.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "image/Image.h"

namespace fxx::MLCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Images without pixels whose size the cache reads from the first byte of their width: the cache
// never looks inside an image, so a descriptor is all it needs.
ImagePtr sized(int bytes) {
    ImagePtr image(new Image);
    image->dod = Box(0, 0, bytes, 1);
    return image;
}
std::size_t widthBytes(ImagePtr const& image) { return std::size_t(image->dodWidth()); }

struct Step {
    char op;  // 'p' put, 'g' get, 'c' clear
    std::string key;
    int value = 0;  // put: bytes; clear: entries to keep
};

struct CacheCase {
    char const* name;
    std::size_t maxCount, maxBytes;
    std::vector<Step> steps;
    std::list<std::string> recency;  // most recent first
    std::size_t bytes, peakBytes, peakCount;
    std::uint64_t premature;
};

void PrintTo(CacheCase const& c, std::ostream* os) { *os << c.name; }

class MLCacheSequence : public ::testing::TestWithParam<CacheCase> {};

TEST_P(MLCacheSequence, KeepsRecencyBytesAndStatistics) {
    CacheCase const& c = GetParam();
    MLCache cache(c.maxCount, c.maxBytes, widthBytes);
    for (Step const& s : c.steps) {
        if (s.op == 'p') cache.put(s.key, sized(s.value));
        if (s.op == 'g') cache.get(s.key);
        if (s.op == 'c') cache.clear(std::size_t(s.value));
    }
    EXPECT_EQ(cache.recency(), c.recency);
    EXPECT_EQ(cache.size(), c.recency.size());
    EXPECT_EQ(cache.bytes(), c.bytes);
    EXPECT_EQ(cache.peakBytes(), c.peakBytes);
    EXPECT_EQ(cache.peakCount(), c.peakCount);
    EXPECT_EQ(cache.prematureEvictions(), c.premature);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MLCacheSequence,
    ::testing::Values(
        // Below the byte bound nothing is evicted, however many entries there are.
        CacheCase{"countAloneNeverEvicts", 2, 100, {{'p', "a", 40}, {'p', "b", 40}, {'p', "c", 10}},
                  {"c", "b", "a"}, 90, 90, 3, 0},
        // Both bounds exceeded: each new key evicts exactly one least recent entry first.
        CacheCase{"bothBoundsEvictOnce", 2, 100, {{'p', "a", 60}, {'p', "b", 60}, {'p', "c", 60}, {'p', "d", 10}},
                  {"d", "c"}, 70, 120, 2, 0},
        // One entry above the whole budget stays; the first put that finds two entries over the
        // budget evicts it, and once under the budget nothing more goes.
        CacheCase{"oversizedEntryStays", 2, 100, {{'p', "a", 500}, {'p', "b", 10}, {'p', "c", 10}, {'p', "d", 10}},
                  {"d", "c", "b"}, 30, 510, 3, 0},
        // A get makes its key the most recent, so the other one goes.
        CacheCase{"getProtects", 2, 100, {{'p', "a", 60}, {'p', "b", 60}, {'g', "a"}, {'p', "c", 60}},
                  {"c", "a"}, 120, 120, 2, 0},
        // A second put of a stored key keeps the first entry and does not touch recency.
        CacheCase{"duplicateKeepsFirst", 2, 100, {{'p', "a", 10}, {'p', "b", 10}, {'p', "a", 90}},
                  {"b", "a"}, 20, 20, 2, 0},
        // Storing an evicted key again counts a premature eviction.
        CacheCase{"premature", 1, 10, {{'p', "a", 20}, {'p', "b", 20}, {'p', "a", 20}},
                  {"a"}, 20, 20, 1, 1},
        // clear keeps the most recent entries, zeroes the eviction count and resets the peak count.
        CacheCase{"clearKeepsMostRecent", 1, 10, {{'p', "a", 20}, {'p', "b", 20}, {'p', "a", 20}, {'c', "", 0},
                                                   {'p', "x", 5}, {'p', "y", 5}, {'c', "", 1}},
                  {"y"}, 5, 20, 1, 0},
        // After clear(0) the cache is empty and a key stored again is not premature.
        CacheCase{"clearRestartsStatistics", 1, 10, {{'p', "a", 20}, {'c', "", 0}, {'p', "a", 20}},
                  {"a"}, 20, 20, 1, 0}));

TEST(MLCache, GetReturnsTheStoredObjectOrNothing) {
    MLCache cache(2, 100, widthBytes);
    ImagePtr image = sized(4);
    cache.put("k", image);
    auto hit = cache.get("k");
    EXPECT_TRUE(hit.second);
    EXPECT_EQ(hit.first.get(), image.get());
    auto miss = cache.get("other");
    EXPECT_FALSE(miss.second);
    EXPECT_EQ(miss.first, nullptr);
}

TEST(MLCache, EvictedImagesAreReleased) {
    MLCache cache(1, 0, widthBytes);
    ImagePtr first = sized(1);
    cache.put("a", first);
    EXPECT_EQ(first->referenceCount(), 2);
    cache.put("b", sized(1));
    EXPECT_EQ(first->referenceCount(), 1);
    EXPECT_EQ(cache.evictedKeys().count("a"), 1u);
}

class CollectingHandler : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

TEST(MLCache, ClearWritesItsStatisticsLine) {
    CollectingHandler handler;
    std::unique_ptr<Log> own;
    if (!Log::instance()) own = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
    Log::instance()->addHandler(&handler);
    MLCache cache(1, 10, widthBytes);
    cache.put("a", sized(20));
    cache.put("b", sized(30));
    cache.put("a", sized(20));
    cache.clear(0);
    Log::instance()->removeHandler(&handler);
    // Each put evicted the one before it: peak bytes 30 (b alone), peak count 1, and a came back.
    EXPECT_EQ(handler.text_, "MLCache, \"clear\", maxBytes: 30, max elements: 1, premature evictions: 1\n");
    // The evicted-key set now names what is still stored: nothing.
    EXPECT_TRUE(cache.evictedKeys().empty());
}

}  // namespace
}  // namespace fxx::MLCache_test
