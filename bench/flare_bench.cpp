// The Lens Flare effect ("lensFlare") on one 3840 x 2160 frame on the CPU, through the host road:
// the service's effect class renders an 8-bit destination tile from an 8-bit source tile with the
// built-in flare (its ten elements) and the noise pass on every element. Beside it, in the same
// run, the children it is made of, run alone on a recycling CPU engine: the 8-bit frame to float,
// the ten elements (each over the one before, with the values the flare maps for them at its
// default position), "flare_noise" on them, "blend" of the result over the frame (Linear Screen)
// and the float result to 8 bits.
//
// The effect should take no more than its children plus 25 %.
//
//   build-*/bench/flare_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/RecyclingAllocator.h"
#include "effects/flare/FlareData.h"
#include "framework/OpAdapter.h"
#include "host/Effect.h"
#include "image/CpuEngine.h"
#include "platform/headless/HeadlessHost.h"

namespace {

using fxx::Image;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr bytes;   // the 8-bit frame the host hands over (premultiplied B, G, R, A)
    ImagePtr floats;  // the same as the effect computes on
    ImagePtr out;     // the 8-bit frame the host gets back

    Frames() {
        Image::Descriptor d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                            Image::ALPHA_PREMULT, kFrame};
        bytes = new Image(d);
        out = new Image(d);
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* p = bytes->row<std::uint8_t>(y);
            for (int x = 0; x < kWidth; ++x, p += 4) {
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % 256u);
                p[3] = 255;
            }
        }
        d.format = Image::kFormat_Float;
        floats = new Image(d);
        engine.convert(*bytes, *floats);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// The built-in flare's elements, each with the values the flare maps for it at its default
// position: "pos" the position times the element's "axis.pos", blend Screen, the rest as stored.
void setElement(fxx::OpAdapter::ExecContext& ec, fxx::FlareData::Element const& e) {
    float const a = e.adapter.getParam(fxx::ID("axis.pos")).toFloat();
    ec.setParam(fxx::ID("pos"), Value(fxx::Point2D{-0.25f * a, -0.25f * a})).setParam(fxx::ID("blend"), Value(std::int32_t(1)));
}

// The children alone, each on the working images of the step before: the conversion in, the ten
// elements, the noise, then the blend and the conversion out (the argument: how many of these four
// steps run; 4 is the whole flare).
void BM_FlareChildren(benchmark::State& state) {
    int const steps = int(state.range(0));
    Frames& f = frames();
    fxx::OpAdapter flare, noise, blend;
    flare.init(fxx::ID("lensFlare"), static_cast<fxx::Host const*>(nullptr));
    auto const data = fxx::FlareData::of(flare.getParam(fxx::ID("flare")));
    if (!data) {
        state.SkipWithError("no built-in flare");
        return;
    }
    noise.init(fxx::ID("flare_noise"), static_cast<fxx::Host const*>(nullptr));
    blend.init(fxx::ID("blend"), static_cast<fxx::Host const*>(nullptr));
    if (!blend.op()) {
        state.SkipWithError("the building block \"blend\" is not registered");
        return;
    }
    fxx::Operator::EvalContext ctx;
    ctx.output.size = fxx::Size{kWidth, kHeight};
    ctx.output.dod = ctx.output.roi = kFrame;
    ctx.output.format = Image::kFormat_Float;
    ctx.output.engine = &f.engine;
    for (auto _ : state) {
        ImagePtr const source = f.engine.create(f.floats->descriptor(), Image::kType_Engine);
        f.engine.convert(*f.bytes, *source);
        ImagePtr running;
        for (auto const& e : data->elements()) {
            if (steps < 2 || !e->element()) continue;
            fxx::OpAdapter::ExecContext ec(e->adapter);
            setElement(ec, *e);
            ec.setInput(fxx::ID("input"), running);
            ec.evalOp(fxx::ID("output"), ctx);
            running = ctx.image;
        }
        if (steps >= 3) {
            fxx::OpAdapter::ExecContext n(noise);
            n.setInput(fxx::ID("input"), running).evalOp(fxx::ID("output"), ctx);
        }
        if (steps >= 4) {
            fxx::OpAdapter::ExecContext b(blend);
            b.setInput(fxx::ID("background"), source).setInput(fxx::ID("foreground"), ctx.image);
            b.setParam(fxx::ID("mode"), Value(std::int32_t(5))).setParam(fxx::ID("channelMask"), Value(std::int32_t(15)));
            b.evalOp(fxx::ID("output"), ctx);
            f.engine.convert(*ctx.image, *f.out);
        }
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}

// The host road: the service's effect class renders one destination tile from one source tile,
// both 8-bit surfaces made once, on the CPU, with the noise pass on every element.
void BM_LensFlareHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("lensFlare", {frames().bytes.get()});
    road.instance->parameters().setConstant(road.hostId("noise.all"), true);
    road.run(state);
}

BENCHMARK(BM_LensFlareHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlareChildren)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
