// Compositing building blocks on one 3840x2160 float RGBA frame on the CPU, each beside a peer
// doing the same job in the same run: "mix" at 50 against OpenCV's addWeighted (0.5 F + 0.5 B),
// and the premultiplied "composite" without a matte against libvips' composite2 ("over" of
// premultiplied pictures). Targets: neither slower than its peer (peer/fxx >= 1). Without a peer:
// "blend" in Linear Screen (the sRGB curves' powers of every channel), as the Lens Flare lays its
// elements over the frame.
//
// The operators run as a parent runs them (OpAdapter, the CPU engine), their output images
// recycled between frames as a host recycles them; the peers write into an image made once
// (OpenCV) or into fresh memory of their own (libvips, whose pipeline ends in a memory image).
// Every library may use the same number of threads (--threads=N, default every hardware thread).
//
//   build-*/bench/compositing_bench [--threads=N] [--benchmark_filter=...]
#include "bench/PeerBench.h"
#include "bench/RecyclingAllocator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

// Two premultiplied float frames, shared by our operators (as images) and the peers (as buffers).
struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr fg, bg;
    cv::Mat fgMat, bgMat, out;

    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::ALPHA_PREMULT, kFrame};
        fg = new Image(d);
        bg = new Image(d);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (Image* image : {fg.get(), bg.get()})
            for (int y = 0; y < kHeight; ++y) {
                float* p = image->row<float>(y);
                for (int x = 0; x < kWidth; ++x, p += 4) {
                    p[3] = u(rng);
                    for (int c = 0; c < 3; ++c) p[c] = u(rng) * p[3];
                }
            }
        fgMat = cv::Mat(kHeight, kWidth, CV_32FC4, fg->data, std::size_t(fg->rowBytes));
        bgMat = cv::Mat(kHeight, kWidth, CV_32FC4, bg->data, std::size_t(bg->rowBytes));
        out.create(kHeight, kWidth, CV_32FC4);
        out.setTo(0);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16 * 3); }

// Runs the operator on both frames with the parameters, as a parent does.
template <class Set>
void runOperator(benchmark::State& state, char const* id, Set const& set) {
    Frames& f = frames();
    fxx::OpAdapter op;
    op.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(op);
        ec.setInput(fxx::ID("foreground"), f.fg).setInput(fxx::ID("background"), f.bg);
        set(ec);
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = ctx.output.roi = kFrame;
        ctx.output.engine = &f.engine;
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image->data);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_Mix_fxx(benchmark::State& state) {
    runOperator(state, "mix", [](fxx::OpAdapter::ExecContext& ec) { ec.setParam(fxx::ID("amount"), fxx::Value(50.0)); });
}
BENCHMARK(BM_Mix_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Mix_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::addWeighted(f.fgMat, 0.5, f.bgMat, 0.5, 0.0, f.out);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_Mix_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Over_fxx(benchmark::State& state) {
    runOperator(state, "composite",
                [](fxx::OpAdapter::ExecContext& ec) { ec.setParam(fxx::ID("premultiplied"), fxx::Value(true)); });
}
BENCHMARK(BM_Over_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LinearScreen_fxx(benchmark::State& state) {
    runOperator(state, "blend", [](fxx::OpAdapter::ExecContext& ec) {
        ec.setParam(fxx::ID("mode"), fxx::Value(std::int32_t(5))).setParam(fxx::ID("channelMask"), fxx::Value(std::int32_t(15)));
    });
}
BENCHMARK(BM_LinearScreen_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Over_vips(benchmark::State& state) {
    Frames& f = frames();
    std::size_t const bytes = std::size_t(kWidth) * kHeight * 16;
    for (auto _ : state) {
        // Float RGBA in linear light, composited in that space: no conversions around the over.
        VipsImage* pictures[2] = {};
        void* const data[2] = {f.bg->data, f.fg->data};
        for (int i = 0; i < 2; ++i) {
            VipsImage* raw = vips_image_new_from_memory(data[i], bytes, kWidth, kHeight, 4, VIPS_FORMAT_FLOAT);
            vips_copy(raw, &pictures[i], "interpretation", VIPS_INTERPRETATION_scRGB, nullptr);
            g_object_unref(raw);
        }
        VipsImage* base = pictures[0];
        VipsImage* overlay = pictures[1];
        VipsImage* out = nullptr;
        if (!base || !overlay ||
            vips_composite2(base, overlay, &out, VIPS_BLEND_MODE_OVER, "premultiplied", TRUE, "compositing_space",
                            VIPS_INTERPRETATION_scRGB, nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            if (overlay) g_object_unref(overlay);
            if (base) g_object_unref(base);
            break;
        }
        std::size_t written = 0;
        void* pixels = vips_image_write_to_memory(out, &written);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(out);
        g_object_unref(overlay);
        g_object_unref(base);
    }
    setBytes(state);
}
BENCHMARK(BM_Over_vips)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, %d threads):\n", peerbench::threads);
    peerbench::printRatio(reporter, "mix at 50 vs OpenCV addWeighted", "BM_Mix_fxx", "BM_Mix_opencv", 1);
    peerbench::printRatio(reporter, "premultiplied over vs libvips composite2", "BM_Over_fxx", "BM_Over_vips", 1);
    peerbench::finish();
    return 0;
}
