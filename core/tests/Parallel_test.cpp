#include "core/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace fxx::Parallel_test {
namespace {

using Band = Parallel::Band;

struct SplitCase {
    int first, end, workers, minimumHeight;
    std::vector<Band> expected;
};

void PrintTo(SplitCase const& c, std::ostream* os) {
    *os << "rows " << c.first << ".." << c.end << " workers " << c.workers << " min " << c.minimumHeight;
}

class ParallelSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParallelSplit, BandsFollowTheDocumentedSplit) {
    auto const& c = GetParam();
    EXPECT_EQ(Parallel::bands(c.first, c.end, c.workers, c.minimumHeight), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documented, ParallelSplit,
    ::testing::Values(
        SplitCase{0, 1, 3, 1, {{0, 1}}},
        // n = 4, ten rows: four bands of two for workers, two rows for the caller
        SplitCase{0, 10, 3, 1, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},
        // n = 4, eleven rows: five worker bands and a single row left for the caller
        SplitCase{0, 11, 3, 1, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 11}}},
        SplitCase{100, 110, 3, 1, {{100, 102}, {102, 104}, {104, 106}, {106, 108}, {108, 110}}},
        // n = 4, sixteen rows: n divides the count, n bands
        SplitCase{0, 16, 3, 1, {{0, 4}, {4, 8}, {8, 12}, {12, 16}}},
        // single thread: everything on the caller
        SplitCase{0, 7, 0, 1, {{0, 7}}},
        // a minimum height above the row count puts every row on the caller
        SplitCase{0, 5, 3, 8, {{0, 5}}},
        SplitCase{5, 5, 3, 1, {}},
        SplitCase{6, 5, 3, 1, {}}));

// The rows worth a band: a small tile's short rows stay on the calling thread, a frame's rows are
// split as before (a 4K float row of 15,360 numbers needs two rows a band, which any split of its
// 2,160 rows gives anyway).
TEST(Parallel, ShortRowsAreWorthABandOnlyInNumbers) {
    struct Case {
        std::int64_t values;
        int rows;
    };
    for (Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 16384}, Case{80, 205}, Case{16384, 1}, Case{15360, 2},
                   Case{100000, 1}, Case{std::int64_t(1) << 40, 1}})
        EXPECT_EQ(Parallel::rowsWorthABand(c.values), c.rows) << c.values;
    // A tile's 20 rows of 20 pixels run as one band; a 4K frame's rows as the split says.
    EXPECT_EQ(Parallel::bands(0, 20, 7, Parallel::rowsWorthABand(20 * 4)).size(), 1u);
    EXPECT_EQ(Parallel::bands(0, 2160, 7, Parallel::rowsWorthABand(3840 * 4)), Parallel::bands(0, 2160, 7));
}

TEST(Parallel, FifteenRowsOnEightThreadsGiveOneRowPerBand) {
    auto bands = Parallel::bands(0, 15, 7);
    ASSERT_EQ(bands.size(), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(bands[i], (Band{i, i + 1}));
}

TEST(Parallel, EveryRowRunsExactlyOnceForAnyThreadCount) {
    for (int workers : {-1, 0, 1, 3, 7, 31}) {
        for (int rows : {1, 2, 9, 10, 11, 64, 1000, 2161}) {
            std::vector<std::atomic<int>> hits(rows);
            Parallel::forEachRow(0, rows, [&](int y) { hits[y].fetch_add(1); }, workers);
            for (int y = 0; y < rows; ++y) ASSERT_EQ(hits[y].load(), 1) << "workers " << workers << " rows " << rows;
        }
    }
}

TEST(Parallel, BandsRunInAscendingOrderAndTheCallerTakesTheLast) {
    std::mutex mutex;
    std::vector<std::pair<Band, std::thread::id>> seen;
    auto const caller = std::this_thread::get_id();
    Parallel::forEachBand(
        0, 103,
        [&](int b, int e) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({{b, e}, std::this_thread::get_id()});
        },
        3);
    auto expected = Parallel::bands(0, 103, 3);
    ASSERT_EQ(seen.size(), expected.size());
    std::set<int> begins;
    for (auto& [band, tid] : seen) {
        begins.insert(band.begin);
        if (band == expected.back()) {
            EXPECT_EQ(tid, caller);
        }
    }
    EXPECT_EQ(begins.size(), expected.size());
}

TEST(Parallel, TasksRunOncePerIndexWithTheLastOnTheCaller) {
    std::vector<std::atomic<int>> hits(9);
    std::thread::id lastRunner;
    Parallel::forEachTask(9, [&](int i) {
        hits[i].fetch_add(1);
        if (i == 8) lastRunner = std::this_thread::get_id();
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(lastRunner, std::this_thread::get_id());
}

// Bands of a fixed height: every row once, each band that height but a shorter last one, nothing
// for an empty range.
TEST(Parallel, FixedHeightBandsCoverTheRangeOnce) {
    struct Case {
        int height, first, end;
        std::set<std::pair<int, int>> expected;
    };
    Case const cases[] = {
        {8, 3, 27, {{3, 11}, {11, 19}, {19, 27}}},
        {8, -5, 10, {{-5, 3}, {3, 10}}},
        {16, 0, 5, {{0, 5}}},
        {4, 7, 7, {}},
        {4, 9, 2, {}},
    };
    for (Case const& c : cases) {
        std::mutex lock;
        std::set<std::pair<int, int>> seen;
        Parallel::forEachBandOf(c.height, c.first, c.end, [&](int b, int e) {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_TRUE(seen.insert({b, e}).second);
        });
        EXPECT_EQ(seen, c.expected) << "height " << c.height << " rows " << c.first << ".." << c.end;
    }
}

// Every chunk of [0, count) is claimed once, by at most min(threads, chunks) bodies, the last chunk
// shorter; nothing is run for an empty count.
TEST(Parallel, ClaimsHandEveryChunkOnceToAtMostTheirThreads) {
    struct Case {
        int threads, count, chunk;
        std::set<std::pair<int, int>> expected;
    };
    Case const cases[] = {
        {4, 10, 4, {{0, 4}, {4, 8}, {8, 10}}},
        {8, 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
        {1, 5, 2, {{0, 2}, {2, 4}, {4, 5}}},
        {4, 0, 3, {}},
    };
    for (Case const& c : cases) {
        std::mutex lock;
        std::set<std::pair<int, int>> seen;
        std::atomic<int> bodies{0};
        Parallel::forEachClaim(c.threads, c.count, c.chunk, [&](auto claim) {
            bodies.fetch_add(1);
            for (int b, e; claim(b, e);) {
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(seen.insert({b, e}).second);
            }
        });
        EXPECT_EQ(seen, c.expected) << c.threads << " threads, " << c.count << " by " << c.chunk;
        EXPECT_LE(bodies.load(), std::min<int>(c.threads, int(c.expected.size())));
    }
}

TEST(Parallel, NestedCallsFromRowBodiesComplete) {
    std::atomic<int> total{0};
    Parallel::forEachRow(0, 64, [&](int) {
        Parallel::forEachRow(0, 64, [&](int) { total.fetch_add(1); });
    });
    EXPECT_EQ(total.load(), 64 * 64);
}

// Inside an Inline scope a call runs its whole range on the calling thread as one band, in row
// order, nested calls included.
TEST(Parallel, InlineScopesRunWholeRangesOnTheCallingThread) {
    std::thread::id const caller = std::this_thread::get_id();
    {
        Parallel::Inline const outer;
        std::vector<Parallel::Band> seen;
        Parallel::forEachBand(0, 40, [&](int b, int e) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            seen.push_back({b, e});
            Parallel::Inline const nested;
        });
        EXPECT_EQ(seen, (std::vector<Parallel::Band>{{0, 40}}));
    }
    // Each task of a split frame runs its inner rows inline on its own thread.
    std::atomic<int> strays{0}, rows{0};
    Parallel::forEachTask(8, [&](int) {
        Parallel::Inline const scope;
        std::thread::id const task = std::this_thread::get_id();
        Parallel::forEachRow(0, 64, [&](int) {
            rows.fetch_add(1);
            if (std::this_thread::get_id() != task) strays.fetch_add(1);
        });
    });
    EXPECT_EQ(rows.load(), 8 * 64);
    EXPECT_EQ(strays.load(), 0);
}

TEST(Parallel, ConcurrentCallersDoNotInterfere) {
    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) Parallel::forEachRow(0, 37, [&](int y) { total.fetch_add(y); });
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(total.load(), 6L * 50 * (36 * 37 / 2));
}

TEST(Parallel, ExceptionFromABandReachesTheCallerAfterAllBandsFinish) {
    // Four bands of ten rows; the first band stops at row 3, the other three complete.
    std::atomic<int> finished{0};
    EXPECT_THROW(Parallel::forEachRow(
                     0, 40,
                     [&](int y) {
                         if (y == 3) throw std::runtime_error("row 3");
                         if (y >= 10) finished.fetch_add(1);
                     },
                     3),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 30);
}

}  // namespace
}  // namespace fxx::Parallel_test
