// One frame as fast as the format allows, measured from outside the service program:
//   - GpuProbe: the service's test for an OpenCL GPU device before it starts OpenCL by its own
//     choice (host/PluginContext.h, openCLGpuExists): the device nodes, then (where one exists) the
//     OpenCL platforms' GPU and accelerator devices; and that platform query alone (what a machine
//     with a GPU node pays), which loads every OpenCL driver and initialises its devices;
//   - JpegBesideImageMagick: `fxservice --render multiBlur -i 4k.jpg -o out.jpg` (the default
//     engine) beside ImageMagick's `convert 4k.jpg -quality 95 -sampling-factor 2x2 out.jpg` (its
//     own decode and encode at the service's JPEG quality and chroma subsampling, 4:2:0), in pairs
//     taken in turn on the cores this program runs on; counters: each command's median wall
//     seconds, the median of the pairs' ratios, the service's peak memory (MiB) and minor page
//     faults, as the system accounts the finished process.
//
//   taskset -c 2-9 build/bench/one_frame_bench [--benchmark_filter=Jpeg]
#include <benchmark/benchmark.h>

#include <CL/cl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/PluginContext.h"

extern char** environ;

namespace {

struct Run {
    double wall = 0;
    double peakMiB = 0;
    double minorFaults = 0;
    int status = -1;
};

// Runs a command in a folder, its output thrown away; the system's accounting of the finished run.
Run runCommand(std::vector<std::string> args, std::string const& folder) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    auto const start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.minorFaults = double(usage.ru_minflt);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_GpuProbe(benchmark::State& state) {
    bool found = false;
    for (auto _ : state) benchmark::DoNotOptimize(found = openCLGpuExists());
    state.counters["gpu"] = found ? 1 : 0;
    state.counters["nodes"] = gpuDeviceNodeExists() ? 1 : 0;
}

// The OpenCL half of the probe, run whatever the device nodes say: the first call in a process
// loads the drivers, so each iteration runs in a process of its own (this program with --query).
void BM_OpenCLPlatformQuery(benchmark::State& state, std::string self) {
    std::vector<double> walls;
    for (auto _ : state) {
        Run const run = runCommand({self, "--query"}, ".");
        state.SetIterationTime(run.wall);
        walls.push_back(run.wall);
    }
    // Beside it, the same program doing nothing: the process's own start.
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(runCommand({self, "--idle"}, ".").wall);
    state.counters["query_ms"] = (median(walls) - median(idle)) * 1e3;
}

int openCLQuery() {
    cl_uint platforms = 0;
    clGetPlatformIDs(0, nullptr, &platforms);
    std::vector<cl_platform_id> ids(platforms);
    if (platforms) clGetPlatformIDs(platforms, ids.data(), nullptr);
    cl_uint gpus = 0;
    for (cl_platform_id id : ids) {
        cl_uint n = 0;
        if (clGetDeviceIDs(id, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR, 0, nullptr, &n) == CL_SUCCESS) gpus += n;
    }
    return gpus > 0 ? 0 : 1;
}

void BM_JpegBesideImageMagick(benchmark::State& state) {
    char name[] = "/tmp/one-frame-bench-XXXXXX";
    std::string const folder = mkdtemp(name) ? name : "/tmp";
    // The service's preferences and log in the folder; its own choice of engine (no type wish).
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    unsetenv("FXX_OCL_TYPE");
    if (runCommand({"convert", "-seed", "7", "-size", "3840x2160", "plasma:fractal", "-quality", "92", "4k.jpg"}, folder)
            .status != 0) {
        state.SkipWithError("ImageMagick's convert is not there");
        return;
    }
    std::vector<std::string> const service = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "-i", "4k.jpg", "-o", "out.jpg"};
    std::vector<std::string> const peer = {"convert", "4k.jpg", "-quality", "95", "-sampling-factor", "2x2", "peer.jpg"};
    runCommand(service, folder), runCommand(peer, folder);  // warm the files and the libraries
    int const pairs = int(state.range(0));
    std::vector<double> ours, theirs, ratios, peaks, faults;
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            Run const a = runCommand(service, folder);
            Run const b = runCommand(peer, folder);
            if (a.status != 0 || b.status != 0) {
                state.SkipWithError("a command failed");
                return;
            }
            ours.push_back(a.wall), theirs.push_back(b.wall), ratios.push_back(a.wall / b.wall);
            peaks.push_back(a.peakMiB), faults.push_back(a.minorFaults);
        }
        state.SetIterationTime(median(ours));
    }
    state.counters["fxservice_s"] = median(ours);
    state.counters["convert_s"] = median(theirs);
    state.counters["ratio"] = median(ratios);
    state.counters["peak_MiB"] = median(peaks);
    state.counters["minor_faults"] = median(faults);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--query") return openCLQuery();
    if (argc == 2 && std::string(argv[1]) == "--idle") return 0;
    std::string const self = std::filesystem::canonical("/proc/self/exe").string();
    benchmark::RegisterBenchmark("BM_GpuProbe", BM_GpuProbe)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_OpenCLPlatformQuery", BM_OpenCLPlatformQuery, self)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_JpegBesideImageMagick", BM_JpegBesideImageMagick)
        ->Arg(5)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
