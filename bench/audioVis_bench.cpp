// The Audio Visualizer and its spectrum operator on one 3840 x 2160 frame on the CPU, in one run:
//
// "audioVis" at its defaults through the host road (bench/HostRoad.h, float RGBA tiles, a 3 s WAV
// of three sines written for the run) beside its drawing pass alone (the CPU twin of the program
// "audio" over the frame) and each stage it runs at its defaults driven alone on the same frame:
// "sunset" (the gradient), "colorCorrect", "fill" (the solid background) and "alphaComposite" (the
// final composite); the pre-transform hands its input on at its defaults. Target: at most the sum
// plus 25 %.
//
// "audio_fft" at "1024" bands (a 65,536-sample transform at 44,100 Hz with the default band)
// beside that transform alone (the shared FFTW plan: copy in, forward). Target: at most 1.25x.
//
// Measured on the 8-core machine shared with seven other builds (--benchmark_min_time=0.5): the
// road 2600 ms against 963 ms of parts (drawing 803, sunset 52, composite 102, fill 4: 2.7x, not
// met); "audio_fft" 0.32 ms against the transform's 0.15 ms (2.2x, not met). Measured again on the
// eight cores with the machine less loaded (load 12 to 24, --benchmark_min_time=1), before the
// work below: the road 354 ms against 312 ms (1.14x), "audio_fft" 0.47 ms against 0.20 ms (2.4x,
// a third of it the smoothing). After it (the smoothing sixteen bands at a time, bins far below the
// floor without their logarithm, the drawing's rounding inline and its layer written
// premultiplied; every result the same to the bit): the road 225-322 ms against 202-291 ms
// (1.11x, met), "audio_fft" 0.22-0.24 ms against 0.19-0.20 ms (1.09x to 1.22x, met; on this
// music of three tones 45 % of the bins lie below the floor, and a signal with none there takes
// about 1.27x).
//
//   build/bench/audioVis_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "audio/vis/AudioDraw.h"
#include "audio/vis/AudioSpectrum.h"
#include "bench/BenchAudio.h"
#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "core/Audio.h"
#include "framework/OpAdapter.h"
#include "imaging/FFTW.h"

namespace {

using effectframes::Child;
using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::kFrame;
using effectframes::kHeight;
using effectframes::kWidth;
using fxx::Image;

using benchaudio::music;

std::string const& wavFile() { return benchaudio::wavFile("/tmp/fxx-audioVis-bench.wav"); }

void BM_AudioVisHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = effectframes::roadFor("audioVis");
        h.instance->parameters().setConstant(h.hostId("av.audioPath"), wavFile());
        return h;
    }();
    r.run(state);
}

// The column pass at the defaults: 32 dots of rectangles per column, the spectrum of the first frame.
void BM_DrawingPass(benchmark::State& state) {
    static opbench::Rig rig;
    fxx::ops::AudioFFT::Params q;
    q.subBassBoost = q.bassBoost = q.midBoost = q.trebleBoost = 1.0f;
    static std::vector<float> const bands = fxx::audiofft::analyse(q, 44100, music().data(), std::int64_t(music().size()), 0);
    fxx::audiovis::DrawParams d;
    d.values = bands.data();
    d.samples = float(bands.size());
    d.imageSize[0] = float(kWidth);
    d.imageSize[1] = float(kHeight);
    d.width = 0.5f * 1.02f;
    d.height = 0.25f;
    Image::Descriptor const desc{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                 Image::ALPHA_STRAIGHT, kFrame};
    fxx::audiovis::Kernel const& k = fxx::audiovis::kernel(fxx::ID("audio.freq_rect"));
    ImagePtr layer = rig.engine->create(desc, Image::kType_Host);
    for (auto _ : state) {
        fxx::audiovis::drawCpu(kFrame, *layer, k, d);
        benchmark::ClobberMemory();
    }
}

void BM_Sunset(benchmark::State& state) {
    effectframes::drive(state, "sunset", "sunset", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input).setParam(fxx::ID("highlights"), fxx::Value(0.0f));
    });
}
void BM_ColorCorrect(benchmark::State& state) {
    effectframes::drive(state, "colorCorrect", "colorCorrect",
                        [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}
void BM_Fill(benchmark::State& state) {
    effectframes::drive(state, "fill", "fill", [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}
void BM_AlphaComposite(benchmark::State& state) {
    effectframes::drive(state, "alphaComposite", "alphaComposite", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("foreground"), c.input).setInput(fxx::ID("background"), c.input);
    });
}

void BM_AudioFFT1024(benchmark::State& state) {
    static fxx::OpAdapter adapter;
    static bool const made = adapter.init(fxx::ID("audio_fft"), static_cast<fxx::Host const*>(nullptr));
    if (!made) {
        state.SkipWithError("no audio_fft");
        return;
    }
    fxx::Audio::Descriptor d;
    d.channels = 1;
    d.sampleRate = 44100;
    d.sampleCount = std::int32_t(music().size());
    d.duration = double(d.sampleCount) / 44100;
    boost::intrusive_ptr<fxx::Audio> audio(new fxx::Audio(d));
    std::copy(music().begin(), music().end(), audio->samples.begin());
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(adapter);
        ec.setParam(fxx::ID("resolution"), fxx::Value(std::int32_t(7)));
        fxx::Operator::EvalContext ctx;
        ctx.audio = audio;
        ctx.output.frameRate = 25;
        ctx.output.time = 10;
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.audio.get());
    }
}

void BM_FFTW65536(benchmark::State& state) {
    fxx::FFTW& table = fxx::FFTW::get();
    if (!table.isBound()) table.init(nullptr);
    static FFTWUtil fft;
    int const F = 65536;
    for (auto _ : state) {
        fft.Initialize(F, 1, 0, 0);
        std::copy(music().begin() + 17640, music().begin() + 17640 + F, fft.SpaceBuf());
        fft.Forward();
        benchmark::DoNotOptimize(fft.FreqBuf());
    }
}

BENCHMARK(BM_AudioVisHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawingPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sunset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCorrect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaComposite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioFFT1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFTW65536)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nSummary (3840x2160, CPU):\n");
    auto t = [&](char const* name) { return s.time(name, "/real_time"); };
    double sum = 0;
    bool all = true;
    for (char const* part : {"BM_DrawingPass", "BM_Sunset", "BM_ColorCorrect", "BM_Fill", "BM_AlphaComposite"}) {
        all = all && t(part) > 0;
        sum += t(part);
    }
    if (all) peerbench::printBudget("audioVis (road) vs drawing + sunset + cc + fill + composite", t("BM_AudioVisHostRoad"), sum, 1.25, 60);
    peerbench::printBudget("audio_fft 1024 vs its FFTW transform alone", t("BM_AudioFFT1024"), t("BM_FFTW65536"), 1.25, 60);
    benchmark::Shutdown();
    return 0;
}
