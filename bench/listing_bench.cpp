// The first commands a new user types, timed as the user sees them: the service program started
// for `fxservice --list` and for `fxservice --describe EFFECT` of every effect it lists as built or
// partial, each run to its end (wall time, from start to exit; the program's own processor time
// beside it). Target: under 0.2 s each. The program is the build's (FXX_SERVICE_PROGRAM).
//
//   build-release/bench/listing_bench [--benchmark_filter=Describe/corvaleStudio]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Exit {
    std::string out;
    bool ok = false;
    double cpuSeconds = 0;  // the program's user and system time
};

Exit run(std::vector<std::string> arguments) {
    static char program[] = FXX_SERVICE_PROGRAM;
    std::vector<char*> argv{program};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Exit r;
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, std::size_t(n));
    close(fds[0]);
    if (spawned != 0) return r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return r;
}

void timeRuns(benchmark::State& state, std::vector<std::string> const& arguments) {
    double cpu = 0;
    for (auto _ : state) {
        Exit const r = run(arguments);
        if (!r.ok) {
            state.SkipWithError(("the program failed: " + r.out.substr(0, 200)).c_str());
            return;
        }
        cpu += r.cpuSeconds;
    }
    state.counters["program_cpu_ms"] = benchmark::Counter(1e3 * cpu / double(state.iterations()));
}

// The effects --list shows as built or partial (the others cannot be described).
std::vector<std::string> describable() {
    std::vector<std::string> effects;
    std::istringstream in(run({"--list"}).out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) != 0 || line.find("(not built") != std::string::npos) continue;
        std::istringstream words(line);
        std::string id;
        words >> id;
        effects.push_back(id);
    }
    return effects;
}

// The console's table, then the slowest description.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& r : runs) {
            double const ms = r.GetAdjustedRealTime();
            if (r.benchmark_name().rfind("Describe/", 0) == 0 && ms > slowest_) slowest_ = ms, name_ = r.benchmark_name();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!name_.empty()) std::printf("slowest description: %s %.1f ms\n", name_.c_str(), slowest_);
    }

private:
    double slowest_ = 0;
    std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("List", [](benchmark::State& state) { timeRuns(state, {"--list"}); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    for (std::string const& effect : describable())
        benchmark::RegisterBenchmark(("Describe/" + effect).c_str(),
                                     [effect](benchmark::State& state) { timeRuns(state, {"--describe", effect}); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
