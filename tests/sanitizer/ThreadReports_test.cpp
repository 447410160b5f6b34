// The ThreadSanitizer build leaves OpenCV's own parallel loop unreported (its threads synchronise
// where the sanitizer cannot see: tests/SanitizerDefaults.cpp), but our code runs inside that loop
// as the loop's body: a race of ours there must still be reported, and loops without one must
// give no report however often they run. Each case runs this program again as a child that does
// one thing, and reads the child's reports.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fxx::ThreadReports_test {

namespace {

constexpr char kChild[] = "FXX_TSAN_CHILD";

// Every iteration adds to one shared counter without a lock: a data race in our own code.
__attribute__((noinline)) void racyBody(cv::Range const& range, long* shared) {
    for (int i = range.start; i < range.end; ++i) *shared += i;
}

// Loops until more than one thread has run a stripe (the pool's workers start on the first loops).
void racyLoop() {
    long shared = 0;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> threads{0};
        thread_local int seen = -1;
        cv::parallel_for_(cv::Range(0, 1 << 16), [&](cv::Range const& r) {
            if (seen != round) seen = round, ++threads;
            racyBody(r, &shared);
        }, 256);
        if (threads > 1) break;
    }
    std::printf("%ld\n", shared);
}

// Loops of the same shape, each stripe writing only its own rows, the loop's caller reading them
// after it: nothing of ours to report, however many loops run.
void soundLoop() {
    std::vector<float> rows(1 << 16);
    double total = 0;
    for (int round = 0; round < 20; ++round) {
        std::fill(rows.begin(), rows.end(), float(round));
        cv::parallel_for_(cv::Range(0, 1 << 16), [&](cv::Range const& r) {
            for (int i = r.start; i < r.end; ++i) rows[std::size_t(i)] += 1.0f;
        }, 256);
        for (float v : rows) total += v;
    }
    std::printf("%g\n", total);
}

// This program run again with only `which` to do; its standard error.
std::string child(char const* which) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        setenv(kChild, which, 1);
        // halt_on_error off: the child ends normally after its reports.
        execl("/proc/self/exe", "fxx_tsan_tests", "--gtest_filter=ThreadReports.Child", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

}  // namespace

// Not a case of its own: what a child runs.
TEST(ThreadReports, Child) {
    char const* which = std::getenv(kChild);
    if (!which) GTEST_SKIP() << "run by the other cases";
    if (std::strcmp(which, "racy") == 0) racyLoop();
    if (std::strcmp(which, "sound") == 0) soundLoop();
}

TEST(ThreadReports, OursInsideOpenCvLoopsAreReportedTheirsAreNot) {
    cv::setNumThreads(4);
    struct Case {
        char const* which;
        bool reported;
    } const cases[] = {{"racy", true}, {"sound", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.which);
        std::string const err = child(c.which);
        bool const race = err.find("WARNING: ThreadSanitizer: data race") != std::string::npos;
        EXPECT_EQ(race, c.reported) << err;
        if (c.reported) {
            EXPECT_NE(err.find("racyBody"), std::string::npos) << err;
        }
    }
}

}  // namespace fxx::ThreadReports_test
