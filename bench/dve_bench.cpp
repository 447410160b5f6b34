// The Transform ("dve") on one 3840 x 2160 float RGBA frame on the CPU, in the same run as its
// peers:
//   - moved a fraction of a pixel (Catmull-Rom, 4 x 4 taps): within 2x OpenCV's warpPerspective
//     (INTER_CUBIC, the same 4 x 4 taps) and within 5x a plain frame copy;
//   - with 16 motion-blur samples: within 16 single renders plus their 16 "motionBlur"
//     accumulations, plus 25 %.
// BM_DveHostRoad renders the same move through the service's effect class, 8-bit tile in and out
// (bench/HostRoad.h), for the cost the host road adds.
//
//   build/bench/dve_bench [--threads=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>
#include <string>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);
// A move of 0.3 and 0.7 of a pixel.
fxx::Point2D const kMove{0.3f / kWidth, 0.7f / kHeight};

struct Frames {
    cv::Mat in, out, bytes;
    boost::intrusive_ptr<fxx::Image> image, image8;
    Frames() : in(kHeight, kWidth, CV_32FC4), out(kHeight, kWidth, CV_32FC4), bytes(kHeight, kWidth, CV_8UC4) {
        cv::randu(in, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
        for (int y = 0; y < kHeight; ++y)  // premultiplied: colour at most alpha
            for (int x = 0; x < kWidth; ++x) {
                cv::Vec4f& p = in.at<cv::Vec4f>(y, x);
                for (int c = 0; c < 3; ++c) p[c] *= p[3];
            }
        in.convertTo(bytes, CV_8UC4, 255.0);
        image = opbench::Rig::wrap(in);
        fxx::Image::Descriptor const d{fxx::Size{kWidth, kHeight}, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGBA,
                                       fxx::Image::ALPHA_PREMULT, kFrame};
        image8 = new fxx::Image(d, bytes.ptr<std::uint8_t>(), int(bytes.step));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

opbench::Rig& rig() {
    static opbench::Rig r;
    return r;
}

fxx::OpAdapter& child(char const* id) {
    static std::map<std::string, std::unique_ptr<fxx::OpAdapter>> children;
    auto& c = children[id];
    if (!c) {
        c = std::make_unique<fxx::OpAdapter>();
        c->init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
    }
    return *c;
}

void BM_DveMove_fxx(benchmark::State& state) {
    for (auto _ : state)
        rig().render(child("dve"), kFrame, fxx::Image::kChannelMask_RGBA, [](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(fxx::ID("input"), frames().image).setParam(fxx::ID("position"), fxx::Value(kMove));
        });
}

// At rest the Transform hands its input on.
void BM_DveDefaults_fxx(benchmark::State& state) {
    for (auto _ : state)
        rig().render(child("dve"), kFrame, fxx::Image::kChannelMask_RGBA,
                     [](fxx::OpAdapter::ExecContext& ec) { ec.setInput(fxx::ID("input"), frames().image); });
}

void BM_DveMove_opencv(benchmark::State& state) {
    cv::Mat const h = (cv::Mat_<double>(3, 3) << 1, 0, 0.3, 0, 1, 0.7, 0, 0, 1);
    for (auto _ : state) {
        cv::warpPerspective(frames().in, frames().out, h, frames().out.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(frames().out.data);
    }
}

void BM_FrameCopy(benchmark::State& state) {
    for (auto _ : state) {
        frames().in.copyTo(frames().out);
        benchmark::DoNotOptimize(frames().out.data);
    }
}

void BM_DveMotionBlur16_fxx(benchmark::State& state) {
    auto const render = [] {
        rig().render(child("dve"), kFrame, fxx::Image::kChannelMask_RGBA, [](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(fxx::ID("input"), frames().image)
                .setParam(fxx::ID("position"), fxx::Value(kMove))
                .setParam(fxx::ID("motionBlur.enable"), fxx::Value(true))
                .setParam(fxx::ID("motionBlur.samples"), fxx::Value(std::int32_t(16)));
        });
    };
    // One render untimed first, as the single renders it is set against are timed warm: a run of
    // one iteration would otherwise pay for touching its working frames' fresh pages, which a host
    // that renders frame after frame (its images recycled) pays once.
    render();
    for (auto _ : state) render();
}

// One accumulation of a sample into the running sum.
void BM_MotionBlurAccum_fxx(benchmark::State& state) {
    for (auto _ : state)
        rig().render(
            child("motionBlur"), kFrame, fxx::Image::kChannelMask_RGBA,
            [](fxx::OpAdapter::ExecContext& ec) {
                ec.setInput(fxx::ID("input"), frames().image).setInput(fxx::ID("previous"), frames().image);
            },
            "accum");
}

void BM_DveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dve", {frames().image8.get()});
    static bool const moved =
        (road.instance->parameters().setConstant(road.hostId("position"), FxPoint2D{0.5 + kMove.x, 0.5 + kMove.y}), true);
    (void)moved;
    road.run(state);
}

#define DVE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
DVE_BENCH(BM_DveMove_fxx);
DVE_BENCH(BM_DveMove_opencv);
DVE_BENCH(BM_DveDefaults_fxx);
DVE_BENCH(BM_FrameCopy);
DVE_BENCH(BM_DveMotionBlur16_fxx);
DVE_BENCH(BM_MotionBlurAccum_fxx);
BENCHMARK(BM_DveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

double timeOf(peerbench::SummaryReporter const& r, std::string const& name, std::string const& suffix = "/process_time/real_time") {
    auto const it = r.times.find(name + suffix);
    return it == r.times.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    frames(), rig();  // made before any timing
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (float RGBA 3840x2160, %d threads):\n", peerbench::threads);
    peerbench::printLimit(reporter, "dve move vs warpPerspective CUBIC", "BM_DveMove_fxx", "BM_DveMove_opencv", 2.0);
    peerbench::printLimit(reporter, "dve move vs a frame copy", "BM_DveMove_fxx", "BM_FrameCopy", 5.0);
    double const blur = timeOf(reporter, "BM_DveMotionBlur16_fxx"), one = timeOf(reporter, "BM_DveMove_fxx"),
                 accum = timeOf(reporter, "BM_MotionBlurAccum_fxx");
    if (blur > 0 && one > 0 && accum > 0) {
        double const budget = 1.25 * 16 * (one + accum);
        std::printf("  %-40s fxx %7.2f ms  16 x (render %.2f + accum %.2f) x 1.25 = %.2f ms: %s\n", "16 motion-blur samples",
                    blur, one, accum, budget, blur <= budget ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
