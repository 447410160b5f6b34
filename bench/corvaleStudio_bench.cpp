// Corvale Studio through the host road (bench/HostRoad.h, float RGBA tiles) on the CPU over a
// 3840x2160 green-screen frame with a key sampled by the engine's automatic analysis, with the edge
// cleaner, both light wraps (a solid colour: the frame has no background layer) and the colour
// correction on; beside the children those stages run, each timed alone on the same pixels as a
// parent drives it (bench/OpBench.h): the keyer core "corvale", "edgeCleaner", "lightWrapClassic"
// over the key and again over the spill map, and "colorEngine", run in turn (BM_Children/0; 1 to
// 5 each alone). Target: the studio within the sum of its children plus 25 %. The load of a shared
// machine moves both sides from run to run: compare them in one run, interleaved
// (--benchmark_enable_random_interleaving=true --benchmark_repetitions=N), by their medians.
//
// Measured on the shared 8-core machine (taskset 0-7, --threads=8, five interleaved repetitions):
// the studio 392 ms against its children in turn 374 (1.05x, load 9 to 12); in another run 554
// against 523 in turn and 525 for the five alone (1.06x, load 9 to 12).
//
//   build-rel/bench/corvaleStudio_bench [--benchmark_filter=...]
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effects/keyer/corvale.h"
#include "effects/keyer/corvaleStudio.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "outside/headless/HostAPIs.h"

namespace {

using namespace fxx;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840, kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

// The green screen with a soft disc of foreground colours, as float RGBA (opaque), and its key.
struct Frame {
    cv::Mat rgba = cv::Mat(kHeight, kWidth, CV_32FC4);
    headless::HostImage host{kWidth, kHeight};
    boost::intrusive_ptr<corvale::CorvaleData> data{new corvale::CorvaleData};
    Pixel backing{};

    Frame() {
        std::vector<corvale::pixeli> sixteen(std::size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double const dx = (x - kWidth / 2) / 900.0, dy = (y - kHeight / 2) / 800.0;
                float const cover = float(std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 8.0, 0.0, 1.0));
                float const n = float((x * 7 + y * 13) % 17) / 2000.0f;
                float const p[4] = {0.06f + cover * 0.6f + n, 0.73f - cover * 0.28f + n, 0.09f + cover * 0.3f, 1.0f};
                std::memcpy(rgba.ptr<float>(y) + 4 * x, p, sizeof p);
                std::memcpy(host.at(x, y), p, sizeof p);
                sixteen[std::size_t(y) * kWidth + x] = {keyerChannel(p[0]), keyerChannel(p[1]), keyerChannel(p[2]),
                                                        keyerChannel(p[3])};
            }
        initKeyerEngine();
        corvale::fixcoef r;
        corvale::initialize_data(&r);
        corvale::pixeli bg{}, fg{};
        corvale::autocompute_pixel(sixteen.data(), kWidth, kHeight, &bg, &fg, &r, 0, 0, 1.0f, 1.02f, false, nullptr,
                                   nullptr);
        for (auto& e : data->elements) e.fromFixcoef(r);
        backing = Pixel{bg.r / 65535.0f, bg.g / 65535.0f, bg.b / 65535.0f, 1.0f};
    }
    Value key() const { return Value(boost::intrusive_ptr<CustomValueType>(data)); }
};

Frame& frame() {
    static Frame f;
    return f;
}

// The studio as the host renders it, the stages on.
void BM_StudioHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = []() -> benchsupport::HostRoad& {
        auto* r = new benchsupport::HostRoad("corvaleStudio", frame().host);
        auto* effect = dynamic_cast<SLX_FxxEffect*>(r->instance->object().get());
        FxxPlug4::DriverParamContext ctx(effect->driver(), &r->instance->apiManager(), false, kCMTimeZero);
        ctx.setValue(ID("corvale.corvaleData"), frame().key());
        ctx.setValue(ID("corvale.backgroundColor"), Value(frame().backing));
        for (char const* id :
             {"edgeCleaner.enable", "lightWrapEdge.enable", "lightWrapSpill.enable", "colorCorrect.enable"})
            ctx.setValue(ID(id), Value(true));
        ctx.setValue(ID("lightWrapEdge.wrapSource"), Value(std::uint32_t(1)));
        ctx.setValue(ID("lightWrapSpill.wrapSource"), Value(std::uint32_t(1)));
        ctx.setValue(ID("colorCorrect.master.hue"), Value(20.0f));
        return *r;
    }();
    road.run(state);
}

// ---- the children alone ----

struct Child {
    opbench::Rig rig;
    OpAdapter adapter;
    explicit Child(char const* id) { adapter.init(ID(id), static_cast<Host const*>(nullptr)); }
    template <class Set>
    void render(Set const& set) {
        rig.render(adapter, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) { set(ec); });
    }
};

// The pictures the children take: the foreground, its key, the spill map.
struct Pictures {
    ImagePtr fg, keyed, map;
    Pictures() {
        opbench::Rig rig;
        fg = opbench::Rig::wrap(frame().rgba);
        fg->alphaType = Image::ALPHA_STRAIGHT;
        OpAdapter keyer;
        keyer.init(ID("corvale"), static_cast<Host const*>(nullptr));
        OpAdapter::ExecContext ec(keyer);
        ec.setInput(ID("foreground"), fg)
            .setParam(ID("corvaleData"), frame().key())
            .setParam(ID("backgroundColor"), Value(frame().backing));
        Operator::EvalContext ctx;
        ctx.output.roi = ctx.output.dod = kFrame;
        ctx.output.size = Size{kWidth, kHeight};
        ctx.output.engine = rig.engine.get();
        ctx.output.format = Image::kFormat_Float;
        ec.evalOp(ID("output"), ctx);
        keyed = ctx.image;
        map = corvale_studio::makeSpillMap(*rig.engine, fg, keyed, kFrame);
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

// The children as the studio runs them with the stages on, each over the frame.
struct Children {
    Child corvale{"corvale"}, cleaner{"edgeCleaner"}, edgeWrap{"lightWrapClassic"}, spillWrap{"lightWrapClassic"},
        engine{"colorEngine"};

    void keyer() {
        corvale.render([](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), pictures().fg)
                .setParam(ID("corvaleData"), frame().key())
                .setParam(ID("backgroundColor"), Value(frame().backing));
        });
    }
    void clean() {
        cleaner.render([](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), pictures().keyed)
                .setInput(ID("unkeyed"), pictures().fg)
                .setParam(ID("strength"), Value(100.0f));
        });
    }
    void wrap(bool spill) {
        (spill ? spillWrap : edgeWrap).render([spill](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), pictures().keyed)
                .setParam(ID("wrapSource"), Value(std::uint32_t(1)))
                .setParam(ID("wrapColor"), Value(Pixel{0.92f, 0.92f, 0.92f, 1}))
                .setParam(ID("softness"), Value(5.0f))
                .setParam(ID("width"), Value(5.0f));
            if (spill) ec.setInput(ID("matte"), pictures().map);
        });
    }
    void correct() {
        engine.render([](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), pictures().keyed).setParam(ID("master.hue"), Value(20.0f));
        });
    }
    void all() {
        keyer();
        clean();
        wrap(false);
        wrap(true);
        correct();
    }
};

Children& children() {
    static Children c;
    return c;
}

// Argument 0: all five in turn (the reference); 1 to 5: each alone (the keyer, the edge cleaner,
// the edge wrap, the spill wrap, the colour correction).
void BM_Children(benchmark::State& state) {
    Children& c = children();
    auto const run = [&] {
        switch (state.range(0)) {
        case 1: c.keyer(); break;
        case 2: c.clean(); break;
        case 3: c.wrap(false); break;
        case 4: c.wrap(true); break;
        case 5: c.correct(); break;
        default: c.all(); break;
        }
    };
    run();  // untimed: the allocators then recycle the images
    for (auto _ : state) run();
}

}  // namespace

BENCHMARK(BM_StudioHostRoad)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Children)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const s = "/process_time/real_time";
    std::printf("\nSummary (3840x2160 float RGBA, sampled key, CPU):\n");
    peerbench::printBudget("corvaleStudio (host road) vs its children alone", reporter.time("BM_StudioHostRoad/0", s),
                           reporter.time("BM_Children/0", s), 1.25);
    std::fflush(stdout);
    peerbench::finish();
    return 0;
}
