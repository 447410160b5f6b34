// The displacement family and Ripple on one 3840 x 2160 float RGBA frame on the CPU, in the same
// run as their peers:
//   - the resampler (fxx::resampleDisplaced) on a field of footprint 1: within 1.5x OpenCV's remap
//     (INTER_LINEAR, float maps);
//   - Ripple at its defaults through the host road: within 2x that remap plus "alphaComposite"
//     (Normal) alone;
//   - Displacement Map and Vector Displacement at their defaults through the host road (the input
//     is its own map): within their map stage's children run alone ("pyramidBlur" at 10.05 pixels,
//     then "unpremultiply") plus the road's own copy, plus 25 % (the ratio to the children alone
//     printed beside); Polar Displacement at its defaults (no pre-blur) and the three with the map
//     stage off (no pre-blur, equal levels), within 5x a frame copy;
//   - Pin Warp with one pin at its defaults through the host road: within 5x a frame copy;
//   - the ST map remap (the effect as a parent's child, the map layer a smooth warp of the frame):
//     within 1.5x OpenCV's remap, INTER_LINEAR for "Bilinear", INTER_CUBIC for "Bicubic"; ST Map
//     through the host road (the Target Layer bound to its layer, the map changed in one value
//     before each render): within 5x a frame copy and within 1.3x OpenCV's remap;
//   - Polar Warp ("Bilinear") through the host road: within 3x OpenCV's warpPolar (INTER_LINEAR,
//     WARP_INVERSE_MAP) of the frame onto the disc of radius 1.01 H.
// Beside them, for the record, Ripple, Displacement Map and Polar Displacement as a parent's
// children on the recycling engine: the effects without the host road.
//
//   build/bench/warp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "ops/geometry/DisplacementMap.h"
#include "outside/headless/HostImage.h"

namespace {

using fxx::ID;
using fxx::Image;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840, kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    cv::Mat in = cv::Mat(kHeight, kWidth, CV_32FC4), out = cv::Mat(kHeight, kWidth, CV_32FC4), copy = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat field = cv::Mat(kHeight, kWidth, CV_32FC4), mapX = cv::Mat(kHeight, kWidth, CV_32F), mapY = cv::Mat(kHeight, kWidth, CV_32F);
    // The ST map of the same warp: red x / W, green 1 - y / H of the position sampled.
    cv::Mat st = cv::Mat(kHeight, kWidth, CV_32FC4), stX = cv::Mat(kHeight, kWidth, CV_32F), stY = cv::Mat(kHeight, kWidth, CV_32F);
    ImagePtr image, fieldImage, stImage;
    fxx::headless::HostImage picture{kWidth, kHeight}, stPicture{kWidth, kHeight};
    opbench::Rig rig;
    fxx::OpAdapter blur, unpremultiply, composite, stMap;

    Frames() {
        // A picture of smooth shapes (a map of noise would spread every pixel's footprint over
        // dozens of taps, which no picture a displacement is used with does).
        in.forEach<cv::Vec4f>([](cv::Vec4f& p, int const* at) {
            float const x = float(at[1]), y = float(at[0]);
            p = cv::Vec4f(0.5f + 0.5f * std::sin(x * 0.004f + y * 0.002f), 0.5f + 0.5f * std::cos(x * 0.003f - y * 0.005f),
                          0.5f + 0.5f * std::sin((x + y) * 0.0025f), 0.75f + 0.25f * std::cos(x * 0.001f));
            for (int c = 0; c < 3; ++c) p[c] *= p[3];
        });
        out.setTo(0.0f);
        copy.setTo(0.0f);
        // A smooth sub-pixel displacement: footprint 1 everywhere.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float const dx = 3.3f * std::sin(y * 0.01f), dy = 2.7f * std::cos(x * 0.013f);
                field.at<cv::Vec4f>(y, x) = cv::Vec4f(x + 0.5f + dx, y + 0.5f + dy, 0, 1);
                mapX.at<float>(y, x) = x + dx + 0.5f;  // the 2 x 2 block's mean less half a pixel
                mapY.at<float>(y, x) = y + dy + 0.5f;
                float const s = (x + dx) / kWidth, t = 1.0f - (y + dy) / kHeight;
                st.at<cv::Vec4f>(y, x) = cv::Vec4f(s, t, 0, 1);
                stX.at<float>(y, x) = s * float(kWidth);  // where the remap reads, as ST Map computes it
                stY.at<float>(y, x) = (1.0f - t) * float(kHeight);
            }
        image = opbench::Rig::wrap(in);
        fieldImage = opbench::Rig::wrap(field);
        stImage = opbench::Rig::wrap(st);
        stImage->alphaType = Image::ALPHA_STRAIGHT;
        for (int y = 0; y < kHeight; ++y) std::memcpy(picture.at(0, y), in.ptr<float>(y), std::size_t(kWidth) * 16);
        for (int y = 0; y < kHeight; ++y) std::memcpy(stPicture.at(0, y), st.ptr<float>(y), std::size_t(kWidth) * 16);
        stMap.init(ID("stMap"), static_cast<fxx::Host const*>(nullptr));
        blur.init(ID("pyramidBlur"), static_cast<fxx::Host const*>(nullptr));
        unpremultiply.init(ID("unpremultiply"), static_cast<fxx::Host const*>(nullptr));
        composite.init(ID("alphaComposite"), static_cast<fxx::Host const*>(nullptr));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

#define WARP_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)->MinTime(2.0)

void BM_ResampleDisplaced_fxx(benchmark::State& state) {
    Frames& f = frames();
    fxx::Operator::EvalContext ec;
    ec.output.engine = f.rig.engine.get();  // images recycled, as the host's are
    ec.output.roi = ec.output.dod = kFrame;
    ec.output.size = fxx::Size{kWidth, kHeight};
    for (auto _ : state) {
        ec.image = f.fieldImage;
        fxx::resampleDisplaced(f.image, ec, kFrame, fxx::filt_find("box"), 1);
        benchmark::DoNotOptimize(ec.image.get());
        ec.image = nullptr;  // back to the allocator for the next iteration
    }
}
WARP_BENCH(BM_ResampleDisplaced_fxx);

void BM_Remap_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::remap(f.in, f.out, f.mapX, f.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
WARP_BENCH(BM_Remap_opencv);

void BM_RemapCubic_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::remap(f.in, f.out, f.stX, f.stY, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        benchmark::ClobberMemory();
    }
}
WARP_BENCH(BM_RemapCubic_opencv);

void BM_RemapST_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::remap(f.in, f.out, f.stX, f.stY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::ClobberMemory();
    }
}
WARP_BENCH(BM_RemapST_opencv);

// The frame onto the disc of radius 1.01 H about the centre, as Polar Warp's defaults do.
void BM_WarpPolar_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        cv::warpPolar(f.in, f.out, f.out.size(), cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), 1.01 * kHeight,
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        benchmark::ClobberMemory();
    }
}
WARP_BENCH(BM_WarpPolar_opencv);

// The ST map remap: the effect as a parent's child, the map layer and the Target Layer given.
void stRemap(benchmark::State& state, int filter) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.stMap, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.stImage).setInput(ID("source"), f.image);
            ec.setParam(ID("useExternalMap"), Value(false)).setParam(ID("filter"), Value(std::int32_t(filter)));
        });
}
void BM_StMapRemapBilinear_fxx(benchmark::State& state) { stRemap(state, 0); }
WARP_BENCH(BM_StMapRemapBilinear_fxx);
void BM_StMapRemapBicubic_fxx(benchmark::State& state) { stRemap(state, 1); }
WARP_BENCH(BM_StMapRemapBicubic_fxx);

void BM_FrameCopy(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.in.copyTo(f.copy);
        benchmark::ClobberMemory();
    }
}
WARP_BENCH(BM_FrameCopy);

void BM_AlphaCompositeNormal(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.composite, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), f.image).setInput(ID("background"), f.image).setParam(ID("mode"), Value(std::int32_t(1)));
        });
}
WARP_BENCH(BM_AlphaCompositeNormal);

// The map stage's children alone: the pre-blur at 15 x 0.67 pixels, then the straightening.
void BM_StageChildren(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.rig.render(f.blur, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.image)
                .setParam(ID("radius"), Value(fxx::Point2D{10.05f, 10.05f}))
                .setParam(ID("autoScale"), Value(false));
        });
        f.rig.render(f.unpremultiply, kFrame, Image::kChannelMask_RGBA,
                     [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.image); });
    }
}
WARP_BENCH(BM_StageChildren);

// The effects as a parent's children on the recycling engine (the input its own map): what they
// cost without the host road's conversions and fresh pictures, beside the road figures.
void asChild(benchmark::State& state, char const* effect) {
    Frames& f = frames();
    static std::map<std::string, fxx::OpAdapter> adapters;
    fxx::OpAdapter& op = adapters[effect];
    if (!op.op()) op.init(ID(effect), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state)
        f.rig.render(op, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.image); });
}
void BM_RippleChild(benchmark::State& state) { asChild(state, "ripple"); }
WARP_BENCH(BM_RippleChild);
void BM_DisplacementChild(benchmark::State& state) { asChild(state, "displacement"); }
WARP_BENCH(BM_DisplacementChild);
void BM_PolarDisplaceChild(benchmark::State& state) { asChild(state, "polarDisplace"); }
WARP_BENCH(BM_PolarDisplaceChild);

using Settings = std::vector<std::pair<char const*, double>>;

benchsupport::HostRoad& road(char const* effect, Settings const& settings) {
    auto* r = new benchsupport::HostRoad(effect, frames().picture);
    for (auto const& [id, value] : settings) r->instance->parameters().setConstant(r->hostId(id), value);
    return *r;
}

Settings const kStageOff{{"bluramt", 0.0}, {"blacklevel", 50.0}, {"whitelevel", 50.0}};

#define ROAD_BENCH(name, effect, settings)                 \
    void name(benchmark::State& state) {                   \
        static benchsupport::HostRoad& r = road(effect, settings); \
        r.run(state);                                      \
    }                                                      \
    WARP_BENCH(name)

// A frame copy through the road: "gels" at opacity 0 hands its source on untouched, so this is the
// road's import and export alone.
ROAD_BENCH(BM_CopyHostRoad, "gels", (Settings{{"opacity", 0.0}}));
ROAD_BENCH(BM_RippleHostRoad, "ripple", {});
ROAD_BENCH(BM_DisplacementHostRoad, "displacement", {});
ROAD_BENCH(BM_VectorDisplaceHostRoad, "vectorDisplace", {});
ROAD_BENCH(BM_PolarDisplaceHostRoad, "polarDisplace", {});
ROAD_BENCH(BM_DisplacementStageOffHostRoad, "displacement", kStageOff);
ROAD_BENCH(BM_VectorDisplaceStageOffHostRoad, "vectorDisplace", kStageOff);
ROAD_BENCH(BM_PolarDisplaceStageOffHostRoad, "polarDisplace", kStageOff);
ROAD_BENCH(BM_PinWarpHostRoad, "pinWarp", (Settings{{"pin0.enable", 1.0}}));
ROAD_BENCH(BM_PolarWarpBilinearHostRoad, "polarWarp", (Settings{{"filter", 0.0}}));

// ST Map with the map layer as the clip and the frame as its Target Layer.
void BM_StMapHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = []() -> benchsupport::HostRoad& {
        auto* road = new benchsupport::HostRoad("stMap", {frames().stPicture, frames().picture}, {"source"});
        road->instance->parameters().setConstant(road->hostId("useExternalMap"), 0.0);
        return *road;
    }();
    r.run(state, true);
}
WARP_BENCH(BM_StMapHostRoad);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/min_time:2.000/min_warmup_time:1.000/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    auto line = [](char const* what, double ours, double reference, double limit) {
        peerbench::printBudget(what, ours, reference, limit, 58);
    };
    double const remap = time("BM_Remap_opencv"), composite = time("BM_AlphaCompositeNormal"), copy = time("BM_FrameCopy");
    double const children = time("BM_StageChildren");
    std::printf("\nSummary (3840x2160 float RGBA, CPU):\n");
    line("resampleDisplaced (footprint 1) vs OpenCV remap", time("BM_ResampleDisplaced_fxx"), remap, 1.5);
    if (remap >= 0 && composite >= 0) line("ripple vs remap + alphaComposite", time("BM_RippleHostRoad"), remap + composite, 2.0);
    // The stage's children as the effects hand them, plus what the road itself costs.
    double const roadCopy = time("BM_CopyHostRoad");
    double const withRoad = children < 0 || roadCopy < 0 ? -1.0 : children + roadCopy;
    auto stageLine = [&](char const* what, char const* name) {
        double const ours = time(name);
        line(what, ours, withRoad, 1.25);
        if (ours >= 0 && children > 0) std::printf("    (%.2fx pyramidBlur + unpremultiply alone)\n", ours / children);
    };
    stageLine("displacement vs its stage's children + the road's copy", "BM_DisplacementHostRoad");
    stageLine("vectorDisplace vs its stage's children + the road's copy", "BM_VectorDisplaceHostRoad");
    line("polarDisplace at its defaults (no pre-blur) vs a frame copy", time("BM_PolarDisplaceHostRoad"), copy, 5.0);
    line("displacement, stage off, vs a frame copy", time("BM_DisplacementStageOffHostRoad"), copy, 5.0);
    line("vectorDisplace, stage off, vs a frame copy", time("BM_VectorDisplaceStageOffHostRoad"), copy, 5.0);
    line("polarDisplace, stage off, vs a frame copy", time("BM_PolarDisplaceStageOffHostRoad"), copy, 5.0);
    line("pinWarp (one pin) vs a frame copy", time("BM_PinWarpHostRoad"), copy, 5.0);
    line("ST map remap (Bilinear) vs OpenCV remap", time("BM_StMapRemapBilinear_fxx"), time("BM_RemapST_opencv"), 1.5);
    line("ST map remap (Bicubic) vs OpenCV remap (INTER_CUBIC)", time("BM_StMapRemapBicubic_fxx"), time("BM_RemapCubic_opencv"), 1.5);
    line("stMap (map layer) vs a frame copy", time("BM_StMapHostRoad"), copy, 5.0);
    line("stMap (map layer) through the road vs OpenCV remap", time("BM_StMapHostRoad"), time("BM_RemapST_opencv"), 1.3);
    line("polarWarp (Bilinear) vs OpenCV warpPolar", time("BM_PolarWarpBilinearHostRoad"), time("BM_WarpPolar_opencv"), 3.0);
    peerbench::finish();
    return 0;
}
