// Every effect the service lists as built, rendered as a user feels it: a 3840 x 2160 frame in
// memory through the host road (the headless host's render of the whole frame, tiles and format
// conversions included) on the CPU engine, at its defaults, transitions at their middle frame, in
// float and in 8-bit tiles; beside a copy of a frame of the same format in the same run (taken
// before and after the effects, the faster counts), so that the machine's load falls on both.
// Prints each render's milliseconds and its ratio to the copy.
//
//   build-rel/bench/effects_bench [--effects=a,b,...] [--formats=float,8bit] [--no-frei0r] [--min-time=S]
//                                 [--tile=WxH] [--tiles-at-once] [--new-frames]
//                                 [--bands=whole|serial|parallel|floats|N] [--set=ID=VALUE[,VALUE]]...
//
// --set gives every effect of the run that has the parameter ID that value instead of its default (a
// number, or two for a point: an effect at the settings a parent runs it at, to measure the
// parent's children alone).
// --min-time sets the least time each effect's timing runs (0.3 s), longer for a profiler.
// --tile renders each frame in tiles of that size (one after another, or with --tiles-at-once
// every tile on a thread of its own, as a host that splits a frame among its workers) instead of
// one tile: what a tile costs an effect that makes more than its tile.
// --new-frames has a transition render its middle frame and the one after it in turns, so that
// no render is of the frame rendered just before (as a transition plays): what an effect keeps
// of a frame for that frame's other tiles then never serves a whole render.
// --bands sets how the CPU route renders 8-bit tiles of pixel-local effects (host/TileImage.h):
// whole, band after band, bands at once (the default), bands at once always widened to floats
// before the effect and narrowed after it (no effect reading the 8-bit rows itself), or bands at
// once of N rows.
//
// The test card is bound to the clip and to every image parameter (a transition's incoming clip, a
// matte): the work is what a render of two different clips does.
//
// With frei0r's header found at configuration (Debian's frei0r-plugins and frei0r-plugins-dev),
// the run also times frei0r plugins on a 4K 8-bit frame through frei0r's C API (dlopen, one
// instance, f0r_update or f0r_update2 on one thread, as its hosts call it) beside our effect of the
// same kind in 8-bit, and prints the pairs: frei0r's time over ours.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "framework/OperatorManager.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/TileImage.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/TestCard.h"
#include "outside/headless/HeadlessHost.h"

#ifdef FXX_FREI0R
#include <dlfcn.h>
#include <frei0r.h>
#endif

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Format {
    char const* name;
    OSType type;
    std::size_t bytesPerPixel;
};
Format const kFormats[] = {{"float", kCVPixelFormatType_128RGBAFloat, 16}, {"8bit", kCVPixelFormatType_32BGRA, 4}};

fxx::headless::Host* g_host = nullptr;
int g_tileWidth = 0, g_tileHeight = 0;
bool g_tilesAtOnce = false;
bool g_newFrames = false;
std::vector<std::pair<std::string, std::vector<double>>> g_settings;  // --set

// A frame copy of the format: what a render of an effect that changes nothing cannot beat.
void frameCopy(benchmark::State& state, Format const& f) {
    std::size_t const bytes = std::size_t(kWidth) * kHeight * f.bytesPerPixel;
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void renderEffect(benchmark::State& state, std::string const& id, Format const& f, bool transition) {
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(*g_host, id, &error);
    if (!session) {
        state.SkipWithError(error.c_str());
        return;
    }
    fxservice::renderOnTheCpu();
    fxx::headless::EffectInstance& instance = *session->instance;
    IOSurfaceRef const card = fxservice::testCard(f.type, kWidth, kHeight);
    auto still = fxx::headless::Clip::surfaces([card](std::int64_t) { return card; }, 1 << 20);
    instance.setClip(still);
    FxxPlug4::Driver const& driver = *session->driver;
    for (fxx::ID const& p : driver.paramOrder) {
        FxxPlug4::Driver::Param const* param = driver.findParam(p);
        if (param && param->hostId >= FxxPlug4::Driver::kEffectBase &&
            param->hostId < FxxPlug4::Driver::kMaskAndTrackBase && param->def.type == fxx::ParamDef::kType_Input)
            instance.bindImageParameter(std::uint32_t(param->hostId), still);
    }
    instance.parameters().setConstant(6, std::int32_t(3));  // the CPU
    for (auto const& [name, values] : g_settings) {
        FxxPlug4::Driver::Param const* param = driver.findParam(fxx::ID(name.c_str()));
        if (!param) continue;
        auto const at = std::uint32_t(param->hostId);
        fxx::headless::ParameterValue const current = instance.parameters().valueAt(at, kCMTimeZero);
        double const v = values.front(), w = values.size() > 1 ? values[1] : v;
        if (std::holds_alternative<double>(current)) instance.parameters().setConstant(at, v);
        else if (std::holds_alternative<std::int32_t>(current)) instance.parameters().setConstant(at, std::int32_t(v));
        else if (std::holds_alternative<bool>(current)) instance.parameters().setConstant(at, v != 0);
        else if (std::holds_alternative<FxPoint2D>(current)) instance.parameters().setConstant(at, FxPoint2D{v, w});
    }
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(25, 1);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    timeline.effectDuration = CMTimeMake(25, 25);
    fxx::headless::RenderRequest request;
    request.format = f.type;
    request.keepSurface = true;
    request.tileWidth = g_tileWidth;
    request.tileHeight = g_tileHeight;
    request.tilesAtOnce = g_tilesAtOnce;
    request.time = transition ? timeline.frameTime(12) : timeline.frameTime(0);
    CMTime const times[2] = {request.time, transition && g_newFrames ? timeline.frameTime(13) : request.time};
    // One render before the clock runs: the first builds what every later one reuses (the
    // service's context, tables, memory).
    fxx::headless::RenderResult first = instance.render(request);
    if (!first.ok) {
        state.SkipWithError(("render failed: " + first.failure).c_str());
        return;
    }
    request.reuse = first.surface;
    int turn = 0;
    for (auto _ : state) {
        request.time = times[++turn & 1];
        fxx::headless::RenderResult result = instance.render(request);
        if (!result.ok) {
            state.SkipWithError(("render failed: " + result.failure).c_str());
            break;
        }
        request.reuse = result.surface;  // as the pipeline's output memory comes back
        benchmark::ClobberMemory();
    }
}

// Keeps each run's wall time per iteration in milliseconds.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                if (auto at = name.find("/min_time"); at != std::string::npos) name.erase(at);
                if (auto at = name.find("/real_time"); at != std::string::npos) name.erase(at);
                auto [it, fresh] = times.emplace(name, r.GetAdjustedRealTime());
                if (!fresh) it->second = std::min(it->second, r.GetAdjustedRealTime());
                cpu[name] = r.GetAdjustedCPUTime();
            } else if (r.error_occurred) {
                errors[r.benchmark_name()] = r.error_message;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;  // the process's processor time per render, every thread
    std::map<std::string, std::string> errors;
};

#ifdef FXX_FREI0R
// A frei0r plugin beside our effect of the same kind (at both sides' defaults): pixeliz0r, a grid
// of blocks each filled with its mean colour, is our Mosaic effect (the Mosaic Dissolve is a
// transition that smears and scrambles two clips, no pixelate).
struct Pair {
    char const* plugin;  // in /usr/lib/frei0r-1
    char const* ours;
    char const* what;
};
Pair const kPairs[] = {
    {"vignette", "vyxVignette", "vignette"},
    {"IIRblur", "multiBlur", "blur"},
    {"softglow", "vyxGlow", "glow"},
    {"glow", "vyxGlow", "glow (frei0r glow)"},
    {"defish0r", "lensDistortion", "lens distortion"},
    {"bw0r", "blackAndWhite", "black and white"},
    {"saturat0r", "blackAndWhite", "saturation (our black and white)"},
    {"blend", "dissolveTransition", "dissolve"},
    {"multiply", "alphaComposite", "multiply (our composite)"},
    {"screen", "alphaComposite", "screen (our composite)"},
    {"overlay", "alphaComposite", "overlay (our composite)"},
    {"pixeliz0r", "mosaic", "pixelate (our mosaic)"},
    {"sharpness", "vyxDetail", "sharpen (our detail)"},
};

void frei0rRun(benchmark::State& state, char const* plugin) {
    std::string const path = std::string("/usr/lib/frei0r-1/") + plugin + ".so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "f0r_init"));
    auto info = reinterpret_cast<void (*)(f0r_plugin_info_t*)>(dlsym(lib, "f0r_get_plugin_info"));
    auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(lib, "f0r_construct"));
    auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(lib, "f0r_destruct"));
    auto update = reinterpret_cast<void (*)(f0r_instance_t, double, std::uint32_t const*, std::uint32_t*)>(
        dlsym(lib, "f0r_update"));
    auto update2 = reinterpret_cast<void (*)(f0r_instance_t, double, std::uint32_t const*, std::uint32_t const*,
                                             std::uint32_t const*, std::uint32_t*)>(dlsym(lib, "f0r_update2"));
    if (!init || !info || !construct || !destruct || (!update && !update2)) {
        state.SkipWithError("not a frei0r plugin");
        return;
    }
    init();
    f0r_plugin_info_t about{};
    info(&about);
    f0r_instance_t instance = construct(kWidth, kHeight);
    std::size_t const pixels = std::size_t(kWidth) * kHeight;
    std::vector<std::uint32_t> a(pixels), b(pixels), out(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t const x = std::uint32_t(i % kWidth), y = std::uint32_t(i / kWidth);
        a[i] = 0xFF000000u | ((x * 255 / kWidth) << 16) | ((y * 255 / kHeight) << 8) | ((x ^ y) & 0xFF);
        b[i] = 0xFF000000u | (((x + y) & 0xFF) << 16) | ((x * 7) & 0xFF) << 8 | (y & 0xFF);
    }
    bool const mixer = about.plugin_type == F0R_PLUGIN_TYPE_MIXER2;
    for (auto _ : state) {
        if (mixer && update2)
            update2(instance, 0.5, a.data(), b.data(), nullptr, out.data());
        else if (update)
            update(instance, 0.5, a.data(), out.data());
        else
            update2(instance, 0.5, a.data(), nullptr, nullptr, out.data());
        benchmark::ClobberMemory();
    }
    destruct(instance);
}
#endif

std::vector<std::string> split(std::string const& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> only, formats;
    [[maybe_unused]] bool peers = true;
    double minTime = 0.3;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--effects=", 10) == 0) {
            for (auto const& e : split(argv[i] + 10)) only.insert(e);
        } else if (std::strncmp(argv[i], "--set=", 6) == 0) {
            std::string const setting = argv[i] + 6;
            auto const eq = setting.find('=');
            std::vector<double> values;
            if (eq != std::string::npos)
                for (auto const& v : split(setting.substr(eq + 1))) values.push_back(std::atof(v.c_str()));
            if (eq == std::string::npos || values.empty()) {
                std::fprintf(stderr, "effects_bench: --set takes ID=VALUE[,VALUE]\n");
                return 1;
            }
            g_settings.emplace_back(setting.substr(0, eq), values);
        } else if (std::strcmp(argv[i], "--no-frei0r") == 0) {
            peers = false;
        } else if (std::strncmp(argv[i], "--min-time=", 11) == 0) {
            minTime = std::max(0.01, std::atof(argv[i] + 11));
        } else if (std::strncmp(argv[i], "--tile=", 7) == 0) {
            if (std::sscanf(argv[i] + 7, "%dx%d", &g_tileWidth, &g_tileHeight) != 2 || g_tileWidth <= 0 || g_tileHeight <= 0) {
                std::fprintf(stderr, "effects_bench: --tile takes WIDTHxHEIGHT\n");
                return 1;
            }
        } else if (std::strncmp(argv[i], "--bands=", 8) == 0) {
            std::string const how = argv[i] + 8;
            FxxPlug4::RowBands bands;
            if (how == "whole") bands.rows = -1;
            else if (how == "serial") bands.parallel = false;
            else if (how == "floats") bands.bytes = false;
            else if (how != "parallel") bands.rows = std::atoi(how.c_str());
            FxxPlug4::setRowBands(bands);
        } else if (std::strcmp(argv[i], "--tiles-at-once") == 0) {
            g_tilesAtOnce = true;
        } else if (std::strcmp(argv[i], "--new-frames") == 0) {
            g_newFrames = true;
        } else if (std::strncmp(argv[i], "--formats=", 10) == 0) {
            for (auto const& e : split(argv[i] + 10)) formats.insert(e);
        } else {
            args.push_back(argv[i]);
        }
    }
    // Private user folders for the service's preferences and log.
    char folderName[] = "/tmp/fxx-effects-bench-XXXXXX";
    std::string const folder = mkdtemp(folderName) ? folderName : "/tmp";
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    // As the service program runs: no checksum of every source tile at its read unlock.
    IOSurfaceSetContentChecks(false);
    fxx::headless::Host host;
    g_host = &host;

    FilterSet const* set = FilterSet::instance();
    if (!set) {
        std::fprintf(stderr, "effects_bench: no effect table\n");
        return 1;
    }
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    struct Listed {
        std::string id, name;
        bool transition;
    };
    std::vector<Listed> effects;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        if (registry.lookupId(f.id).empty() || registry.isStandIn(f.id)) continue;
        std::string const id = f.id.str();
        if (!only.empty() && !only.count(id)) continue;
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, id, &error);
        bool const transition = session && fxx::hasCap(session->driver->flags, fxx::Cap::Transition);
        effects.push_back({id, f.displayName.str(), transition});
    }

    std::vector<Format const*> used;
    for (Format const& f : kFormats)
        if (formats.empty() || formats.count(f.name)) used.push_back(&f);
    auto copy = [](Format const* f) {
        benchmark::RegisterBenchmark((std::string("copy/") + f->name).c_str(),
                                     [f](benchmark::State& s) { frameCopy(s, *f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    };
    for (Format const* f : used) copy(f);
    for (Listed const& e : effects)
        for (Format const* f : used)
            benchmark::RegisterBenchmark((e.id + "/" + f->name).c_str(),
                                         [e, f](benchmark::State& s) { renderEffect(s, e.id, *f, e.transition); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime()
                ->MinTime(minTime);
    for (Format const* f : used) copy(f);
#ifdef FXX_FREI0R
    std::set<std::string> plugins;
    for (Pair const& pair : kPairs)
        if (peers && plugins.insert(pair.plugin).second && (only.empty() || only.count(pair.ours)))
            benchmark::RegisterBenchmark((std::string("frei0r/") + pair.plugin).c_str(),
                                         [plugin = pair.plugin](benchmark::State& s) { frei0rRun(s, plugin); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.3);
#endif

    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The table: each effect's milliseconds and its ratio to the frame copy of its format.
    // "cpu ms" is the processor time of every thread of the process: on a machine others keep busy
    // it shows what the render costs where the wall time shows what it waited for.
    std::printf("\n%-36s", "effect");
    for (Format const* f : used) std::printf(" %10s ms %8s %8s", f->name, "x copy", "cpu ms");
    std::printf("\n%-36s", "frame copy");
    std::map<std::string, double> copyMs;
    for (Format const* f : used) {
        auto it = reporter.times.find(std::string("copy/") + f->name);
        copyMs[f->name] = it == reporter.times.end() ? 0 : it->second;
        std::printf(" %13.2f %8s %8s", copyMs[f->name], "1.0", "");
    }
    std::printf("\n");
    int within5 = 0, beyond40 = 0, rendered = 0;
    for (Listed const& e : effects) {
        std::printf("%-36s", e.id.c_str());
        for (Format const* f : used) {
            auto it = reporter.times.find(e.id + "/" + f->name);
            if (it == reporter.times.end()) {
                std::printf(" %13s %8s %8s", "failed", "-", "-");
                continue;
            }
            double const ratio = copyMs[f->name] > 0 ? it->second / copyMs[f->name] : 0;
            std::printf(" %13.2f %8.1f %8.0f", it->second, ratio, reporter.cpu[it->first]);
            if (f == used.front()) {
                ++rendered;
                within5 += ratio <= 5;
                beyond40 += ratio > 40;
            }
        }
        std::printf("\n");
    }
    std::printf("\n%s: %d of %d effects within 5x a frame copy, %d beyond 40x\n", used.front()->name, within5,
                rendered, beyond40);
#ifdef FXX_FREI0R
    std::printf("\nfrei0r beside us, 4K 8-bit (frei0r on one thread as its hosts run it; ours through the host road)\n");
    for (Pair const& pair : kPairs) {
        auto peer = reporter.times.find(std::string("frei0r/") + pair.plugin);
        auto ours = reporter.times.find(std::string(pair.ours) + "/8bit");
        if (peer == reporter.times.end() || ours == reporter.times.end()) continue;
        double const ratio = peer->second / ours->second;
        std::printf("  %-34s frei0r %-10s %8.2f ms  ours %-20s %8.2f ms  frei0r/ours %5.2fx  target >= 1.5x: %s\n",
                    pair.what, pair.plugin, peer->second, pair.ours, ours->second, ratio, ratio >= 1.5 ? "met" : "NOT MET");
    }
#endif
    return 0;
}
