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
// A flare of the twenty element kinds, one of each, the same way: through the host road, beside
// its elements alone (each over the one before), "blend" and the conversions.
//
// The built-in flare's halo ("flare_ellipse") as the Lens Flare Dissolve draws it at its middle
// frame (scale 500: its own 42.9 x 5, placed across the pivot from the light) over the float frame.
//
// The Chroma Bands effect ("flare_chromaBands") through the host road at Softness 0 and 10, beside
// the "blur" building block alone (size 10 on the bands drawn alone, what the softness pass blurs)
// and the element's blend of two float frames: at Softness 10 it should take no more than its
// Softness 0 render, the blur and the blend plus 25 %.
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
#include "effects/flare/FlareElement.h"
#include "framework/OpAdapter.h"
#include "host/Effect.h"
#include "image/CpuEngine.h"
#include "outside/headless/HeadlessHost.h"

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

// A child's render of the whole float frame on the frames' engine.
void aimAtFrame(fxx::Operator::EvalContext& ctx, Frames& f) {
    ctx.output.size = fxx::Size{kWidth, kHeight};
    ctx.output.dod = ctx.output.roi = kFrame;
    ctx.output.format = Image::kFormat_Float;
    ctx.output.engine = &f.engine;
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
    aimAtFrame(ctx, f);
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

// ---- a flare of the twenty element kinds ----

char const* const kKinds[] = {"flare_disc",        "flare_fanRays",      "flare_spiralRays", "flare_spikes",
                              "flare_polygon",     "flare_circle",       "flare_polygons",   "flare_circles",
                              "flare_ellipse",     "flare_ring",         "flare_hotSpot",    "flare_star",
                              "flare_chromaRing",  "flare_chromaBands",  "flare_caustic",    "flare_starCaustic",
                              "flare_radialStreaks", "flare_edgeStreak", "flare_stripe",     "flare_randomSpikes"};

boost::intrusive_ptr<fxx::FlareData> twentyKinds() {
    static boost::intrusive_ptr<fxx::FlareData> data = [] {
        boost::intrusive_ptr<fxx::FlareData> d(new fxx::FlareData);
        for (char const* kind : kKinds)
            d->addElement(boost::intrusive_ptr<fxx::FlareData::Element>(new fxx::FlareData::Element(fxx::ID(kind), fxx::String(kind))));
        return d;
    }();
    return data;
}

// The twenty elements alone, each over the one before, then (argument 2) the blend over the frame
// and the conversions in and out.
void BM_TwentyKindsChildren(benchmark::State& state) {
    bool const whole = state.range(0) == 2;
    Frames& f = frames();
    auto const data = twentyKinds();
    fxx::OpAdapter blend;
    blend.init(fxx::ID("blend"), static_cast<fxx::Host const*>(nullptr));
    fxx::Operator::EvalContext ctx;
    aimAtFrame(ctx, f);
    for (auto _ : state) {
        ImagePtr source;
        if (whole) {
            source = f.engine.create(f.floats->descriptor(), Image::kType_Engine);
            f.engine.convert(*f.bytes, *source);
        }
        ImagePtr running;
        for (auto const& e : data->elements()) {
            if (!e->element()) continue;
            fxx::OpAdapter::ExecContext ec(e->adapter);
            setElement(ec, *e);
            ec.setInput(fxx::ID("input"), running);
            ec.evalOp(fxx::ID("output"), ctx);
            running = ctx.image;
        }
        if (whole) {
            fxx::OpAdapter::ExecContext b(blend);
            b.setInput(fxx::ID("background"), source).setInput(fxx::ID("foreground"), running);
            b.setParam(fxx::ID("mode"), Value(std::int32_t(5))).setParam(fxx::ID("channelMask"), Value(std::int32_t(15)));
            b.evalOp(fxx::ID("output"), ctx);
            f.engine.convert(*ctx.image, *f.out);
        }
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}

void BM_TwentyKindsHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("lensFlare", {frames().bytes.get()});
    fxx::String const stream = twentyKinds()->toString();
    road.instance->parameters().setConstant(road.hostId("flare"),
                                            fxx::platform::Object::data(stream.c_str(), std::size_t(stream.length())));
    road.run(state);
}

// ---- Chroma Bands ----

void BM_ChromaBandsHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("flare_chromaBands", {frames().bytes.get()});
    road.instance->parameters().setConstant(road.hostId("blur"), double(state.range(0)));
    road.run(state);
}

// The "blur" building block alone at size 10 on the float frame (0) and on the bands drawn alone (1):
// mostly black, where the recursive filter's tails run into subnormal floats and cost more.
void BM_BlurBlock(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter blur;
    blur.init(fxx::ID("blur"), static_cast<fxx::Host const*>(nullptr));
    fxx::Operator::EvalContext ctx;
    aimAtFrame(ctx, f);
    ImagePtr sparse = f.floats;
    if (state.range(0) == 1) {  // the bands drawn alone, as the softened element blurs them
        fxx::OpAdapter bands;
        bands.init(fxx::ID("flare_chromaBands"), static_cast<fxx::Host const*>(nullptr));
        fxx::OpAdapter::ExecContext(bands).evalOp(fxx::ID("element"), ctx);
        sparse = ctx.image;
        ctx.image = nullptr;
    }
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(blur);
        ec.setParam(fxx::ID("size"), Value(10.0f)).setInput(fxx::ID("input"), sparse).evalOp(fxx::ID("output"), ctx);
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}

// The element's blend (Screen) of one float frame over another.
void BM_ElementBlend(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter bands;
    bands.init(fxx::ID("flare_chromaBands"), static_cast<fxx::Host const*>(nullptr));
    auto* element = dynamic_cast<fxx::FlareElement*>(bands.op().get());
    if (!element) {
        state.SkipWithError("no chroma bands element");
        return;
    }
    fxx::Operator::EvalContext ctx;
    aimAtFrame(ctx, f);
    for (auto _ : state) {
        ctx.image = f.floats;
        element->blend(f.floats, ctx, fxx::FlareElement::BlendMode::Screen);
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_TwentyKindsHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwentyKindsChildren)->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaBandsHostRoad)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElementBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

// The element alone on the float frame (the argument: its softness).
void BM_ChromaBandsElement(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter bands;
    bands.init(fxx::ID("flare_chromaBands"), static_cast<fxx::Host const*>(nullptr));
    fxx::Operator::EvalContext ctx;
    aimAtFrame(ctx, f);
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(bands);
        ec.setParam(fxx::ID("blur"), Value(double(state.range(0)))).setInput(fxx::ID("input"), f.floats).evalOp(fxx::ID("output"), ctx);
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChromaBandsElement)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The built-in flare's halo at the dissolve's middle frame, over the float frame.
void BM_DissolveHalo(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter halo;
    halo.init(fxx::ID("flare_ellipse"), static_cast<fxx::Host const*>(nullptr));
    fxx::Operator::EvalContext ctx;
    aimAtFrame(ctx, f);
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(halo);
        ec.setParam(fxx::ID("pos"), Value(fxx::Point2D{0.0f, 0.2514f})).setParam(fxx::ID("scale"), Value(214.55f));
        ec.setParam(fxx::ID("brightness"), Value(73.13f)).setParam(fxx::ID("edgeFade"), Value(100.0f));
        ec.setParam(fxx::ID("warp"), Value(false)).setParam(fxx::ID("blend"), Value(std::int32_t(1)));
        ec.setInput(fxx::ID("input"), f.floats);
        ec.evalOp(fxx::ID("output"), ctx);
        ctx.image = nullptr;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DissolveHalo)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

BENCHMARK_MAIN();
