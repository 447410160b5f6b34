// The film glow and the grain on one 3840 x 2160 float RGBA frame on the CPU, through the host
// road (the service's effect class rendering a float source tile into a float destination tile),
// beside the parts they are made of, in the same run:
//   - "filmGlow" at its defaults against "pyramidBlur" at the glow's radius (84 thousandths of the
//     frame height), "alphaComposite" (screen) and two frame copies, run alone: target at most 1.25
//     times their sum;
//   - "grain" at its defaults against one frame copy: target at most 5 times;
//   - "grunge" at its defaults against what its result cannot do without: its two noise mattes
//     ("fractalNoise" at the dirt's and the splotches' settings, rendered alone over the frame) and
//     one frame copy (the pass that reads the source and writes the picture; the blends, decals and
//     scratches are per-pixel work on that pass): target at most 2 times their sum;
//   - the grain's enlargement at size 2.5 (fxx::Scaler::bicubic of its 1536 x 864 lattice to the
//     frame, the step the grain runs) against OpenCV's cubic cv::resize of the same lattice: target
//     no slower.
//
//   build-*/bench/filmlook_bench [--benchmark_filter=...] [--threads=N]
#include <benchmark/benchmark.h>

#include "bench/HostRoad.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "host/Effect.h"
#include "image/Image.h"
#include "imaging/Scaler.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostImage.h"

namespace {

using fxx::Image;
using fxx::ID;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);


struct Frames {
    cv::Mat a = cv::Mat(kHeight, kWidth, CV_32FC4), b = cv::Mat(kHeight, kWidth, CV_32FC4), copy = cv::Mat(kHeight, kWidth, CV_32FC4);
    ImagePtr in, other;
    fxx::headless::HostImage picture{kWidth, kHeight};
    opbench::Rig rig;
    fxx::OpAdapter blur, composite, noise;
    // The grain's colour lattice at size 2.5 (ceil(3840 / 2.5) x ceil(2160 / 2.5) cells) and the frame it fills.
    cv::Mat lattice = cv::Mat(864, 1536, CV_32FC4), enlarged = cv::Mat(kHeight, kWidth, CV_32FC4);
    ImagePtr latticeImage, enlargedImage;

    Frames() {
        cv::randu(a, 0.0f, 1.0f);
        cv::randu(b, 0.0f, 1.0f);
        cv::randu(lattice, 0.0f, 1.0f);
        copy.setTo(0.0f);  // every buffer touched once, so no run pays for first-touch page faults
        enlarged.setTo(0.0f);
        for (cv::Mat* m : {&a, &b})
            m->forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        in = opbench::Rig::wrap(a);
        other = opbench::Rig::wrap(b);
        latticeImage = opbench::Rig::wrap(lattice);
        enlargedImage = opbench::Rig::wrap(enlarged);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(picture.at(0, y), a.ptr<float>(y), std::size_t(kWidth) * 16);
        blur.init(ID("pyramidBlur"), static_cast<fxx::Host const*>(nullptr));
        composite.init(ID("alphaComposite"), static_cast<fxx::Host const*>(nullptr));
        noise.init(ID("fractalNoise"), static_cast<fxx::Host const*>(nullptr));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// The effect through the host road with float RGBA tiles of the frame's float picture.
benchsupport::HostRoad& floatRoad(char const* effect) {
    return *new benchsupport::HostRoad(effect, frames().picture);
}

#define FILMLOOK_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)->MinTime(2.0)

void BM_FilmGlowHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("filmGlow");
    road.run(state);
}
FILMLOOK_BENCH(BM_FilmGlowHostRoad);

void BM_GrainHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("grain");
    road.run(state);
}
FILMLOOK_BENCH(BM_GrainHostRoad);

void BM_GrungeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("grunge");
    road.run(state);
}
FILMLOOK_BENCH(BM_GrungeHostRoad);

// The grunge's noise mattes at its defaults (dirt size 20, amount 50; splotch size 20, amount 50),
// each alone over the frame. Their offsets are random draws of the frame; the cost does not depend
// on them.
void BM_GrungeDirtNoise(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.noise, kFrame, Image::kChannelMask_A, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setParam(ID("scale"), Value(63.0f)).setParam(ID("bias.x"), Value(3.7f)).setParam(ID("bias.y"), Value(-6.1f));
            ec.setParam(ID("lacunarity"), Value(6.84f)).setParam(ID("octaves"), Value(3.3f)).setParam(ID("amplitude"), Value(0.775f));
        });
}
FILMLOOK_BENCH(BM_GrungeDirtNoise);

void BM_GrungeSplotchNoise(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.noise, kFrame, Image::kChannelMask_A, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setParam(ID("scale"), Value(5.4f)).setParam(ID("bias.x"), Value(3.7f)).setParam(ID("bias.y"), Value(-6.1f));
            ec.setParam(ID("lacunarity"), Value(3.6f)).setParam(ID("increment"), Value(0.65f)).setParam(ID("octaves"), Value(3.3f));
            ec.setParam(ID("amplitude"), Value(0.375f));
        });
}
FILMLOOK_BENCH(BM_GrungeSplotchNoise);

void BM_PyramidBlur84(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.blur, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.in).setParam(ID("radius"), Value(fxx::Point2D{84, 84})).setParam(ID("autoScale"), Value(true));
        });
}
FILMLOOK_BENCH(BM_PyramidBlur84);

void BM_AlphaCompositeScreen(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.composite, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), f.in).setInput(ID("background"), f.other).setParam(ID("mode"), Value(std::int32_t(5)));
        });
}
FILMLOOK_BENCH(BM_AlphaCompositeScreen);

void BM_FrameCopy(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.a.copyTo(f.copy);
        benchmark::ClobberMemory();
    }
}
FILMLOOK_BENCH(BM_FrameCopy);

void BM_GrainEnlargement_fxx(benchmark::State& state) {
    Frames& f = frames();
    fxx::Point2D const step{1.0f / 2.5f, 1.0f / 2.5f};
    for (auto _ : state) {
        fxx::Scaler::bicubic(*f.latticeImage, *f.enlargedImage, kFrame, step, fxx::Point2D{0, 0});
        benchmark::ClobberMemory();
    }
}
FILMLOOK_BENCH(BM_GrainEnlargement_fxx);

void BM_GrainEnlargement_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::resize(f.lattice, f.enlarged, f.enlarged.size(), 0, 0, cv::INTER_CUBIC);
        benchmark::ClobberMemory();
    }
}
FILMLOOK_BENCH(BM_GrainEnlargement_opencv);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string const suffix = "/min_time:2.000/min_warmup_time:1.000/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    auto line = [](char const* what, double ours, double reference, double limit) {
        peerbench::printBudget(what, ours, reference, limit, 52);
    };
    double const glow = time("BM_FilmGlowHostRoad"), blur = time("BM_PyramidBlur84"), composite = time("BM_AlphaCompositeScreen");
    double const copy = time("BM_FrameCopy"), grain = time("BM_GrainHostRoad");
    std::printf("\nSummary (3840x2160 float RGBA, CPU):\n");
    if (blur >= 0 && composite >= 0 && copy >= 0)
        line("filmGlow vs pyramidBlur(84) + alphaComposite + 2 copies", glow, blur + composite + 2 * copy, 1.25);
    line("grain vs one frame copy", grain, copy, 5.0);
    double const dirt = time("BM_GrungeDirtNoise"), splotches = time("BM_GrungeSplotchNoise");
    if (dirt >= 0 && splotches >= 0 && copy >= 0) {
        double const grunge = time("BM_GrungeHostRoad"), parts = dirt + splotches + copy;
        line("grunge vs its two noise mattes + one copy", grunge, parts, 2.0);
        std::printf("  grunge %.1f ms, dirt noise %.1f ms, splotch noise %.1f ms, copy %.1f ms: %.2fx the parts\n", grunge,
                    dirt, splotches, copy, grunge / parts);
    }
    line("grain enlargement (size 2.5) vs OpenCV cubic resize", time("BM_GrainEnlargement_fxx"),
         time("BM_GrainEnlargement_opencv"), 1.0);
    peerbench::finish();
    return 0;
}
