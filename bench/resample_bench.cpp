// Resampling of float RGBA frames between 1920x1080 and 3840x2160, bilinear and bicubic, side by
// side with OpenCV's resize and libvips' resize (speed only: the peers' cubic kernels and their
// reduction filters differ), and the smear of a 3840x2160 frame at 16, 64 and 256 samples on the
// CPU and on the OpenCL engine. Every library runs on the same number of threads (--threads=N,
// default: every hardware thread); the OpenCL device keeps its own.
//
//   build-*/bench/resample_bench [--threads=N] [--benchmark_filter=...]
#include "core/Value.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "imaging/Scaler.h"
#include "imaging/Smear.h"
#include "imaging/Threads.h"

#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fxx::Image;

using peerbench::threads;

// A float RGBA frame held by OpenCV, seen as an image over the same memory.
struct Frame {
    // Owns the pixels that image looks at. Members are destroyed in reverse order, so the view is
    // released before this memory goes.
    cv::Mat mat;
    boost::intrusive_ptr<Image> image;
    // OpenCV takes rows before columns, hence height first. CV_32FC4 is four floats, 16 bytes a
    // pixel.
    Frame(int width, int height) : mat(height, width, CV_32FC4) {
        cv::randu(mat, 0.0f, 1.0f);
        // The row stride comes from the matrix, so both views agree on where each row starts.
        image = new Image(width, height, Image::kFormat_Float, Image::kChannelMask_RGBA, mat.ptr<std::uint8_t>(),
                          int(mat.step));
    }
};

// Built on the first call and kept for the process. The benchmarks fetch their frames before the
// timed loop, so allocation and the random fill stay out of the measurement.
Frame& hd() {
    static Frame f(1920, 1080);
    return f;
}
Frame& uhd() {
    static Frame f(3840, 2160);
    return f;
}
// Output frames are separate from the inputs, so a run never overwrites the source that later runs
// read.
Frame& hdOut() {
    static Frame f(1920, 1080);
    return f;
}
Frame& uhdOut() {
    static Frame f(3840, 2160);
    return f;
}

// The values are the benchmark argument and so become part of the run names ("/down:0", "/down:1")
// that main puts together again for the summary.
enum Direction { kUp = 0, kDown = 1 };

void setBytes(benchmark::State& state, Frame const& out) {
    // Counts output pixels at 16 bytes each: going up, 3840 * 2160 * 16 = 132,710,400 bytes per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.mat.total()) * 16);
}

// Our scaler with the centre-aligned mapping (the peers' convention).
void scale(bool cubic, Frame& in, Frame& out) {
    // Source pixels per output pixel: 0.5 going up, 2 going down. One factor serves both axes
    // because both frame sizes are 16:9.
    float k = float(in.mat.cols) / float(out.mat.cols);
    Image& dst = *out.image;
    // The two calls take different offsets. The bilinear one follows from k * (x + 0.5) - 0.5 = k
    // * (x + 0.5 - 0.5 / k), which gives -0.5 going up and 0.25 going down; the bicubic one is 0.5
    // either way.
    if (cubic)
        fxx::Scaler::bicubic(*in.image, dst, dst.dod, {k, k}, {0.5f, 0.5f});
    else
        fxx::Scaler::bilinear(*in.image, dst, dst.dod, {k, k}, {0.5f - 0.5f / k, 0.5f - 0.5f / k});
}

void BM_Bilinear_fxx(benchmark::State& state) {
    Frame& in = state.range(0) == kUp ? hd() : uhd();
    Frame& out = state.range(0) == kUp ? uhdOut() : hdOut();
    // Holds until the function returns, so it covers the whole timed loop.
    fxx::imaging::ScopedThreadLimit limit(threads);
    for (auto _ : state) scale(false, in, out);
    setBytes(state, out);
}
void BM_Bicubic_fxx(benchmark::State& state) {
    Frame& in = state.range(0) == kUp ? hd() : uhd();
    Frame& out = state.range(0) == kUp ? uhdOut() : hdOut();
    fxx::imaging::ScopedThreadLimit limit(threads);
    for (auto _ : state) scale(true, in, out);
    setBytes(state, out);
}

void resizeOpenCv(benchmark::State& state, int interpolation) {
    Frame& in = state.range(0) == kUp ? hd() : uhd();
    Frame& out = state.range(0) == kUp ? uhdOut() : hdOut();
    // The output already has the requested size and type, so OpenCV writes into the existing
    // buffer and does not reallocate. The zero factors make it derive the scale from the two
    // sizes.
    for (auto _ : state) cv::resize(in.mat, out.mat, out.mat.size(), 0, 0, interpolation);
    setBytes(state, out);
}
void BM_Bilinear_opencv(benchmark::State& state) { resizeOpenCv(state, cv::INTER_LINEAR); }
void BM_Bicubic_opencv(benchmark::State& state) { resizeOpenCv(state, cv::INTER_CUBIC); }

void resizeVips(benchmark::State& state, VipsKernel kernel) {
    Frame& in = state.range(0) == kUp ? hd() : uhd();
    Frame& out = state.range(0) == kUp ? uhdOut() : hdOut();
    // The inverse of the factor in scale(): vips wants output over input, 2 going up and 0.5 going
    // down.
    double k = double(out.mat.cols) / double(in.mat.cols);
    for (auto _ : state) {
        // Wraps the matrix's memory without copying it, so the frame must outlive the vips image.
        // The length is in bytes and assumes rows without padding.
        VipsImage* src = vips_image_new_from_memory(in.mat.data, in.mat.total() * 16, in.mat.cols, in.mat.rows, 4,
                                                    VIPS_FORMAT_FLOAT);
        VipsImage* dst = nullptr;
        // This only sets up the operation; vips computes pixels on demand. The trailing nullptr
        // ends the list of optional arguments.
        if (vips_resize(src, &dst, k, "kernel", kernel, nullptr) != 0) {
            state.SkipWithError("vips_resize failed");
            g_object_unref(src);
            // After SkipWithError the loop has to be left by hand. Only src has been released, as
            // there is no result to free.
            break;
        }
        std::size_t bytes = 0;
        // Here the pixels are really computed, into a new buffer that the caller frees with
        // g_free. The vips time therefore includes that allocation in every iteration.
        void* pixels = vips_image_write_to_memory(dst, &bytes);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(dst);
        g_object_unref(src);
    }
    setBytes(state, out);
}
void BM_Bilinear_vips(benchmark::State& state) { resizeVips(state, VIPS_KERNEL_LINEAR); }
void BM_Bicubic_vips(benchmark::State& state) { resizeVips(state, VIPS_KERNEL_CUBIC); }

// The work is spread over threads, so wall time drives the iteration count, and the CPU column
// covers the whole process, not just the calling thread.
#define RESAMPLE_BENCH(fn) \
    BENCHMARK(fn)->ArgName("down")->Arg(kUp)->Arg(kDown)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
RESAMPLE_BENCH(BM_Bilinear_fxx);
RESAMPLE_BENCH(BM_Bilinear_opencv);
RESAMPLE_BENCH(BM_Bilinear_vips);
RESAMPLE_BENCH(BM_Bicubic_fxx);
RESAMPLE_BENCH(BM_Bicubic_opencv);
RESAMPLE_BENCH(BM_Bicubic_vips);

// A spin smear about the frame's centre (10 degrees), with a falloff and a prism tint.
fxx::Matrix spin(float t) {
    // t = 0 gives the identity, t = 1 the full 0.1745 radians.
    float a = 0.1745f * t, c = std::cos(a), s = std::sin(a);
    fxx::Matrix m;
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    // The translation keeps the centre fixed: for (1920, 1080), x becomes 1920c - 1080s + 1920 -
    // 1920c + 1080s = 1920, and y likewise stays 1080.
    m[12] = 1920 - 1920 * c + 1080 * s;
    m[13] = 1080 - 1920 * s - 1080 * c;
    return m;
}

// 16, 64 and 256 samples, and 64 in draft.
#define SMEAR_BENCH(fn)                                                                                              \
    BENCHMARK(fn)                                                                                                    \
        ->ArgNames({"samples", "draft"})                                                                             \
        ->Args({16, 0})                                                                                              \
        ->Args({64, 0})                                                                                              \
        ->Args({256, 0})                                                                                             \
        ->Args({64, 1})                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->UseRealTime()                                                                                              \
        ->MeasureProcessCPUTime()

// Shared by the CPU and OpenCL smears, so both are given the same tint.
fxx::PrismParams const kPrism{{1, 0.2f, 0.2f, 1}, {0.2f, 1, 0.2f, 1}, {0.2f, 0.2f, 1, 1}, 0.5f};

void BM_Smear_cpu(benchmark::State& state) {
    Frame& in = uhd();
    Frame& out = uhdOut();
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::Operator::EvalContext ctx;
    bool draft = state.range(1) != 0;
    for (auto _ : state)
        fxx::cpuSmear(ctx, *in.image, *out.image, out.image->dod, int(state.range(0)), fxx::SmearEdgeMode::Reflect,
                      draft, spin, [](float t) { return 0.5f + t; }, kPrism);
    // Items are pixel-samples: 3840 * 2160 * 16 = 132,710,400 per iteration at 16 samples. A draft
    // run is counted at its requested 64.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.mat.total()) * state.range(0));
}
SMEAR_BENCH(BM_Smear_cpu);

// The same smear as one OpenCL launch on the OpenCL engine (PoCL's CPU device on the build
// machine), the frames already on the device; the time includes waiting for the queue.
fxx::OclEngine* oclEngine() {
    // The engine is created once, on the first call; later calls only repeat the availability
    // check.
    static fxx::OclEngine* const engine = [] {
        auto* e = new fxx::OclEngine(fxx::ValueMap(), fxx::KernelArchive::provider(), nullptr);
        intrusive_ptr_add_ref(e);  // kept to the end of the process
        return e;
    }();
    return engine->isAvailable() ? engine : nullptr;
}

void BM_Smear_ocl(benchmark::State& state) {
    fxx::OclEngine* engine = oclEngine();
    if (!engine) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    // Uploaded on the first run that finds a device and reused by the later argument sets, so the
    // transfers are not timed. These must stay below the null check, since they call through
    // engine.
    static boost::intrusive_ptr<Image> const in = engine->upload(uhd().image);
    static boost::intrusive_ptr<Image> const out = engine->upload(uhdOut().image);
    fxx::Operator::EvalContext ctx;
    // oclSmear is given the engine through the context, not as an argument of its own.
    ctx.output.engine = engine;
    bool draft = state.range(1) != 0;
    auto run = [&] {
        fxx::oclSmear(ctx, *in, *out, out->dod, int(state.range(0)), fxx::SmearEdgeMode::Reflect, draft, spin,
                      [](float t) { return 0.5f + t; }, kPrism);
        // Without this wait an iteration could end with the launch still queued, and the loop
        // would time little more than the submission.
        engine->finish();
    };
    // It also waits for the queue, so none of this first run spills into the timed iterations.
    run();  // builds the program
    for (auto _ : state) run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out->dodWidth()) * out->dodHeight() * state.range(0));
}
SMEAR_BENCH(BM_Smear_ocl);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    // The reporter gathers the results that printRatio looks up below, so the runs must come
    // first.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (float RGBA, %d threads):\n", threads);
    for (char const* kind : {"Bilinear", "Bicubic"})
        for (int down : {0, 1}) {
            std::string dir = down ? "3840x2160 -> 1920x1080" : "1920x1080 -> 3840x2160";
            // Must match the registered name: function name, argument name and Direction value, as
            // in "BM_Bicubic_fxx/down:1". Renaming a benchmark or its argument means changing
            // these strings too.
            std::string ours = std::string("BM_") + kind + "_fxx/down:" + std::to_string(down);
            for (char const* peer : {"opencv", "vips"})
                peerbench::printRatio(reporter, std::string(kind) + " " + dir + " vs " + peer, ours,
                                      std::string("BM_") + kind + "_" + peer + "/down:" + std::to_string(down));
        }
    peerbench::finish();
    return 0;
}
