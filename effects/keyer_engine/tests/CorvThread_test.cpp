// Worker shares: the split rule, the offsets into a job's buffers, and jobs run over the shares
// giving what one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::CorvThread_test {
namespace {

using namespace corvale;

// Marks every element of its share with its share index.
class Marker : public CorvThread {
public:
    using CorvThread::CorvThread;
    // Fills count elements from target on and never looks at start, so the caller has to pass a
    // target already moved to the share's first element.
    void run() override {
        for (int i = 0; i < count; ++i) target[i] = index;
        ++runs;
    }
    int* target = nullptr;
    int index = 0;
    // Raised on whichever thread runs the share and read by the test's thread, hence atomic.
    std::atomic<int> runs{0};
};

class Thrower : public CorvThread {
public:
    using CorvThread::CorvThread;
    void run() override { throw std::runtime_error("share failed"); }
};

TEST(CorvShares, FlatRangesFollowTheSharingRule) {
    struct Case {
        int n, workers;
        std::vector<int> starts, counts;
    } const cases[] = {
        {10, 4, {0, 2, 4, 6}, {2, 2, 2, 4}},
        {3, 4, {0, 0, 0, 0}, {0, 0, 0, 3}},
        {100, 1, {0}, {100}},
        {7, 0, {0}, {7}},  // no workers counts as one
    };
    for (Case const& c : cases) {
        // The number of shares comes from the table and not from workers, so the row with 0
        // workers still checks one share.
        for (int i = 0; i < int(c.starts.size()); ++i) {
            Marker share(i, c.workers, c.n);
            EXPECT_EQ(share.start, c.starts[i]) << c.n << "/" << c.workers << " share " << i;
            EXPECT_EQ(share.count, c.counts[i]);
            EXPECT_EQ(share.width, 1);
            EXPECT_EQ(share.height, c.counts[i]);
            EXPECT_FALSE(share.is_2d);
            EXPECT_EQ(share.thread, nullptr);
        }
    }
}

TEST(CorvShares, ImageBandsByRowsAndByColumns) {
    pixeli image[35];
    // Five rows over two workers: 5 / 2 = 2 rows, then the remaining 3. The second band starts at
    // row 2, which is 2 * 7 = 14 pixels into the image.
    Marker rows0(0, 2, 7, 5, true), rows1(1, 2, 7, 5, true);
    EXPECT_EQ(rows0.start, 0);
    EXPECT_EQ(rows0.count, 2);
    EXPECT_EQ(rows1.start, 2);
    EXPECT_EQ(rows1.count, 3);
    EXPECT_EQ(rows1.width, 7);
    EXPECT_EQ(rows1.height, 3);
    EXPECT_TRUE(rows1.is_2d && rows1.by_rows);
    EXPECT_EQ(rows1.getRasterOffset(image), image + 14);
    // Split by columns, 7 / 2 = 3 columns and then 4. Each band keeps the full height of 5, and
    // the second starts 3 pixels into the first row.
    Marker cols0(0, 2, 7, 5, false), cols1(1, 2, 7, 5, false);
    EXPECT_EQ(cols0.count, 3);
    EXPECT_EQ(cols1.start, 3);
    EXPECT_EQ(cols1.count, 4);
    EXPECT_EQ(cols1.width, 4);
    EXPECT_EQ(cols1.height, 5);
    EXPECT_FALSE(cols1.by_rows);
    EXPECT_EQ(cols1.getRasterOffset(image), image + 3);
    pixelf* nf = nullptr;
    pixel_bgr8* n8 = nullptr;
    uint8_t* nb = nullptr;
    // A null buffer must stay null and not become a small non-null address made of the offset
    // alone. One call is made for each of four pixel types.
    EXPECT_EQ(rows1.getRasterOffset(static_cast<pixeli*>(nullptr)), nullptr);
    EXPECT_EQ(rows1.getRasterOffset(nf), nullptr);
    EXPECT_EQ(cols1.getRasterOffset(n8), nullptr);
    EXPECT_EQ(cols1.getRasterOffset(nb), nullptr);
}

TEST(CorvShares, RunningSharesCoversTheJobOnce) {
    for (int workers : {1, 2, 4, 7, 32}) {
        int const n = 1001;
        std::vector<int> target(n, -1);
        std::vector<std::unique_ptr<Marker>> shares;
        std::vector<CorvThread*> run;
        for (int i = 0; i < workers; ++i) {
            shares.push_back(std::make_unique<Marker>(i, workers, n));
            shares.back()->target = target.data() + shares.back()->start;
            shares.back()->index = i;
            run.push_back(shares.back().get());
        }
        CorvThread::runShares(run.data(), workers);
        for (auto const& s : shares) EXPECT_EQ(s->runs, 1);
        int q = n / workers;
        // Element i belongs to share i / q, capped at the last one, which also takes the
        // remainder. With 32 workers q is 31, so elements 992 to 1000 would give 32 and are capped
        // to 31.
        for (int i = 0; i < n; ++i) EXPECT_EQ(target[i], std::min(i / q, workers - 1)) << workers << " " << i;
    }
}

TEST(CorvShares, AThrowingShareIsDroppedAndTheOthersFinish) {
    int target[20] = {};
    Marker a(0, 2, 20);
    a.target = target;
    a.index = 5;
    Thrower b(1, 2, 20);
    // The throwing share is put first in the list, so the test sees that the share after it still
    // runs. Share a covers elements 0 to 9, which makes target[9] its last one.
    CorvThread* run[2] = {&b, &a};
    CorvThread::runShares(run, 2);
    EXPECT_EQ(target[9], 5);
    // Called directly on this thread, the callback must swallow the exception and return null;
    // otherwise the exception would end the test here.
    EXPECT_EQ(CorvThread::CorvThreadCallbackFunc(&b), nullptr);
}

TEST(CorvShares, OwnThreadsStartAndJoin) {
    int target[8] = {};
    Marker a(0, 1, 8);
    a.target = target;
    a.index = 3;
    a.WaitForExit();  // never started: nothing to join
    a.StartThread();
    a.WaitForExit();
    EXPECT_EQ(a.thread, nullptr);
    EXPECT_EQ(target[7], 3);
    EXPECT_EQ(a.runs, 1);
}

}  // namespace
}  // namespace fxx::CorvThread_test
