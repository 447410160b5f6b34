// Generator building blocks on one 3840x2160 float RGBA frame on the CPU, beside the same steps
// in OpenCV in the same run:
//   - "glow" with a one-channel matte, blur 20 and Screen: against its own "blur" child alone on
//     the frame (target: at most 30 % more), and against OpenCV doing the same steps (the input
//     times the matte, GaussianBlur at the child's sigma, the screen of the tinted glow onto the
//     input; target: faster, peer/fxx >= 1);
//   - "accumulate" at 60 against OpenCV's scaleAdd (target: no slower).
//
// The operators run as a parent runs them (OpAdapter, the CPU engine), their images recycled
// between frames as a host recycles them; OpenCV writes into images made once. Every library may
// use the same number of threads (--threads=N, default every hardware thread).
//
//   build-*/bench/generator_bench [--threads=N] [--benchmark_filter=...]
#include "bench/PeerBench.h"
#include "bench/RecyclingAllocator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

// The glow's blur: 20 thousandths of the height, scaled by 1.25, sigma half of it (the "blur"
// block's definition).
double const kSigma = 0.5 * 20.0 / 1000.0 * kHeight * 1.25;

struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr input, other, matte;
    cv::Mat inputMat, otherMat, matteMat, matte4, product, blurred, tinted, screened, scratch, out;

    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::ALPHA_PREMULT, kFrame};
        input = new Image(d);
        other = new Image(d);
        matte = new Image(Image::Descriptor{d.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, kFrame});
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (Image* image : {input.get(), other.get()})
            for (int y = 0; y < kHeight; ++y) {
                float* p = image->row<float>(y);
                for (int x = 0; x < kWidth; ++x, p += 4) {
                    p[3] = u(rng);
                    for (int c = 0; c < 3; ++c) p[c] = u(rng) * p[3];
                }
            }
        for (int y = 0; y < kHeight; ++y) {
            float* p = matte->row<float>(y);
            for (int x = 0; x < kWidth; ++x) p[x] = u(rng);
        }
        inputMat = cv::Mat(kHeight, kWidth, CV_32FC4, input->data, std::size_t(input->rowBytes));
        otherMat = cv::Mat(kHeight, kWidth, CV_32FC4, other->data, std::size_t(other->rowBytes));
        matteMat = cv::Mat(kHeight, kWidth, CV_32FC1, matte->data, std::size_t(matte->rowBytes));
        cv::Mat const planes[4] = {matteMat, matteMat, matteMat, matteMat};
        cv::merge(planes, 4, matte4);  // the matte in the picture's layout, made once
        for (cv::Mat* m : {&product, &blurred, &tinted, &screened, &scratch, &out}) m->create(kHeight, kWidth, CV_32FC4);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

template <class Set>
void runOperator(benchmark::State& state, char const* id, Set const& set) {
    fxx::imaging::ScopedThreadLimit limit(peerbench::threads);
    Frames& f = frames();
    fxx::OpAdapter op;
    op.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
    auto frame = [&] {
        fxx::OpAdapter::ExecContext ec(op);
        set(ec);
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = ctx.output.roi = kFrame;
        ctx.output.engine = &f.engine;
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image->data);
        benchmark::ClobberMemory();
    };
    frame();  // untimed: the first frame fills the allocator's pool, as a host's first frame does
    for (auto _ : state) frame();
}

void BM_Glow_fxx(benchmark::State& state) {
    Frames& f = frames();
    runOperator(state, "glow", [&](fxx::OpAdapter::ExecContext& ec) {
        ec.setInput(fxx::ID("input"), f.input).setInput(fxx::ID("matte"), f.matte).setParam(fxx::ID("blur"), fxx::Value(20.0));
    });
}
BENCHMARK(BM_Glow_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The glow's blur child alone, on the same frame.
void BM_GlowBlurChild_fxx(benchmark::State& state) {
    Frames& f = frames();
    runOperator(state, "blur", [&](fxx::OpAdapter::ExecContext& ec) {
        ec.setInput(fxx::ID("input"), f.input).setParam(fxx::ID("size"), fxx::Value(20.0));
    });
}
BENCHMARK(BM_GlowBlurChild_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same steps in OpenCV: source = input x matte, GaussianBlur, p = 0.75 glow, screen onto the
// input, max(max(p, b), p + b - p b).
void BM_Glow_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::multiply(f.inputMat, f.matte4, f.product);
        cv::GaussianBlur(f.product, f.blurred, cv::Size(0, 0), kSigma, kSigma, cv::BORDER_CONSTANT);
        cv::multiply(f.blurred, cv::Scalar::all(0.75), f.tinted);
        cv::multiply(f.tinted, f.inputMat, f.scratch);
        cv::add(f.tinted, f.inputMat, f.screened);
        cv::subtract(f.screened, f.scratch, f.screened);
        cv::max(f.tinted, f.inputMat, f.scratch);
        cv::max(f.scratch, f.screened, f.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Glow_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Accumulate_fxx(benchmark::State& state) {
    Frames& f = frames();
    runOperator(state, "accumulate", [&](fxx::OpAdapter::ExecContext& ec) {
        ec.setInput(fxx::ID("foreground"), f.input).setInput(fxx::ID("background"), f.other).setParam(fxx::ID("amount"), fxx::Value(60.0));
    });
}
BENCHMARK(BM_Accumulate_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Accumulate_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::scaleAdd(f.inputMat, 0.6, f.otherMat, f.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Accumulate_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, %d threads):\n", peerbench::threads);
    std::string const suffix = "/process_time/real_time";
    auto glow = reporter.times.find("BM_Glow_fxx" + suffix), blur = reporter.times.find("BM_GlowBlurChild_fxx" + suffix);
    if (glow != reporter.times.end() && blur != reporter.times.end())
        std::printf("  %-40s glow %7.2f ms  blur child %7.2f ms  glow/blur %5.2f  target <= 1.30: %s\n",
                    "glow beside its blur child", glow->second, blur->second, glow->second / blur->second,
                    glow->second <= 1.3 * blur->second ? "met" : "NOT MET");
    peerbench::printRatio(reporter, "glow vs the same steps in OpenCV", "BM_Glow_fxx", "BM_Glow_opencv", 1);
    peerbench::printRatio(reporter, "accumulate vs OpenCV scaleAdd", "BM_Accumulate_fxx", "BM_Accumulate_opencv", 1);
    peerbench::finish();
    return 0;
}
