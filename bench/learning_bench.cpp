// Depth Map ML on one 3840 x 2160 frame on the CPU, in one run, with our learning library in test
// mode (its depth is 2 L - 1 of the picture; the estimate is made once and then read from the
// depth cache, so every timed frame is a cached one):
//
// "mlDepthEstimation" at its defaults and with its refinements off ("cc.enable", "rm.enable"),
// driven as a parent drives a child (bench/OpBench.h) beside its passes and children alone on host
// images (the raw depth's extremes, the normalisation, the grading child "mlDepthGradeLevels", at
// the defaults the refine child "colorCorrect" and the matte tools "mattePostProcess", the matte's
// extraction with the refinements off, the composition): within them plus 25 %; and through the
// host road (bench/HostRoad.h, float tiles) beside a frame copy through the same road: within five
// copies.
//
// The normalisation pass (raw depth to the RGBA map, the Min/Max form: clamp, then a scale and a
// shift) beside OpenCV's convertTo with the same scale and shift (one channel to one channel, so
// it writes a quarter of the bytes): no slower.
//
// Measured on the 8-core machine shared with other builds (load average 9 to 10, release build):
// driven, 10.2 ms against its parts' 9.4 (refinements off, 1.08x) and 10.5 against 9.9 (defaults,
// 1.05x); through the road 23.9 and 22.9 ms against a copy of 15.2 (1.58x, 1.51x); the
// normalisation 2.55 ms against convertTo's 2.98 (0.85x). All met.
//
// The learning host's image exchange: "getInputImage" in the render stage on a 4K 8-bit straight
// frame whose output box is 16 px larger (so it converts, pads and premultiplies), beside those
// three steps alone: within them plus 25 %; "initInstanceKey" beside fetching frame 0 alone:
// within it plus 5 %. Frame Fixer ML through the host road at a frame marked bad (three frames
// fetched, the library's blend in test mode) beside the road's copy and the interpolation child
// alone: within them plus 25 %. Measured (load 12 to 16, release, --benchmark_min_time=2 for the
// last): 105 ms against 107 (0.98x), 102 against 105 (0.97x), 163 against 176 (0.93x). All met.
//
// UpRes ML at its defaults (200 %, sharpening on) from 1920 x 1080 through the host road beside the
// library's resample of the window's source region (bilinear, OpenCV's resize), "extract" of the
// alpha, the alpha's "scale" over the window, copyAlpha and "magicSharp" on the window alone:
// within them plus 25 %. Retimer ML at speed 50 on 3840 x 2160 (frame 5 of ten: the frame at 2.5)
// through the road beside its three frame fetches (the road's copy of the current frame, and the
// host's input callback on the two source frames the road hands over) and the library's blend
// alone: within them plus 25 %. Measured (load 35 to 37, release): 162 ms against 221 (0.73x);
// 128 ms against 114 (1.12x). Both met.
//
// DeNoise ML at its defaults through the road with the library in its real mode, beside the
// library's render call on the frame alone (the host's fetch, the library's 16-bit copies and
// OpenCV's non-local means) and that non-local means alone: the effect within the call and the
// road's copy plus 25 %. Measured (load 6 to 11, release, medians of five): the road 4955 ms, the
// call 5126, the non-local means 4583 (32.9 s of processor time). Met.
//
// What the other learning effects' libraries cost alone at 4K: the DIS flow under Motion Blur ML's
// two-way motion (OpenCV's DIS, medium preset, between two 4K grey frames) and UpRes ML's Lanczos
// resample of the 1920 x 1080 region a 4K window at 200 % reads, beside the sharpening child over
// that window. Measured (load 12 to 16, release, medians of five): 535 ms (1864 ms of processor
// time), 24.4 ms and 90.8.
//
//   build-rel/bench/learning_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/LearningCall.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "ml/host/MLOperator.h"
#include "ml/host/MLPluginHost.h"
#include "ml/ops/DepthPasses.h"

namespace {

using effectframes::Child;
using effectframes::frames;
using effectframes::kFrame;
using fxx::ID;
using fxx::Image;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;
using Exec = fxx::OpAdapter::ExecContext;

// The library in test mode, before any host is made.
bool const library = [] {
    fxx::MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    fxx::MLPluginHost::s_testSwitches = true;
    setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

// One render of the road outside the timing: the depth estimate goes into the cache.
void warm(benchsupport::HostRoad& road) {
    std::optional<fxx::platform::Bytes> const state = road.instance->pluginState(road.time);
    FxTileableEffect* effect = road.instance->effect();
    std::vector<FxImageTileRequest> requests;
    FxRect rect;
    if (state && effect->scheduleInputs(&requests, *state, road.time, nullptr) &&
        effect->destinationImageRect(&rect, road.sources, road.destination, *state, road.time, nullptr))
        effect->renderDestinationImage(road.destination, road.sources, *state, road.time, nullptr);
}

benchsupport::HostRoad& depthRoad(bool refinements) {
    benchsupport::HostRoad& road = effectframes::roadFor("mlDepthEstimation");
    if (!refinements) {
        road.instance->parameters().setConstant(road.hostId("cc.enable"), false);
        road.instance->parameters().setConstant(road.hostId("rm.enable"), false);
    }
    warm(road);
    return road;
}

void BM_CopyHostRoad(benchmark::State& state) {
    effectframes::copyRoad().run(state);
}

// The effect driven as a parent drives a child (bench/OpBench.h), its estimate cached by the first,
// untimed render.
void drivenDepth(benchmark::State& state, char const* key, bool refinements) {
    effectframes::drive(state, key, "mlDepthEstimation", [&](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input);
        if (!refinements) ec.setParam(ID("cc.enable"), Value(false)).setParam(ID("rm.enable"), Value(false));
    });
}
void BM_DepthDriven(benchmark::State& state) {
    drivenDepth(state, "depth", true);
}
void BM_DepthPlainDriven(benchmark::State& state) {
    drivenDepth(state, "depthPlain", false);
}
void BM_DepthHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = depthRoad(true);
    road.run(state);
}
void BM_DepthPlainHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = depthRoad(false);
    road.run(state);
}

// ---- the parts, on host images ----

struct Parts {
    opbench::Rig rig;
    ImagePtr raw = frames().matte;  // one float channel: the raw depth
    ImagePtr source = opbench::Rig::wrap(frames().floats);
    ImagePtr map;
    ImagePtr matte;
    ImagePtr out;
    fxx::OpAdapter grade, refine, tools;
    Parts() {
        fxx::Host const* none = nullptr;
        grade.init(ID("mlDepthGradeLevels"), none);
        refine.init(ID("colorCorrect"), none);
        tools.init(ID("mattePostProcess"), none);
        Image::Descriptor d = source->descriptor();
        map = new Image(d);
        out = new Image(d);
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        matte = new Image(d);
    }
};
Parts& parts() {
    static Parts p;
    return p;
}

void BM_Extremes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fxx::depth::rowExtremes(*parts().raw));
}
void BM_Normalize(benchmark::State& state) {
    Parts& p = parts();
    for (auto _ : state)
        fxx::depth::normalizeDepth(*p.rig.engine, p.raw, *p.map, fxx::depth::Normalization{0.2f, 0.9f, 0, false});
}
void BM_OpenCvConvertTo(benchmark::State& state) {
    Parts& p = parts();
    cv::Mat const raw(effectframes::kHeight, effectframes::kWidth, CV_32FC1, p.raw->data, std::size_t(p.raw->rowBytes));
    cv::Mat to(effectframes::kHeight, effectframes::kWidth, CV_32FC1);
    for (auto _ : state) raw.convertTo(to, CV_32F, 1.0 / 0.7, -0.2 / 0.7);
}
void BM_Grade(benchmark::State& state) {
    Parts& p = parts();
    p.rig.render(p.grade, kFrame, Image::kChannelMask_RGBA, [&](Exec& ec) { ec.setInput(ID("input"), p.map); });
    for (auto _ : state)
        p.rig.render(p.grade, kFrame, Image::kChannelMask_RGBA, [&](Exec& ec) { ec.setInput(ID("input"), p.map); });
}
void BM_Refine(benchmark::State& state) {
    Parts& p = parts();
    for (auto _ : state)
        p.rig.render(p.refine, kFrame, Image::kChannelMask_RGBA, [&](Exec& ec) { ec.setInput(ID("input"), p.map); });
}
void BM_MatteTools(benchmark::State& state) {
    Parts& p = parts();
    auto const set = [&](Exec& ec) {
        ec.setInput(ID("input"), p.map)
            .setParam(ID("mode"), Value(std::int32_t(1)))
            .setParam(ID("channel"), Value(std::int32_t(1)));
    };
    for (auto _ : state) p.rig.render(p.tools, kFrame, Image::kChannelMask_A, set);
}
void BM_Extract(benchmark::State& state) {
    Parts& p = parts();
    for (auto _ : state) fxx::depth::extractMatte(*p.rig.engine, *p.map, *p.matte, kFrame);
}
void BM_Compose(benchmark::State& state) {
    Parts& p = parts();
    for (auto _ : state)
        fxx::depth::composeOutput(*p.rig.engine, fxx::depth::OutputMode::BwMatte, *p.source, *p.matte, *p.out, kFrame);
}

// ---- the host's image exchange and the frame fixer ----

// A 4K 8-bit straight frame, served at any time; the output box 16 px larger on every side, so a
// fetch converts, pads and premultiplies.
struct Exchange : fxx::Operator::InputContext {
    ImagePtr frame;
    ImagePtr output;
    opbench::Rig rig;
    fxx::MLPluginHost host;
    Exchange() {
        frame = new Image(frames().bytes->descriptor());
        std::memcpy(frame->data, frames().bytes->data, std::size_t(frame->rowBytes) * std::size_t(effectframes::kHeight));
        frame->alphaType = Image::ALPHA_STRAIGHT;
        Image::Descriptor d = frame->descriptor();
        d.format = Image::kFormat_Float;
        d.dod = kFrame.grown(16, 16);
        output = new Image(d);
    }
    void prepare(ID const&, fxx::Operator::OutputContext&) const override {}
    void eval(ID const&, fxx::Operator::EvalContext& ctx) const override { ctx.image = frame; }
    Value getParam(ID const&, double = fxx::kCurrentTime) const override { return Value(); }
    fxx::Box getDOD(ID const&, double = fxx::kCurrentTime) const override { return kFrame; }
    bool outputDodResizingEnabled() const override { return false; }

    // A render-stage state of a fresh call (its memo empty).
    fxx::MLPluginHost::RenderState state(fxx::Operator::EvalContext& ctx) const {
        fxx::MLPluginHost::RenderState s;
        s.in = this;
        s.out = &ctx.output;
        s.eval = &ctx;
        s.phase = 4;
        s.output = output;
        return s;
    }
    fxx::Operator::EvalContext context() {
        fxx::Operator::EvalContext ctx;
        ctx.output.engine = rig.engine.get();
        ctx.output.roi = ctx.output.dod = kFrame;
        ctx.output.size = fxx::Size{effectframes::kWidth, effectframes::kHeight};
        ctx.output.duration = 10;
        return ctx;
    }
};
Exchange& exchange() {
    static Exchange e;
    return e;
}

void BM_GetInputImage(benchmark::State& state) {
    Exchange& e = exchange();
    fxx::Operator::EvalContext ctx = e.context();
    for (auto _ : state) {
        fxx::MLPluginHost::RenderState s = e.state(ctx);
        benchmark::DoNotOptimize(e.host.getInputImage(&s, 0, {}, 0).value.get());
    }
}
void BM_ConvertPremultiplyPad(benchmark::State& state) {
    Exchange& e = exchange();
    boost::intrusive_ptr<fxx::CpuEngine> const cpu(new fxx::CpuEngine);
    for (auto _ : state) {
        ImagePtr p = e.rig.engine->convert(e.frame, Image::kFormat_Float, Image::ChannelMask(0));
        p = cpu->premultiply(cpu->copyPadded(p, e.output->dod));
        benchmark::DoNotOptimize(p.get());
    }
}
void BM_InitInstanceKey(benchmark::State& state) {
    Exchange& e = exchange();
    fxx::Operator::EvalContext ctx = e.context();
    for (auto _ : state) {
        fxx::MLPluginHost::RenderState s = e.state(ctx);
        e.host.initInstanceKey(s);
        benchmark::DoNotOptimize(s.instanceKey.data());
    }
}

// Frame Fixer ML at the middle frame of a clip of ten with that frame marked bad: three frames
// fetched (the road serves its one tile for every time) and the library's blend.
void BM_FrameFixerHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        auto& r = *new benchsupport::HostRoad("mlFrameFixer", {frames().bytes.get()}, {}, 10, kCVPixelFormatType_128RGBAFloat);
        r.instance->parameters().setConstant(r.hostId("badFrame"), std::int32_t(5));
        return r;
    }();
    road.run(state);
}
void BM_Interpolation(benchmark::State& state) {
    effectframes::drive(state, "interpolation", "mlFrameInterpolation", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setInput(ID("start"), c.input).setInput(ID("end"), c.input);
    });
}

// ---- UpRes ML and Retimer ML ----

// The frame's top-left 1920 x 1080 (premultiplied 8-bit B, G, R, A, and as float RGBA).
struct Hd {
    static constexpr int kW = 1920, kH = 1080;
    ImagePtr bytes;
    cv::Mat floats;
    ImagePtr alpha;  // its alpha, one float channel
    ImagePtr out;    // an RGBA float picture of the window (what the library writes)
    opbench::Rig rig;
    fxx::OpAdapter extract, scale, sharp;
    Hd() {
        Image::Descriptor d = frames().bytes->descriptor();
        d.size = fxx::Size{kW, kH};
        d.dod = fxx::Box(0, 0, kW, kH);
        bytes = new Image(d);
        for (int y = 0; y < kH; ++y)
            std::memcpy(bytes->row<std::uint8_t>(y), frames().bytes->row<std::uint8_t>(y), kW * 4);
        frames().floats(cv::Rect(0, 0, kW, kH)).copyTo(floats);
        alpha = new Image(Image::Descriptor{fxx::Size{kW, kH}, Image::kFormat_Float, Image::kChannelMask_A,
                                            Image::ALPHA_OPAQUE, fxx::Box(0, 0, kW, kH)});
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) alpha->row<float>(y)[x] = floats.ptr<float>(y)[x * 4 + 3];
        out = new Image(Image::Descriptor{fxx::Size{2 * kW, 2 * kH}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                          Image::ALPHA_PREMULT, fxx::Box(kW / 2, kH / 2, kW / 2 + kW, kH / 2 + kH)});
        fxx::Host const* none = nullptr;
        extract.init(ID("extract"), none);
        scale.init(ID("scale"), none);
        sharp.init(ID("magicSharp"), none);
    }
};
Hd& hd() {
    static Hd h;
    return h;
}

// UpRes ML at its defaults (200 %, sharpening 30 at radius 1.6) on the 1080p frame.
void BM_UpResHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road =
        *new benchsupport::HostRoad("mlUpRes", {hd().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
    road.run(state);
}
// The stand-in's resample: the window's source region (960 x 540) enlarged twice, bilinear.
void BM_UpResResample(benchmark::State& state) {
    Hd& h = hd();
    cv::Mat const region = h.floats(cv::Rect(Hd::kW / 4, Hd::kH / 4, Hd::kW / 2, Hd::kH / 2));
    cv::Mat big;
    for (auto _ : state) {
        cv::resize(region, big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(big.data);
    }
}
void BM_UpResExtract(benchmark::State& state) {
    Hd& h = hd();
    ImagePtr const in = opbench::Rig::wrap(h.floats);
    for (auto _ : state)
        h.rig.render(h.extract, fxx::Box(0, 0, Hd::kW, Hd::kH), Image::kChannelMask_A, [&](Exec& ec) {
            ec.setInput(ID("input"), in).setParam(ID("selection"), Value(std::int32_t(10)));
        });
}
// The alpha stretched to the enlarged frame over the window.
void BM_UpResScale(benchmark::State& state) {
    Hd& h = hd();
    for (auto _ : state) {
        Exec ec(h.scale);
        ec.setInput(ID("input"), h.alpha);
        fxx::Operator::EvalContext ctx;
        ctx.output.roi = ctx.output.dod = h.out->dod;
        ctx.output.size = fxx::Size{2 * Hd::kW, 2 * Hd::kH};
        ctx.output.engine = h.rig.engine.get();
        ctx.output.channelMask = Image::kChannelMask_A;
        ctx.output.format = Image::kFormat_Float;
        ec.evalOp(ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
    }
}
void BM_UpResCopyAlpha(benchmark::State& state) {
    Hd& h = hd();
    Image::Descriptor d = h.alpha->descriptor();
    d.size = h.out->size;
    d.dod = h.out->dod;
    ImagePtr const alpha = new Image(d);
    for (int y = 0; y < Hd::kH; ++y)
        std::memcpy(alpha->pixel(d.dod.x0, d.dod.y0 + y), h.alpha->row<float>(y), std::size_t(Hd::kW) * 4);
    boost::intrusive_ptr<fxx::CpuEngine> const cpu(new fxx::CpuEngine);
    for (auto _ : state) cpu->copyAlpha(h.out, alpha);
}
void BM_UpResSharpen(benchmark::State& state) {
    Hd& h = hd();
    ImagePtr const in = opbench::Rig::wrap(h.floats);
    auto const set = [&](Exec& ec) {
        ec.setInput(ID("input"), in).setParam(ID("amount"), Value(30.0f)).setParam(ID("radius"), Value(1.6f));
    };
    h.rig.render(h.sharp, fxx::Box(0, 0, Hd::kW, Hd::kH), Image::kChannelMask_RGBA, set);
    for (auto _ : state) h.rig.render(h.sharp, fxx::Box(0, 0, Hd::kW, Hd::kH), Image::kChannelMask_RGBA, set);
}

// Retimer ML at speed 50 at frame 5 of ten: position 2.5, so the input and source frames 2 and 3
// are fetched (the road serves its one tile for every time) and blended halfway.
void BM_RetimerHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = []() -> benchsupport::HostRoad& {
        auto& r =
            *new benchsupport::HostRoad("mlRetimer", {frames().bytes.get()}, {}, 10, kCVPixelFormatType_128RGBAFloat);
        r.instance->parameters().setConstant(r.hostId("speed"), 50.0);
        return r;
    }();
    road.run(state);
}
// The library's call for one of its targets over the road's 4K float frame.
struct LibraryCall : benchsupport::LearningCall {
    explicit LibraryCall(ML::Plugin::Target t) : LearningCall(t, opbench::Rig::wrap(frames().floats)) {}
};

// The host's input callback fetching the frame the road hands over (4K float, premultiplied, on
// the host) for two source frames, each in a fresh call; and the library's blend of those two
// halfway (target 5 in test mode, the retimer's render call with the frames ready in the
// context), on its own.
struct Fetch : LibraryCall {
    Fetch() : LibraryCall(ML::Plugin::kTarget_Interpolation) { ctx.output.time = 2.5; }
    fxx::MLPluginHost::RenderState state() {
        fxx::MLPluginHost::RenderState s = LibraryCall::state(nullptr);
        s.floatParam400 = 2.5;
        s.layerName = "input";
        s.frameIndexMode = 0;
        return s;
    }
};
Fetch& fetch() {
    static Fetch f;
    return f;
}
void BM_RetimerFetches(benchmark::State& state) {
    Fetch& f = fetch();
    for (auto _ : state)
        for (int k = 2; k <= 3; ++k) {
            fxx::MLPluginHost::RenderState s = f.state();
            benchmark::DoNotOptimize(f.host.getInputImage(&s, k, {}, 0).value.get());
        }
}
void BM_RetimerBlend(benchmark::State& state) {
    Fetch& f = fetch();
    for (auto _ : state) {
        fxx::MLPluginHost::RenderState s = f.state();
        if (f.host.main(&s) != ML::kSuccess) {
            state.SkipWithError("the library did not blend");
            return;
        }
    }
}

// ---- DeNoise ML ----

// The library in its real mode for the denoiser's timings (its non-local means), test mode again
// after them; set outside the timed loops, while no other thread reads the environment.
struct RealMode {
    RealMode() { setenv("FXX_ML_TEST", "0", 1); }
    ~RealMode() { setenv("FXX_ML_TEST", "1", 1); }
};

// DeNoise ML at its defaults through the road, the library in its real mode.
void BM_DenoiseHostRoad(benchmark::State& state) {
    RealMode const real;
    static benchsupport::HostRoad& road = effectframes::roadFor("mlDenoise");
    road.run(state);
}
// The library's render call on the frame as the denoiser makes it (target 1, real mode, the second
// model): the host's fetch of the frame, the library's 16-bit copy of it, OpenCV's non-local means
// and the output written back as floats.
struct DenoiseCall : LibraryCall {
    DenoiseCall() : LibraryCall(ML::Plugin::kTarget_Denoise) {}
    fxx::MLPluginHost::RenderState state() {
        fxx::MLPluginHost::RenderState s = LibraryCall::state(frame);
        s.frameIndexMode = 1;
        s.modelNum = 1;
        return s;
    }
};
void BM_DenoiseCall(benchmark::State& state) {
    RealMode const real;
    static DenoiseCall call;
    for (auto _ : state) {
        fxx::MLPluginHost::RenderState s = call.state();
        if (call.host.main(&s) != ML::kSuccess) {
            state.SkipWithError("the library did not denoise");
            return;
        }
    }
}
// OpenCV's non-local means alone, as the library calls it (16-bit RGB, strength 8000 for L1
// distances, template 7, search window 21), on the frame's colour made 16-bit once.
void BM_DenoiseNlm(benchmark::State& state) {
    static cv::Mat const rgb = [] {
        cv::Mat m(effectframes::kHeight, effectframes::kWidth, CV_16UC3);
        for (int y = 0; y < m.rows; ++y) {
            float const* p = frames().floats.ptr<float>(y);
            auto* q = m.ptr<std::uint16_t>(y);
            for (int x = 0; x < m.cols; ++x, p += 4, q += 3)
                for (int c = 0; c < 3; ++c) q[c] = std::uint16_t(std::clamp(p[c], 0.0f, 1.0f) * 65535.0f + 0.5f);
        }
        return m;
    }();
    cv::Mat dst;
    std::vector<float> const h{8000.0f};
    for (auto _ : state) {
        cv::fastNlMeansDenoising(rgb, dst, h, 7, 21, cv::NORM_L1);
        benchmark::DoNotOptimize(dst.data);
    }
}

// ---- what the other learning effects' libraries cost alone at 4K ----

// The flow under Motion Blur ML's second model's two-way motion: OpenCV's DIS optical flow, medium
// preset, between two 4K grey frames (the frame and itself, as the effects bench's test card at every time).
void BM_FlowDisMedium(benchmark::State& state) {
    static cv::Mat const grey = [] {
        cv::Mat m(effectframes::kHeight, effectframes::kWidth, CV_8UC1);
        for (int y = 0; y < m.rows; ++y) {
            float const* p = frames().floats.ptr<float>(y);
            for (int x = 0; x < m.cols; ++x, p += 4)
                m.ptr<std::uint8_t>(y)[x] =
                    std::uint8_t(std::clamp(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        return m;
    }();
    cv::Mat flow;
    cv::Ptr<cv::DISOpticalFlow> const dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    for (auto _ : state) {
        dis->calc(grey, grey, flow);
        benchmark::DoNotOptimize(flow.data);
    }
}
// UpRes ML at 200 % into a 4K frame: the library's Lanczos resample of the 1920 x 1080 region the
// window reads, and the sharpening child over the 4K window at the effect's defaults.
void BM_UpResLanczos4K(benchmark::State& state) {
    cv::Mat const region = frames().floats(cv::Rect(960, 540, 1920, 1080));
    cv::Mat big;
    for (auto _ : state) {
        cv::resize(region, big, cv::Size(), 2.0, 2.0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(big.data);
    }
}
void BM_UpResSharpen4K(benchmark::State& state) {
    effectframes::drive(state, "magicSharp4K", "magicSharp", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("amount"), Value(30.0f)).setParam(ID("radius"), Value(1.6f));
    });
}

}  // namespace

#define LEARNING_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(0.5)
LEARNING_BENCH(BM_CopyHostRoad);
LEARNING_BENCH(BM_DepthHostRoad);
LEARNING_BENCH(BM_DepthPlainHostRoad);
LEARNING_BENCH(BM_DepthDriven);
LEARNING_BENCH(BM_DepthPlainDriven);
LEARNING_BENCH(BM_Extremes);
LEARNING_BENCH(BM_Normalize);
LEARNING_BENCH(BM_OpenCvConvertTo);
LEARNING_BENCH(BM_Grade);
LEARNING_BENCH(BM_Refine);
LEARNING_BENCH(BM_MatteTools);
LEARNING_BENCH(BM_Extract);
LEARNING_BENCH(BM_Compose);
LEARNING_BENCH(BM_GetInputImage);
LEARNING_BENCH(BM_ConvertPremultiplyPad);
LEARNING_BENCH(BM_InitInstanceKey);
LEARNING_BENCH(BM_FrameFixerHostRoad);
LEARNING_BENCH(BM_Interpolation);
LEARNING_BENCH(BM_UpResHostRoad);
LEARNING_BENCH(BM_UpResResample);
LEARNING_BENCH(BM_UpResExtract);
LEARNING_BENCH(BM_UpResScale);
LEARNING_BENCH(BM_UpResCopyAlpha);
LEARNING_BENCH(BM_UpResSharpen);
LEARNING_BENCH(BM_RetimerHostRoad);
LEARNING_BENCH(BM_RetimerFetches);
LEARNING_BENCH(BM_RetimerBlend);
LEARNING_BENCH(BM_DenoiseHostRoad);
LEARNING_BENCH(BM_DenoiseCall);
LEARNING_BENCH(BM_DenoiseNlm);
LEARNING_BENCH(BM_FlowDisMedium);
LEARNING_BENCH(BM_UpResLanczos4K);
LEARNING_BENCH(BM_UpResSharpen4K);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();
    parts();
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::string const suffix = "/min_warmup_time:0.500/process_time/real_time";
    auto t = [&](char const* name) { return s.time(name, suffix); };
    std::printf("\nSummary (3840x2160, CPU):\n");
    double const passes = t("BM_Extremes") + t("BM_Normalize") + t("BM_Grade") + t("BM_Compose");
    peerbench::printBudget("Depth Map ML, refinements off, vs its parts", t("BM_DepthPlainDriven"),
                           passes + t("BM_Extract"), 1.25);
    peerbench::printBudget("Depth Map ML at its defaults vs its parts", t("BM_DepthDriven"),
                           passes + t("BM_Refine") + t("BM_MatteTools"), 1.25);
    peerbench::printBudget("Depth Map ML through the road, refinements off, vs the road's copy",
                           t("BM_DepthPlainHostRoad"), t("BM_CopyHostRoad"), 5.0);
    peerbench::printBudget("Depth Map ML through the road at its defaults vs the road's copy", t("BM_DepthHostRoad"),
                           t("BM_CopyHostRoad"), 5.0);
    peerbench::printBudget("normalisation vs OpenCV convertTo", t("BM_Normalize"), t("BM_OpenCvConvertTo"), 1.0);
    peerbench::printBudget("getInputImage (render stage) vs its convert, pad, premultiply", t("BM_GetInputImage"),
                           t("BM_ConvertPremultiplyPad"), 1.25);
    peerbench::printBudget("initInstanceKey vs fetching frame 0", t("BM_InitInstanceKey"), t("BM_GetInputImage"), 1.05);
    peerbench::printBudget("Frame Fixer ML through the road vs its fetches and blend", t("BM_FrameFixerHostRoad"),
                           t("BM_CopyHostRoad") + t("BM_Interpolation"), 1.25);
    peerbench::printBudget("UpRes ML at 200 % from 1920x1080 through the road vs its parts", t("BM_UpResHostRoad"),
                           t("BM_UpResResample") + t("BM_UpResExtract") + t("BM_UpResScale") + t("BM_UpResCopyAlpha") +
                               t("BM_UpResSharpen"),
                           1.25);
    peerbench::printBudget("Retimer ML at speed 50 through the road vs its fetches and blend", t("BM_RetimerHostRoad"),
                           t("BM_CopyHostRoad") + t("BM_RetimerFetches") + t("BM_RetimerBlend"), 1.25);
    if (t("BM_DenoiseHostRoad") > 0)
        peerbench::printBudget("DeNoise ML through the road vs the library's call and the road's copy",
                               t("BM_DenoiseHostRoad"), t("BM_DenoiseCall") + t("BM_CopyHostRoad"), 1.25);
    benchmark::Shutdown();
    return 0;
}
