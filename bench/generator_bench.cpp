// Generator building blocks on one 3840x2160 float RGBA frame on the CPU, beside the same steps
// in OpenCV in the same run:
//   - "glow" with a one-channel matte, blur 20 and Screen: against its own "blur" child alone on
//     the frame (target: at most 30 % more), and against OpenCV doing the same steps (the input
//     times the matte, GaussianBlur at the child's sigma, the screen of the tinted glow onto the
//     input; target: faster, peer/fxx >= 1);
//   - "accumulate" at 60 against OpenCV's scaleAdd (target: no slower);
//   - the smoke splat at the smoke defaults (1000 particles, scale 75, the first shipped sprite)
//     into a float layer, against OpenCV doing the same sums (per copy: warpAffine of the sprite
//     into the copy's box, scaleAdd by its intensity into a float sum; target: no slower);
//   - the same splat laid onto the picture band by band (Screen), as the smoke without fog does,
//     and the whole "smoke" block at its defaults with the fog off and on, no peer;
//   - the smoke's fog noise alone: one octave of the Perlin renderer over a one-channel frame at
//     the fog's scale (250 pixels a lattice cell), no peer: the rate a pixel of fog costs.
//
// The operators run as a parent runs them (bench/OpBench.h: an OpAdapter child on a CPU engine
// recycling its images as a host's does); OpenCV writes into images made once. Every library may
// use the same number of threads (--threads=N, default every hardware thread).
//
//   build-*/bench/generator_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "imaging/PerlinImprovedNoise.h"
#include "imaging/Threads.h"
#include "ops/composite/compositeRows.h"
#include "ops/generator/SmokeField.h"

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

// The glow's blur: 20 thousandths of the height, scaled by 1.25, sigma half of it (the "blur"
// block's definition).
double const kSigma = 0.5 * 20.0 / 1000.0 * kHeight * 1.25;

struct Frames {
    cv::Mat inputMat = cv::Mat(kHeight, kWidth, CV_32FC4), otherMat = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat matteMat = cv::Mat(kHeight, kWidth, CV_32FC1);
    cv::Mat matte4, product, blurred, tinted, screened, scratch, out;
    boost::intrusive_ptr<Image> input, other, matte;
    opbench::Rig rig;

    Frames() {
        // Premultiplied pictures: random colour no brighter than a random alpha.
        for (cv::Mat* m : {&inputMat, &otherMat}) {
            cv::randu(*m, 0.0f, 1.0f);
            std::vector<cv::Mat> planes;
            cv::split(*m, planes);
            for (int c = 0; c < 3; ++c) planes[std::size_t(c)] = planes[std::size_t(c)].mul(planes[3]);
            cv::merge(planes, *m);
        }
        cv::randu(matteMat, 0.0f, 1.0f);
        input = opbench::Rig::wrap(inputMat);
        other = opbench::Rig::wrap(otherMat);
        matte = new Image(Image::Descriptor{Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A,
                                            Image::ALPHA_OPAQUE, kFrame},
                          matteMat.ptr<std::uint8_t>(), int(matteMat.step));
        cv::Mat const planes[4] = {matteMat, matteMat, matteMat, matteMat};
        cv::merge(planes, 4, matte4);  // the matte in the picture's layout, made once
        for (cv::Mat* m : {&product, &blurred, &tinted, &screened, &scratch, &out}) m->create(kHeight, kWidth, CV_32FC4);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// Renders the block over the frame as a parent does, after one untimed frame that fills the
// engine's recycled images, as a host's first frame does.
template <class Set>
void runOperator(benchmark::State& state, char const* id, Set const& set) {
    imaging::ScopedThreadLimit limit(peerbench::threads);
    Frames& f = frames();
    OpAdapter op;
    op.init(ID(id), static_cast<Host const*>(nullptr));
    f.rig.render(op, kFrame, Image::kChannelMask_RGBA, set);
    for (auto _ : state) f.rig.render(op, kFrame, Image::kChannelMask_RGBA, set);
}

void BM_Glow_fxx(benchmark::State& state) {
    Frames& f = frames();
    runOperator(state, "glow", [&](OpAdapter::ExecContext& ec) {
        ec.setInput(ID("input"), f.input).setInput(ID("matte"), f.matte).setParam(ID("blur"), Value(20.0));
    });
}
BENCHMARK(BM_Glow_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The glow's blur child alone, on the same frame.
void BM_GlowBlurChild_fxx(benchmark::State& state) {
    Frames& f = frames();
    runOperator(state, "blur", [&](OpAdapter::ExecContext& ec) {
        ec.setInput(ID("input"), f.input).setParam(ID("size"), Value(20.0));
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
    runOperator(state, "accumulate", [&](OpAdapter::ExecContext& ec) {
        ec.setInput(ID("foreground"), f.input).setInput(ID("background"), f.other).setParam(ID("amount"), Value(60.0));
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

// The smoke defaults on the frame: the shipped first sprite in float and its copies' records.
struct Smoke {
    FileResourceProvider provider;
    ResourceManager resources{provider, String(FXX_SOURCE_ROOT "/resources")};
    boost::intrusive_ptr<Image> sprite;
    cv::Mat spriteMat, warped, sum = cv::Mat(kHeight, kWidth, CV_32FC1);
    std::vector<smoke::SpriteInfo> records;
    boost::intrusive_ptr<Image> layer;

    Smoke() {
        sprite = frames().rig.engine->ready(smoke::loadSprite(&resources, 0));
        if (!sprite) return;
        smoke::Field f;
        f.frame = Size{kWidth, kHeight};
        f.sprite = Size{sprite->dod.width(), sprite->dod.height()};
        records = smoke::place(f);
        int const channels = Image::channelCount(sprite->channelMask);
        spriteMat.create(sprite->dod.height(), sprite->dod.width(), CV_32FC1);
        for (int y = 0; y < spriteMat.rows; ++y)
            for (int x = 0; x < spriteMat.cols; ++x)
                spriteMat.at<float>(y, x) = sprite->row<float>(sprite->dod.y0 + y)[std::size_t(x * channels)];
        layer = new Image(Image::Descriptor{Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                            Image::ALPHA_STRAIGHT, kFrame});
    }
};

Smoke& smokeFrame() {
    static Smoke s;
    return s;
}

void BM_SmokeSplat_fxx(benchmark::State& state) {
    imaging::ScopedThreadLimit limit(peerbench::threads);
    Smoke& s = smokeFrame();
    if (!s.sprite) return state.SkipWithError("no sprite in resources/images/Sprites");
    for (auto _ : state) {
        smoke::splatCpu(*s.layer, kFrame, *s.sprite, s.records, Pixel{1, 1, 1, 1}, 0.55f);
        benchmark::ClobberMemory();
    }
    state.counters["copies"] = double(s.records.size());
}
BENCHMARK(BM_SmokeSplat_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The splat laid onto a picture band by band as the smoke without fog does (Screen, both layers
// as the smoke hands them: a straight layer over a premultiplied picture).
void BM_SmokeSplatOver_fxx(benchmark::State& state) {
    imaging::ScopedThreadLimit limit(peerbench::threads);
    Smoke& s = smokeFrame();
    if (!s.sprite) return state.SkipWithError("no sprite in resources/images/Sprites");
    ops::NormalRow const how = ops::normalRowOf({.mode = kit::BlendMode::Screen}, false, true, false);
    for (auto _ : state) {
        smoke::splatOverCpu(*s.layer, kFrame, *s.sprite, s.records, Pixel{1, 1, 1, 1}, 0.55f, *frames().input,
                            kit::BlendMode::Screen, how);
        benchmark::ClobberMemory();
    }
    state.counters["copies"] = double(s.records.size());
}
BENCHMARK(BM_SmokeSplatOver_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole "smoke" block over the picture at its defaults as a parent runs it, the fog off (0,
// the Atmospheric Glow Dissolve's) and on (50, the atmospheric glow's).
void BM_SmokeBlock_fxx(benchmark::State& state) {
    Smoke& s = smokeFrame();
    if (!s.sprite) return state.SkipWithError("no sprite in resources/images/Sprites");
    Frames& f = frames();
    f.rig.resources = &s.resources;
    float const fog = float(state.range(0));
    runOperator(state, "smoke", [&](OpAdapter::ExecContext& ec) {
        ec.setInput(ID("input"), f.input).setParam(ID("fogOpacity"), Value(fog));
    });
    f.rig.resources = nullptr;
}
BENCHMARK(BM_SmokeBlock_fxx)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Per copy: the frame box its sprite square reaches, the sprite warped into it (bilinear, zero
// outside), added to the sum at the copy's intensity.
void BM_SmokeSplat_opencv(benchmark::State& state) {
    Smoke& s = smokeFrame();
    if (!s.sprite) return state.SkipWithError("no sprite in resources/images/Sprites");
    double const w = s.spriteMat.cols, h = s.spriteMat.rows;
    for (auto _ : state) {
        s.sum.setTo(0.0f);
        for (smoke::SpriteInfo const& r : s.records) {
            double const a = r.s[0], b = r.s[1], c = r.s[3], d = r.s[4], det = a * d - b * c;
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            for (double qx : {-1.0, w})
                for (double qy : {-1.0, h}) {
                    double const u = qx - r.s[2], v = qy - r.s[5];
                    double const x = (d * u - b * v) / det, y = (a * v - c * u) / det;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            cv::Rect const box = cv::Rect(cv::Point(int(std::floor(x0)), int(std::floor(y0))),
                                          cv::Point(int(std::ceil(x1)) + 1, int(std::ceil(y1)) + 1)) &
                                 cv::Rect(0, 0, kWidth, kHeight);
            if (box.empty()) continue;
            cv::Matx23d const map(a, b, r.s[2] + a * box.x + b * box.y, c, d, r.s[5] + c * box.x + d * box.y);
            cv::warpAffine(s.spriteMat, s.warped, map, box.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_CONSTANT, cv::Scalar(0));
            cv::Mat target = s.sum(box);
            cv::scaleAdd(s.warped, r.s[7], target, target);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SmokeSplat_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FogNoise_fxx(benchmark::State& state) {
    imaging::ScopedThreadLimit limit(peerbench::threads);
    static boost::intrusive_ptr<Image> const noise = new Image(
        Image::Descriptor{Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_STRAIGHT, kFrame});
    Matrix m;
    m.scale(Point4D{1.0f / 250.0f, 1.0f / 250.0f, 1.0f, 1.0f});
    for (auto _ : state) {
        PerlinImprovedNoiseRenderer(kFrame, noise, 0).render(m, 0.0f, 0.37f, 0.125f, 0.2f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_FogNoise_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
    peerbench::printRatio(reporter, "smoke splat vs OpenCV warp and scaleAdd", "BM_SmokeSplat_fxx", "BM_SmokeSplat_opencv", 1);
    peerbench::finish();
    return 0;
}
