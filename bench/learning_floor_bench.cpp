// The learning effects beside the library call each one makes, our learning library in its real
// mode, on 3840 x 2160 float RGBA frames on the CPU, in one run:
//
//   - Frame Fixer ML at a frame marked bad and Retimer ML at speed 50 (the frame at 2.5) through
//     the host road on the effects bench's moving clip (the test card a few pixels on from frame to
//     frame, bench/WorkingInputs.h), beside the library's interpolation call alone on the same
//     clip (target 5 at 2.5: the host's input callback fetching the two frames, the two-way
//     motion, the blend, the output written back): within 1.2x the call. The call's pair, frames
//     2 and 3, is the retimer's; the fixer's, 4 and 6 about its bad frame 5, is a move half as
//     long. Each render and each call on frames stamped anew, so the library keeps no motion of
//     theirs; and, for the record, the retimer on the still frame's same pair every render, its
//     motion kept from the first;
//   - Motion Blur ML at its defaults (the second flow model, forward) through the road on the
//     moving clip, each render at a new frame of it, stamped anew, so that no flow is found in
//     the effect's store or the library's kept motion, beside the library's flow call alone on the
//     same pairs of the clip in turn (target 3, the second model: the two frames fetched, their
//     two-way motion, the flow written back): within 1.2x the call;
//   - Witness Protection ML at its defaults through the road, each render at a new frame (no
//     detections in the library's cache), beside the face call alone (target 6: the frame fetched,
//     its grey picture, OpenCV's Haar cascade, the matte drawn): within 1.2x the call, and within
//     25 frame copies;
//   - Witness Protection ML and License Plate ML at their defaults on a frame with something to
//     find (the effects bench's face and plate pictures, bench/WorkingInputs.h), each render at a
//     new frame, beside the face call and the plate call (target 8) alone on that frame, each
//     under a key of its own: within 1.2x the call;
//   - UpRes ML at its defaults (200 %, sharpening on) from 1920 x 1080 through the road (its tile:
//     the enlarged frame's top-left 1920 x 1080), beside OpenCV's Lanczos resize of the picture's
//     960 x 540 top-left that makes it: within 1.3x the resize; and with its sharpening off;
//   - UpRes ML at its defaults at a real 4K output: the 4K frame through the road, its 4K tile the
//     middle of the frame enlarged to 200 % (which the frame's middle 1920 x 1080 makes), each render
//     on a frame changed in one value, beside OpenCV's Lanczos resize of that middle to 3840 x 2160:
//     within 1.3x the resize; and with its sharpening off.
// Beside them for the record: a frame copy (cv::Mat::copyTo) and the road's own copy ("gels" at
// opacity 0). The summary states each effect's time, its call's, their ratio and the effect in
// frame copies.
//
// Each ratio sets two benchmarks against each other, and on a shared machine the speed of both
// drifts over a run by more than the bounds leave (a library call of 40 ms here took 46 to 55 ms
// a minute later). So the repetitions of all the benchmarks are interleaved in a random order
// (Google Benchmark's random interleaving, unless the command line says otherwise): an effect's
// repetitions and its call's then meet the same spells of the machine, and their medians compare.
//
//   build/bench/learning_floor_bench --threads=7 --benchmark_repetitions=3 [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iosurface/IOSurface.h"

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/LearningCall.h"
#include "bench/PeerBench.h"
#include "bench/WorkingInputs.h"
#include "ml/host/MLOperator.h"
#include "ml/host/MLPluginHost.h"

namespace {

using effectframes::frames;
using effectframes::kFrame;
using fxx::ID;
using fxx::Image;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;

// The library in its real mode (no test switches), before any host is made.
bool const library = [] {
    fxx::MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    return true;
}();

constexpr int kClip = 100;  // the road's clip: frames 1 .. 98 are rendered in turn where caches must miss

// The effects bench's moving clip: frame n is the test card in place n mod kSlots, as float RGBA
// for the calls and as float surfaces for the road. A still pair costs the flow and its smoothing
// nothing beyond the call; this is the work a user's moving footage asks.
struct Moving {
    std::vector<cv::Mat> floats;
    std::vector<IOSurfaceRef> surfaces;
    Moving() {
        for (int slot = 0; slot < benchinputs::kSlots; ++slot) {
            std::optional<benchinputs::Picture> const p = benchinputs::slotPicture(
                benchinputs::Input::Card, false, slot, effectframes::kWidth, effectframes::kHeight);
            cv::Mat m(effectframes::kHeight, effectframes::kWidth, CV_32FC4);
            std::memcpy(m.data, p->pixels.data(), p->pixels.size() * sizeof(float));
            floats.push_back(m);
            surfaces.push_back(benchinputs::surfaceOf(*p, kCVPixelFormatType_128RGBAFloat));
        }
    }
};
Moving& moving() {
    static Moving m;
    return m;
}
// A new serial for each render: the clip's frames it fetches are stamped with it, so nothing kept
// by their pixels is found from an earlier render.
std::uint32_t g_serial = 1;

// The road's clip made the moving one, each frame stamped with the serial as it is fetched (frame
// 0 left as it is: the learning effects fingerprint a clip by its first frame's corner).
void makeMoving(benchsupport::HostRoad& road) {
    road.instance->setClip(fxx::headless::Clip::surfaces(
        [](std::int64_t n) {
            IOSurfaceRef const& s = moving().surfaces[std::size_t(n % benchinputs::kSlots)];
            if (n > 0) benchinputs::stamp(s, g_serial, n);
            return s;
        },
        std::int64_t(1) << 30));
}
// The road rendering the moving clip through the host's own render (each frame the effect asks
// for fetched from the clip as its tile), each render under a new serial: frame after frame from
// frame 1 with `step`, else the road's own frame again and again, its pixels new each time.
void runMoving(benchsupport::HostRoad& road, benchmark::State& state, bool step) {
    static std::int64_t next = 1;
    fxx::headless::RenderRequest request;
    request.keepSurface = true;
    request.reuse = road.destination.ioSurface();
    std::int64_t const fixed = std::llround(double(road.time.value) * 25.0 / double(road.time.timescale));
    auto const render = [&] {
        if (next > kClip - 2) next = 1;
        ++g_serial;
        request.time = road.instance->timeline().frameTime(step ? next++ : fixed);
        return road.instance->render(request).ok;
    };
    if (!render()) return state.SkipWithError("render failed");
    for (auto _ : state) {
        if (!render()) return state.SkipWithError("render failed");
        benchmark::ClobberMemory();
    }
}

// The road rendering frame 1, 2, 3 ... in turn (the still clip's picture at every one), so that
// nothing a render keys by its frame is found from an earlier one.
// With `touch`, the first thousand pixels of the picture also change before each render (outside
// the timing), so that what a library keeps by the frames' content is not found either.
void runStepping(benchsupport::HostRoad& road, benchmark::State& state, bool touch = false) {
    static int next = 1;
    FxTileableEffect* effect = road.instance->effect();
    auto const renderAt = [&](int frame) {
        road.time = road.instance->timeline().frameTime(frame);
        std::optional<fxx::platform::Bytes> const s = road.instance->pluginState(road.time);
        std::vector<FxImageTileRequest> requests;
        FxRect rect;
        return s && effect->scheduleInputs(&requests, *s, road.time, nullptr) &&
               effect->destinationImageRect(&rect, road.sources, road.destination, *s, road.time, nullptr) &&
               effect->renderDestinationImage(road.destination, road.sources, *s, road.time, nullptr);
    };
    if (!renderAt(next++)) {
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) {
        if (next > kClip - 2) next = 1;
        if (touch) {
            state.PauseTiming();
            for (FxImageTile const& tile : road.sources)
                for (int i = 0; i < 4096; i += 4)
                    static_cast<float*>(IOSurfaceGetBaseAddress(tile.ioSurface()))[i] = 0.25f + 0.001f * float(next % 500);
            state.ResumeTiming();
        }
        if (!renderAt(next++)) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::ClobberMemory();
    }
}

// One value of the road's picture changed before each render, outside the timing: the frames the
// library sees are new ones, so it finds no motion of theirs kept (the still clip's frames are all
// one picture, a pair whose motion the library keeps after the first render).
void runTouched(benchsupport::HostRoad& road, benchmark::State& state) {
    static int round = 0;
    FxTileableEffect* effect = road.instance->effect();
    std::optional<fxx::platform::Bytes> const s = road.instance->pluginState(road.time);
    std::vector<FxImageTileRequest> requests;
    FxRect rect;
    if (!s || !effect->scheduleInputs(&requests, *s, road.time, nullptr) ||
        !effect->destinationImageRect(&rect, road.sources, road.destination, *s, road.time, nullptr)) {
        state.SkipWithError("the effect did not set up its render");
        return;
    }
    auto const touch = [&] {
        for (FxImageTile const& tile : road.sources)
            static_cast<float*>(IOSurfaceGetBaseAddress(tile.ioSurface()))[0] = 0.25f + 0.001f * float(++round % 500);
    };
    touch();
    effect->renderDestinationImage(road.destination, road.sources, *s, road.time, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        touch();
        state.ResumeTiming();
        if (!effect->renderDestinationImage(road.destination, road.sources, *s, road.time, nullptr)) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::ClobberMemory();
    }
}

benchsupport::HostRoad& road(char const* effect, int duration) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, duration, kCVPixelFormatType_128RGBAFloat);
}

void BM_FrameCopy(benchmark::State& state) {
    cv::Mat copy;
    for (auto _ : state) {
        frames().floats.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
}
void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

// ---- the library's calls alone ----

// The library's call for one target over its own copy of the 4K float frame (the copy made
// before the call's context, which serves it), each call under a key of its own so the library
// finds nothing of an earlier call cached.
struct OwnPixels {
    cv::Mat pixels;
};
struct Call : OwnPixels, benchsupport::LearningCall {
    Call(ML::Plugin::Target t, Image::ChannelMask mask, cv::Mat const& from = frames().floats)
        : OwnPixels{from.clone()}, LearningCall(t, opbench::Rig::wrap(pixels), mask) {
        ctx.output.time = 2;
        keyPrefix = "floor_";
    }
    // The moving clip's frames served instead of the one frame: the frame at time t is place
    // (t + step) mod kSlots, the call's own copies.
    std::vector<cv::Mat> clip;
    std::vector<ImagePtr> clipFrames;
    int step = 0;
    void serveMoving() {
        for (cv::Mat const& m : moving().floats) {
            clip.push_back(m.clone());
            clipFrames.push_back(opbench::Rig::wrap(clip.back()));
        }
    }
    void eval(ID const& id, fxx::Operator::EvalContext& e) const override {
        if (clipFrames.empty()) return LearningCall::eval(id, e);
        auto const t = std::int64_t(std::floor(e.output.time + 1e-9));
        e.image = clipFrames[std::size_t((t + step) % benchinputs::kSlots)];
    }
    // `fresh`: one value of the frames changed before each call (outside the timing), so that the
    // library keeps nothing of an earlier call's frames. `cycle`: each call a pair of the moving
    // clip after the last's, as an effect rendering frame after frame asks them.
    void run(benchmark::State& bs, fxx::MLPluginHost::RenderState (*make)(Call&), bool fresh = false, bool cycle = false) {
        for (auto _ : bs) {
            if (fresh) {
                bs.PauseTiming();
                float const v = 0.25f + 0.001f * float(calls % 500);
                frame->row<float>(0)[0] = v;
                for (ImagePtr const& f : clipFrames) f->row<float>(0)[0] = v;
                if (cycle) step = (step + 1) % benchinputs::kSlots;
                bs.ResumeTiming();
            }
            fxx::MLPluginHost::RenderState s = make(*this);
            if (host.main(&s) != ML::kSuccess) {
                bs.SkipWithError("the library call failed");
                return;
            }
        }
    }
};

// Target 5 at 2.5: frames 2 and 3 of the moving clip fetched through the input callback, the
// frame between them.
void BM_InterpolationCall(benchmark::State& state) {
    static Call& call = *[] {
        auto* c = new Call(ML::Plugin::kTarget_Interpolation, Image::kChannelMask_RGBA);
        c->serveMoving();
        return c;
    }();
    call.run(state, [](Call& c) {
        fxx::MLPluginHost::RenderState s = c.state(nullptr);
        s.floatParam400 = 2.5;
        s.frameIndexMode = 0;
        return s;
    }, true);
}
// Target 3 with the second model: the flow from frame 2 to frame 3, the moving clip's three pairs
// in turn.
void BM_FlowCall(benchmark::State& state) {
    static Call& call = *[] {
        auto* c = new Call(ML::Plugin::kTarget_OpticalFlow, Image::kChannelMask_Dual);
        c->serveMoving();
        return c;
    }();
    call.run(state, [](Call& c) {
        fxx::MLPluginHost::RenderState s = c.state(nullptr);
        s.modelNum = 1;
        s.channelFormat = ML::Image::kTwoChannels;
        s.frameIndexMode = 0;
        return s;
    }, true, true);
}
// Target 6: the faces of the frame as a matte.
void BM_FaceCall(benchmark::State& state) {
    static Call call(ML::Plugin::kTarget_FaceDetection, Image::kChannelMask_A);
    call.run(state, [](Call& c) {
        fxx::MLPluginHost::RenderState s = c.state(c.frame);
        s.channelFormat = ML::Image::kAlpha;
        return s;
    });
}

// A 4K frame with something for a detector to find, as the road takes it (premultiplied 8-bit B,
// G, R, A) and as float RGBA; empty where its picture cannot be made (the face's photograph
// missing).
struct Finding {
    ImagePtr bytes;
    cv::Mat floats;
    explicit Finding(benchinputs::Input kind) {
        std::optional<benchinputs::Picture> const p =
            benchinputs::slotPicture(kind, false, 0, effectframes::kWidth, effectframes::kHeight);
        if (!p) return;
        bytes = new Image(frames().bytes->descriptor());
        floats.create(effectframes::kHeight, effectframes::kWidth, CV_32FC4);
        for (int y = 0; y < effectframes::kHeight; ++y) {
            std::uint8_t* b = bytes->row<std::uint8_t>(y);
            float* f = floats.ptr<float>(y);
            for (int x = 0; x < effectframes::kWidth; ++x, b += 4, f += 4) {
                float const* q = p->at(x, y);
                for (int c = 0; c < 4; ++c) f[c] = q[c];
                for (int c = 0; c < 3; ++c) b[2 - c] = std::uint8_t(std::lround(std::clamp(q[c], 0.0f, 1.0f) * 255.0f));
                b[3] = std::uint8_t(std::lround(std::clamp(q[3], 0.0f, 1.0f) * 255.0f));
            }
        }
    }
};
Finding& faceFrame() {
    static Finding f(benchinputs::Input::Face);
    return f;
}
Finding& plateFrame() {
    static Finding f(benchinputs::Input::Plate);
    return f;
}

// The face call (target 6) and the plate call (target 8) on a frame that holds one, at the
// effects' default scales (the plate's marked areas 1.06 its detections), a key of its own each.
void detectionCall(benchmark::State& state, Call& call, float scale) {
    static float marked;
    marked = scale;
    call.run(state, [](Call& c) {
        fxx::MLPluginHost::RenderState s = c.state(c.frame);
        s.channelFormat = ML::Image::kAlpha;
        s.floatParam500 = s.floatParam501 = marked;
        return s;
    }, true);
}
void BM_FaceCallOnAFace(benchmark::State& state) {
    if (!faceFrame().bytes) return state.SkipWithError("no face picture");
    static Call call(ML::Plugin::kTarget_FaceDetection, Image::kChannelMask_A, faceFrame().floats);
    detectionCall(state, call, 1.0f);
}
void BM_PlateCall(benchmark::State& state) {
    static Call call(ML::Plugin::kTarget_LicensePlate, Image::kChannelMask_A, plateFrame().floats);
    detectionCall(state, call, 1.06f);
}

// The 1920 x 1080 picture UpRes ML enlarges, and OpenCV's Lanczos resize of it to 4K.
struct Hd {
    static constexpr int kW = 1920, kH = 1080;
    ImagePtr bytes;
    cv::Mat floats;
    Hd() {
        Image::Descriptor d = frames().bytes->descriptor();
        d.size = fxx::Size{kW, kH};
        d.dod = fxx::Box(0, 0, kW, kH);
        bytes = new Image(d);
        for (int y = 0; y < kH; ++y) std::memcpy(bytes->row<std::uint8_t>(y), frames().bytes->row<std::uint8_t>(y), kW * 4);
        frames().floats(cv::Rect(0, 0, kW, kH)).copyTo(floats);
    }
};
Hd& hd() {
    static Hd h;
    return h;
}
// The road's tile is the enlarged frame's top-left 1920 x 1080, which the 960 x 540 top-left of the
// picture makes.
void BM_UpResLanczos(benchmark::State& state) {
    cv::Mat big;
    cv::Mat const quarter = hd().floats(cv::Rect(0, 0, Hd::kW / 2, Hd::kH / 2));
    for (auto _ : state) {
        cv::resize(quarter, big, cv::Size(), 2.0, 2.0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(big.data);
    }
}

// The middle 1920 x 1080 of the 4K frame enlarged to 3840 x 2160: the 4K tile UpRes ML makes.
void BM_UpResLanczos4K(benchmark::State& state) {
    cv::Mat big;
    cv::Mat const middle = frames().floats(cv::Rect(effectframes::kWidth / 4, effectframes::kHeight / 4, effectframes::kWidth / 2,
                                                    effectframes::kHeight / 2));
    for (auto _ : state) {
        cv::resize(middle, big, cv::Size(), 2.0, 2.0, cv::INTER_LANCZOS4);
        benchmark::DoNotOptimize(big.data);
    }
}

// ---- the effects through the road ----

void BM_FrameFixerHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = road("mlFrameFixer", 10);
        h.instance->parameters().setConstant(h.hostId("badFrame"), std::int32_t(5));
        makeMoving(h);
        return h;
    }();
    runMoving(r, state, false);
}
benchsupport::HostRoad& retimer() {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = road("mlRetimer", 10);
        h.instance->parameters().setConstant(h.hostId("speed"), 50.0);
        return h;
    }();
    return r;
}
void BM_RetimerHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = road("mlRetimer", 10);
        h.instance->parameters().setConstant(h.hostId("speed"), 50.0);
        makeMoving(h);
        return h;
    }();
    runMoving(r, state, false);
}
// The same pair every render (the still clip): the second and later positions between a pair
// find its motion kept.
void BM_RetimerHostRoadKept(benchmark::State& state) { retimer().run(state); }
// A new frame of the moving clip at each render, stamped anew, so that neither the effect's store
// of flows nor the library's kept motion has it.
void BM_MotionBlurHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = road("mlMotionBlur", kClip);
        makeMoving(h);
        return h;
    }();
    runMoving(r, state, true);
}
void BM_WitnessProtectionHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = road("witnessProtection", kClip);
    runStepping(r, state);
}
// On a frame with a face or a plate, each render at a new frame.
void BM_WitnessProtectionOnAFaceHostRoad(benchmark::State& state) {
    if (!faceFrame().bytes) return state.SkipWithError("no face picture");
    static benchsupport::HostRoad& r =
        *new benchsupport::HostRoad("witnessProtection", {faceFrame().bytes.get()}, {}, kClip, kCVPixelFormatType_128RGBAFloat);
    runStepping(r, state);
}
void BM_LicensePlateHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r =
        *new benchsupport::HostRoad("licensePlateML", {plateFrame().bytes.get()}, {}, kClip, kCVPixelFormatType_128RGBAFloat);
    runStepping(r, state);
}
void BM_UpResHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r =
        *new benchsupport::HostRoad("mlUpRes", {hd().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
    r.run(state);
}
// The same with its sharpening off ("sharpen" 0): the enlargement and the road alone.
void BM_UpResUnsharpenedHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        auto& h = *new benchsupport::HostRoad("mlUpRes", {hd().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
        h.instance->parameters().setConstant(h.hostId("sharpen"), 0.0);
        return h;
    }();
    r.run(state);
}

// At a real 4K output: the 4K frame, its 4K tile (the middle of the enlarged frame), a new frame
// each render.
benchsupport::HostRoad& upRes4K(double sharpen) {
    benchsupport::HostRoad& h = road("mlUpRes", 0);
    h.instance->parameters().setConstant(h.hostId("sharpen"), sharpen);
    return h;
}
void BM_UpRes4KHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = upRes4K(30);
    runTouched(r, state);
}
void BM_UpRes4KUnsharpenedHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = upRes4K(0);
    runTouched(r, state);
}

}  // namespace

#define FLOOR_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(0.5)
FLOOR_BENCH(BM_FrameCopy);
FLOOR_BENCH(BM_CopyHostRoad);
FLOOR_BENCH(BM_InterpolationCall);
FLOOR_BENCH(BM_FrameFixerHostRoad);
FLOOR_BENCH(BM_RetimerHostRoad);
FLOOR_BENCH(BM_RetimerHostRoadKept);
FLOOR_BENCH(BM_FlowCall);
FLOOR_BENCH(BM_MotionBlurHostRoad);
FLOOR_BENCH(BM_FaceCall);
FLOOR_BENCH(BM_WitnessProtectionHostRoad);
FLOOR_BENCH(BM_FaceCallOnAFace);
FLOOR_BENCH(BM_WitnessProtectionOnAFaceHostRoad);
FLOOR_BENCH(BM_PlateCall);
FLOOR_BENCH(BM_LicensePlateHostRoad);
FLOOR_BENCH(BM_UpResLanczos);
FLOOR_BENCH(BM_UpResHostRoad);
FLOOR_BENCH(BM_UpResUnsharpenedHostRoad);
FLOOR_BENCH(BM_UpResLanczos4K);
FLOOR_BENCH(BM_UpRes4KHostRoad);
FLOOR_BENCH(BM_UpRes4KUnsharpenedHostRoad);

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](char const* a) {
            return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
        }))
        args.push_back(interleaved);
    if (!peerbench::start(int(args.size()), args.data())) return 1;
    frames();
    hd();
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::string const suffix = "/min_warmup_time:0.500/process_time/real_time";
    auto t = [&](char const* name) { return s.time(name, suffix); };
    double const copy = t("BM_FrameCopy");
    std::printf("\nSummary (3840x2160 float, CPU, %d threads; a frame copy %.2f ms, the road's copy %.2f ms):\n",
                peerbench::threads, copy, t("BM_CopyHostRoad"));
    auto const line = [&](char const* what, char const* effect, char const* call, double limit) {
        if (t(effect) < 0 || t(call) < 0) return;
        peerbench::printBudget(what, t(effect), t(call), limit, 58);
        std::printf("  %-58s %.1f frame copies\n", "", t(effect) / copy);
    };
    line("Frame Fixer ML through the road vs the interpolation call", "BM_FrameFixerHostRoad", "BM_InterpolationCall", 1.2);
    line("Retimer ML at speed 50 through the road vs the interpolation call", "BM_RetimerHostRoad", "BM_InterpolationCall",
         1.2);
    line("Retimer ML, the pair's motion kept, vs the interpolation call", "BM_RetimerHostRoadKept", "BM_InterpolationCall",
         1.2);
    line("Motion Blur ML through the road vs the flow call", "BM_MotionBlurHostRoad", "BM_FlowCall", 1.2);
    line("Witness Protection ML through the road vs the face call", "BM_WitnessProtectionHostRoad", "BM_FaceCall", 1.2);
    if (t("BM_WitnessProtectionHostRoad") >= 0)
        peerbench::printBudget("Witness Protection ML through the road vs 25 frame copies", t("BM_WitnessProtectionHostRoad"),
                               25 * copy, 1.0, 58);
    line("Witness Protection ML on a face vs the face call on it", "BM_WitnessProtectionOnAFaceHostRoad",
         "BM_FaceCallOnAFace", 1.2);
    line("License Plate ML on a plate vs the plate call on it", "BM_LicensePlateHostRoad", "BM_PlateCall", 1.2);
    line("UpRes ML at 200 % through the road vs its Lanczos resize", "BM_UpResHostRoad", "BM_UpResLanczos", 1.3);
    line("UpRes ML, sharpening off, through the road vs its Lanczos resize", "BM_UpResUnsharpenedHostRoad",
         "BM_UpResLanczos", 1.3);
    line("UpRes ML at 200 %, a 4K output, fresh frames, vs its resize", "BM_UpRes4KHostRoad", "BM_UpResLanczos4K", 1.3);
    line("UpRes ML, sharpening off, a 4K output, vs its resize", "BM_UpRes4KUnsharpenedHostRoad", "BM_UpResLanczos4K", 1.3);
    peerbench::finish();
    return 0;
}
