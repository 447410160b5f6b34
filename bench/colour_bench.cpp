// The colour engine's rows on a 3840x2160 float RGBA frame, beside OpenCV's cv::transform with the
// same matrix (a 4x5 matrix that keeps alpha). The master rows (matrix only, as cv::transform
// does) should be no slower than OpenCV; all four ranges with their curves within 4x of it. The
// colour engine's rows run on every hardware thread; OpenCV is allowed the same (--threads=N
// limits OpenCV and libvips only).
//
//   build/bench/colour_bench [--benchmark_filter=...]
#include "bench/PeerBench.h"
#include "ops/colour/colorEngine.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>

namespace {

using namespace fxx;
using colorengine::RangeTransform;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
using peerbench::threads;

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    boost::intrusive_ptr<Image> in, out;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        dst.setTo(0);
        Image::Descriptor const d{Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::ALPHA_STRAIGHT, Box(0, 0, kWidth, kHeight)};
        in.reset(new Image(d, src.ptr<std::uint8_t>(), int(src.step)));
        out.reset(new Image(d, dst.ptr<std::uint8_t>(), int(dst.step)));
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

Box const kFrame(0, 0, kWidth, kHeight);

// A grade touching every part of the matrix.
Matrix masterMatrix() {
    Matrix m = Matrix::hueSaturationMatrix(25.0f, 0.3f) * Matrix::contrastMatrix(0.2f);
    m.m[12] = 0.02f, m.m[13] = -0.01f, m.m[14] = 0.03f;
    return m;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

void BM_Master_fxx(benchmark::State& state) {
    Frame& f = frame();
    RangeTransform master;
    master.matrix = masterMatrix();
    master.enabled = true;
    for (auto _ : state) colorengine::masterRows(*f.in, *f.out, kFrame, master);
    setBytes(state);
}
BENCHMARK(BM_Master_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_MasterGamma_fxx(benchmark::State& state) {
    Frame& f = frame();
    RangeTransform master;
    master.matrix = masterMatrix();
    master.gamma = 0.3f;
    master.enabled = true;
    for (auto _ : state) colorengine::masterRows(*f.in, *f.out, kFrame, master);
    setBytes(state);
}
BENCHMARK(BM_MasterGamma_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FourRanges_fxx(benchmark::State& state) {
    Frame& f = frame();
    RangeTransform master;
    master.matrix = masterMatrix();
    master.gamma = 0.3f;
    master.enabled = true;
    RangeTransform bands[3];
    float const positions[3] = {0.0f, 0.5f, 1.0f}, ranges[3] = {1.6f, 0.8f, 1.6f}, gammas[3] = {-0.4f, 0.25f, 0.6f};
    for (int i = 0; i < 3; ++i) {
        bands[i].matrix = Matrix::hueSaturationMatrix(10.0f * float(i + 1), 0.1f * float(i));
        bands[i].position = positions[i];
        bands[i].range = ranges[i];
        bands[i].gamma = gammas[i];
        bands[i].enabled = true;
    }
    for (auto _ : state) colorengine::rangeRows(*f.in, *f.out, kFrame, master, bands);
    setBytes(state);
}
BENCHMARK(BM_FourRanges_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Transform_opencv(benchmark::State& state) {
    Frame& f = frame();
    Matrix const m = masterMatrix();
    // Row i gives output channel i from (r, g, b, a, 1); alpha passes through.
    float const rows[20] = {m.m[0], m.m[4], m.m[8],  0, m.m[12],  //
                            m.m[1], m.m[5], m.m[9],  0, m.m[13],  //
                            m.m[2], m.m[6], m.m[10], 0, m.m[14],  //
                            0,      0,      0,       1, 0};
    cv::Matx<float, 4, 5> const t(rows);
    for (auto _ : state) cv::transform(f.src, f.dst, t);
    setBytes(state);
}
BENCHMARK(BM_Transform_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 float RGBA):\n");
    peerbench::printRatio(reporter, "master rows vs cv::transform", "BM_Master_fxx", "BM_Transform_opencv", 1);
    peerbench::printRatio(reporter, "master rows with curve vs cv::transform", "BM_MasterGamma_fxx", "BM_Transform_opencv");
    std::string const suffix = "/process_time/real_time";
    auto ranges = reporter.times.find("BM_FourRanges_fxx" + suffix), peer = reporter.times.find("BM_Transform_opencv" + suffix);
    if (ranges != reporter.times.end() && peer != reporter.times.end()) {
        double const times = ranges->second / peer->second;
        std::printf("  %-40s fxx %7.2f ms  peer %7.2f ms  fxx/peer %5.2fx  target <= 4x: %s\n", "four ranges with curves",
                    ranges->second, peer->second, times, times <= 4 ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
