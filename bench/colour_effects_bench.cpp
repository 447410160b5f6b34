// The colour effects on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: Grade with its master stage,
// all three ranges and the flash on, High Contrast, Fluorescent and Develop (white balance,
// exposure, blacks, contrast, vibrance and saturation in HLS, gamma, fill, recovery), beside a frame
// copy through the same road (High Contrast at amount 0, which hands its source on untouched: the
// road's import and export alone). Each should take at most five times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames): Low Contrast beside the
// children it is made of run alone on the same frame ("selection" on the picture, "blur" on a
// matte, "premultiply" with a matte, "blur" on the picture, "colorBlend"). It should take at most
// the sum of its children plus 25 %.
//
// The CPU column is the process's CPU time over every thread: on a shared machine it compares the
// work done when the real time only says how long the threads waited for cores.
//
// Measured on the 8-core machine shared with other builds (load average 24 to 27; the process got
// about one core, so real time and CPU time agree; --benchmark_min_time=3): the copy 35 ms real,
// 32 ms CPU; Grade with all ranges and the flash 240 ms (229 CPU, 7.1 copies), High Contrast 272
// (278 CPU, 8.6: three exact powf a pixel), Fluorescent 58 (63 CPU, 1.9), Develop 624 (802 CPU, 25:
// the HLS round trip and its divisions, one pixel at a time): only Fluorescent meets the five
// copies. Low Contrast 239 ms real (321 CPU) against its children's 184 (201 CPU: selection 9,
// blur of the matte 35, premultiply 14, blur of the picture 101, colour blend 26), 1.30 times in
// real time and 1.60 in CPU, over the 1.25 asked: the lift, the spread matte and the selection's
// premultiplying of the straight lifted picture are passes the children alone do not make.
//
// Medians of five at load 41 to 55 with the rows eight pixels at a time (High Contrast's powers in
// double precision, the lift) and Grade's straightening and flash in its rows: the copy 5.4 ms (30
// CPU); Grade 37.5 (224 CPU, 7.0 copies), High Contrast 31.6 (197 CPU, 5.9); Low Contrast 53.9 (314
// CPU) against its children's 49.2 (282 CPU), 1.10 times. Before, at load 17: the copy 10.3, Grade
// 81.2 (7.9), High Contrast 91.3 (8.9), Low Contrast 126 against 77.4 (1.63).
//
// Medians of five in three pairs of runs at load 16 to 24, each beside the rows before in the same
// window, with High Contrast's powers in one register of eight doubles a channel and Grade's rows
// sixteen pixels at a time (both where the processor has AVX-512, the same bits): the copy 7.5 to
// 8.9 ms (26 to 33 CPU); Grade 22.1 to 25.4 (104 to 106 CPU), 2.9 to 3.0 copies, before 39.8 to
// 46.3 (177 to 195 CPU), 5.1 to 5.8; High Contrast 27.1 to 33.1 (123 to 129 CPU), 3.6 to 3.7
// copies, before 34.9 to 44.2 (165 to 179 CPU), 4.5 to 5.2. In processor time High Contrast is
// still 3.7 to 4.9 copies: its powers in double precision are most of it.
//
//   build/bench/colour_effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "framework/OpAdapter.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    ImagePtr bytes;  // premultiplied 8-bit B, G, R, A, as the road takes its pictures
    cv::Mat floats;  // the same as float RGBA
    cv::Mat matte;   // a one-channel ramp
    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                                  Image::ALPHA_PREMULT, kFrame};
        bytes = new Image(d);
        floats.create(kHeight, kWidth, CV_32FC4);
        matte.create(kHeight, kWidth, CV_32FC1);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* p = bytes->row<std::uint8_t>(y);
            float* f = floats.ptr<float>(y);
            float* m = matte.ptr<float>(y);
            for (int x = 0; x < kWidth; ++x, p += 4, f += 4) {
                std::uint8_t const a = std::uint8_t(160 + (x + y) % 96);
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % (a + 1u));
                p[3] = a;
                f[0] = p[2] / 255.0f, f[1] = p[1] / 255.0f, f[2] = p[0] / 255.0f, f[3] = a / 255.0f;
                m[x] = float(x) / float(kWidth);
            }
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// ---- the host road, float tiles ----

using Settings = std::vector<std::pair<char const*, double>>;

benchsupport::HostRoad& roadFor(char const* effect, Settings const& settings) {
    auto* road = new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
    for (auto const& [id, value] : settings) road->instance->parameters().setConstant(road->hostId(id), value);
    return *road;
}

void BM_CopyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("highContrast", {{"amount", 0.0}});
    r.run(state);
}

void BM_GradeAllRangesHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r =
        roadFor("colorCorrect", {{"gamma", 20},        {"saturation", 30}, {"contrast", 10},  {"sGamma", -30},
                                 {"sHue", 20},         {"mSaturation", 40}, {"mContrast", 20}, {"hGamma", 40},
                                 {"hTemperature", 50}, {"tintAmount", 10}});
    r.run(state);
}

void BM_HighContrastHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("highContrast", {});
    r.run(state);
}

void BM_FluorescentHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("fluorescent", {{"temperature", 15}});
    r.run(state);
}

void BM_DevelopHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r =
        roadFor("develop", {{"temperature", 20}, {"exposure", 0.3}, {"blacks", 10}, {"contrast", 20}, {"vibrance", 40},
                            {"saturation", 20}, {"fill", 5}, {"recovery", 30}});
    r.run(state);
}

// ---- Low Contrast and its children, driven as children ----

struct Child {
    opbench::Rig rig;
    fxx::OpAdapter adapter;
    ImagePtr input = opbench::Rig::wrap(frames().floats);
    ImagePtr matte = [] {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE,
                                  kFrame};
        return ImagePtr(new Image(d, frames().matte.ptr<std::uint8_t>(), int(frames().matte.step)));
    }();
    explicit Child(char const* id) { adapter.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr)); }
};

template <class Set>
void drive(benchmark::State& state, std::string const& name, char const* id, Set const& set,
           std::uint32_t mask = Image::kChannelMask_RGBA) {
    static std::map<std::string, Child*> children;
    Child*& c = children[name];
    if (!c) {
        c = new Child(id);
        // Once untimed: the first render fills the rig's recycled images and the blurs' planes.
        c->rig.render(c->adapter, kFrame, mask, [&](fxx::OpAdapter::ExecContext& ec) { set(ec, *c); });
    }
    for (auto _ : state) c->rig.render(c->adapter, kFrame, mask, [&](fxx::OpAdapter::ExecContext& ec) { set(ec, *c); });
}

fxx::Value const kSpread(fxx::Point2D{200.0f, 200.0f});  // Low Contrast's default light spread

void BM_LowContrast(benchmark::State& state) {
    drive(state, "lowContrast", "lowContrast", [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}

void BM_Selection(benchmark::State& state) {
    drive(state, "selection", "selection", [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); },
          Image::kChannelMask_A);
}

void BM_BlurMatte(benchmark::State& state) {
    drive(state, "blurMatte", "blur", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.matte).setParam(fxx::ID("size"), kSpread);
    }, Image::kChannelMask_A);
}

void BM_Premultiply(benchmark::State& state) {
    drive(state, "premultiply", "premultiply", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input).setInput(fxx::ID("matte"), c.matte);
    });
}

void BM_BlurPicture(benchmark::State& state) {
    drive(state, "blurPicture", "blur", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input).setParam(fxx::ID("size"), kSpread);
    });
}

void BM_ColorBlend(benchmark::State& state) {
    drive(state, "colorBlend", "colorBlend", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("foreground"), c.input).setInput(fxx::ID("background"), c.input);
    });
}

}  // namespace

BENCHMARK(BM_CopyHostRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GradeAllRangesHostRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_HighContrastHostRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FluorescentHostRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DevelopHostRoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LowContrast)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Selection)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BlurMatte)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Premultiply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BlurPicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ColorBlend)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
