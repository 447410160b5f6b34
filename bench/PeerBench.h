#pragma once
// What the benchmarks that race OpenCV and libvips share: one thread count for every library
// (--threads=N, default every hardware thread), a reporter that keeps each run's time and the
// cores it kept busy, and the summary lines that set our time beside a peer's.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Parallel.h"
#include "imaging/Threads.h"

namespace peerbench {

// Keeps every run's wall time per iteration (milliseconds) and the cores it kept busy (process
// CPU time over wall time) for the summary. Run with --benchmark_repetitions, a benchmark's median
// stands for it: on a shared machine one repetition swings by a third, and the last one alone
// would set the summary's figure.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs) {
            bool const median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (r.run_type != Run::RT_Iteration && !median)) continue;
            std::string const name = median ? r.run_name.str() : r.benchmark_name();
            times[name] = r.GetAdjustedRealTime();
            cores[name] = r.GetAdjustedCPUTime() / r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The wall time per iteration (ms) of the run named `name` with `suffix` (the options every run
    // of the program carries), -1 when it did not run.
    double time(std::string const& name, std::string const& suffix) const {
        auto t = times.find(name + suffix);
        return t == times.end() ? -1.0 : t->second;
    }

    std::map<std::string, double> times;
    std::map<std::string, double> cores;
};

// One summary line for a budget in milliseconds: met when ours is at most `limit` times the
// reference; nothing when either did not run.
inline void printBudget(char const* what, double ours, double reference, double limit, int width = 52) {
    if (ours < 0 || reference < 0) return;
    std::printf("  %-*s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", width, what, ours,
                reference, ours / reference, limit, ours <= reference * limit ? "met" : "NOT MET");
}

// The thread count every library may use; set by start.
inline int threads = 1;

// Takes --threads=N out of the arguments, limits OpenCV and libvips to that many threads and
// hands the rest to Google Benchmark. False when libvips does not start.
inline bool start(int argc, char** argv) {
    threads = fxx::Parallel::hardwareThreads();
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads = std::max(1, std::atoi(argv[i] + 10));
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = int(args.size());
    if (VIPS_INIT(argv[0]) != 0) return false;
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    cv::setNumThreads(threads);
    benchmark::Initialize(&count, args.data());
    std::printf("threads: %d allowed for fxx, OpenCV and libvips (\"cores\": process CPU time / wall time)\n", threads);
    return true;
}

inline void finish() {
    benchmark::Shutdown();
    vips_shutdown();
}

// One summary line: our run beside a peer's (names without the "/process_time/real_time" every
// run here carries), and whether the peer/ours ratio meets the target when there is one.
inline void printRatio(SummaryReporter const& r, std::string const& what, std::string const& ours,
                       std::string const& peer, std::optional<double> target = std::nullopt) {
    std::string const suffix = "/process_time/real_time";
    auto a = r.times.find(ours + suffix), b = r.times.find(peer + suffix);
    if (a == r.times.end() || b == r.times.end()) return;
    double const ratio = b->second / a->second;
    std::printf("  %-40s fxx %7.2f ms (%.1f cores)  peer %7.2f ms (%.1f cores)  peer/fxx %6.2fx", what.c_str(),
                a->second, r.cores.at(a->first), b->second, r.cores.at(b->first), ratio);
    if (target) std::printf("  target >= %.0fx: %s", *target, ratio >= *target ? "met" : "NOT MET");
    std::printf("\n");
}

// One summary line for a time budget: met when ours / peer is at most `limit`.
inline void printLimit(SummaryReporter const& r, std::string const& what, std::string const& ours,
                       std::string const& peer, double limit) {
    std::string const suffix = "/process_time/real_time";
    auto a = r.times.find(ours + suffix), b = r.times.find(peer + suffix);
    if (a == r.times.end() || b == r.times.end()) return;
    double const times = a->second / b->second;
    std::printf("  %-40s fxx %7.2f ms  peer %7.2f ms  fxx/peer %5.2fx  target <= %.1fx: %s\n", what.c_str(), a->second,
                b->second, times, limit, times <= limit ? "met" : "NOT MET");
}

}  // namespace peerbench
