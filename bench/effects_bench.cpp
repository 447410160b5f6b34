// Every effect the service lists as built, rendered as a user waits for it: a 3840 x 2160 frame
// in memory through the host road (the headless host's render of the whole frame, tiles and format
// conversions included) on the CPU engine, at its defaults, transitions from their middle frame, in
// float and in 8-bit tiles; beside a copy of a frame of the same format in the same run (taken
// before and after the effects, the faster counts), so that the machine's load falls on both.
// Prints each render's milliseconds and its ratio to the copy.
//
//   build-rel/bench/effects_bench [--effects=a,b,...] [--formats=float,8bit] [--no-frei0r] [--min-time=S]
//                                 [--tile=WxH] [--tiles-at-once]
//                                 [--bands=whole|serial|parallel|floats|N] [--set=ID=VALUE]...
//                                 [--no-working] [--markdown=PATH]
//
// Fresh work: every timed render is of a frame the effect has not rendered, of a clip whose frames
// differ (bench/WorkingInputs.h: the test card moving, each frame stamped with its number and the
// clip's serial, the layers the card mirrored and moving the other way), the frame after the last
// one rendered: nothing an effect keeps of a frame, by its number or by its pixels, serves the
// next. Each effect whose defaults do little at those frames (identity, or work skipped) or that
// needs a picture of its own is also timed at its working row (effects_bench_working.inc: the amount
// on, a real map, keyers on a green screen, a noisy picture for the denoiser, the bad frame for the
// frame fixer, an interpolating speed for the retimer, a face, a plate, an alpha edge, a keyed
// state), the row below it; the counts take that row. tests/service/WorkingRows_test.cpp renders
// each working row through the service at the frame timed first and fails when it does no work
// there. Where a user meets a result the effect keeps of a frame (the same frame rendered again,
// as a viewer redraws it), that is a row of its own ("kept"), which the counts leave out.
// --no-working times the defaults alone. --markdown also writes the table as a page (the bench's
// README is that page: run `taskset -c 0-6 effects_bench --markdown=bench/README.md`); the page's
// sections of other headings than the ones it writes are kept as they are.
//
// --set gives every effect of the run that has the parameter ID that value (as `fxservice --set`
// reads it) instead of its default: an effect at the settings a parent runs it at, to measure the
// parent's children alone.
// --min-time sets the least time each effect's timing runs (0.3 s), longer for a profiler.
// --tile renders each frame in tiles of that size (one after another, or with --tiles-at-once
// every tile on a thread of its own, as a host that splits a frame among its workers) instead of
// one tile: what a tile costs an effect that makes more than its tile.
// --bands sets how the CPU route renders 8-bit tiles of pixel-local effects (host/TileImage.h):
// whole, band after band, bands at once (the default), bands at once always widened to floats
// before the effect and narrowed after it (no effect reading the 8-bit rows itself), or bands at
// once of N rows.
//
// With frei0r's header found at configuration (Debian's frei0r-plugins and frei0r-plugins-dev),
// the run also times frei0r plugins on a 4K 8-bit frame through frei0r's C API (dlopen, one
// instance, f0r_update or f0r_update2 on one thread, as its hosts call it) beside our effect of the
// same kind in 8-bit, and prints the pairs: frei0r's time over ours. Our side of the pointwise
// pairs is timed once more by a run of this program pinned to one processor (--one-core=PATH, which
// the run starts itself): frei0r's one thread over that is the "per core" column.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/WorkingInputs.h"
#include "core/ParamDef.h"
#include "framework/OperatorManager.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/TileImage.h"
#include "host/fxservice/Actions.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/TestCard.h"
#include "outside/headless/HeadlessHost.h"

#ifdef FXX_FREI0R
#include <dlfcn.h>
#include <frei0r.h>
#endif

namespace {

using benchinputs::Input;
using benchinputs::Working;
using benchinputs::workingOf;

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
std::vector<std::string> g_settings;  // --set, as `fxservice --set` takes them
benchinputs::Files g_files;           // the music and the ST map a setting may name

// Effects a user meets keeping a result of a frame: rendering the same frame again (a viewer's
// redraw, a second look at the frame under the playhead) is timed as a row of its own, at the
// working row where there is one. What each keeps: the dissolve its frame's chain; the learning
// effects the library's motion of a pair, its detections of a frame, the flow between two frames,
// the depth of a frame.
char const* const kKept[] = {
    "dissolveMosaic",    "mlMotionBlur",   "mlRetimer",         "mlFrameFixer",
    "witnessProtection", "licensePlateML", "mlDepthEstimation",
};
bool keeps(std::string const& id) {
    return std::find_if(std::begin(kKept), std::end(kKept), [&](char const* k) { return id == k; }) != std::end(kKept);
}

// The effect's working row, where it has one of its own (not its defaults on the moving clip).
Working const* workingRow(std::string const& id) {
    Working const* w = workingOf(id);
    return w && !w->defaultsWork ? w : nullptr;
}

// The words a row's input is named by in the table.
char const* wordsOf(Input kind) {
    switch (kind) {
    case Input::Card: return "";
    case Input::GreenScreen: return " on a green screen";
    case Input::Noisy: return " on a noisy picture";
    case Input::Face: return " on a face";
    case Input::Plate: return " on a licence plate";
    case Input::AlphaEdge: return " on an alpha edge";
    }
    return "";
}

// The pictures of a clip's kind in a format (bench/WorkingInputs.h), made on first use and kept
// while the run uses them: the few kinds last used (a 4K float picture is 133 MB).
struct Pool {
    Input kind;
    bool layer;
    OSType format;
    std::vector<IOSurfaceRef> slots;
};
std::vector<IOSurfaceRef> const* slotsOf(Input kind, bool layer, OSType format, std::string* error) {
    static std::list<Pool> pools;
    constexpr std::size_t kPools = 6;
    if (layer) kind = Input::Card;
    for (auto it = pools.begin(); it != pools.end(); ++it)
        if (it->kind == kind && it->layer == layer && it->format == format) {
            pools.splice(pools.begin(), pools, it);
            return &pools.front().slots;
        }
    Pool made{kind, layer, format, {}};
    for (int s = 0; s < benchinputs::kSlots; ++s) {
        std::optional<benchinputs::Picture> const p = benchinputs::slotPicture(kind, layer, s, kWidth, kHeight);
        if (!p) {
            *error = "no picture of a face: " + benchinputs::kFacePhoto + " (python3-skimage) is missing";
            return nullptr;
        }
        made.slots.push_back(benchinputs::surfaceOf(*p, format));
    }
    pools.push_front(std::move(made));
    if (pools.size() > kPools) pools.pop_back();
    return &pools.front().slots;
}

// A clip over the slots: frame n is slot n mod kSlots, stamped with the clip's serial and n as it
// is fetched. Frame 0 is left as its slot stands: the learning effects fingerprint a clip by its
// first frame's corner, fetched beside the frame rendered, which may share its slot.
fxx::headless::Clip clipOver(std::vector<IOSurfaceRef> const& slots, std::uint32_t serial) {
    return fxx::headless::Clip::surfaces(
        [slots, serial](std::int64_t n) {
            IOSurfaceRef const& s = slots[std::size_t(n % benchinputs::kSlots)];
            if (n > 0) benchinputs::stamp(s, serial, n);
            return s;
        },
        std::int64_t(1) << 30);
}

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

// How a row renders: its own settings and presses (as the command line gives them), its input,
// and whether each render is of a new frame or, for the row of a kept result, of the same frame.
struct Row {
    std::string settings, presses;
    Input input = Input::Card;
    bool kept = false;
};

void renderEffect(benchmark::State& state, std::string const& id, Format const& f, bool transition, Row const& row) {
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(*g_host, id, &error);
    if (!session) {
        state.SkipWithError(error.c_str());
        return;
    }
    fxservice::renderOnTheCpu();
    fxx::headless::EffectInstance& instance = *session->instance;
    // Every run a clip of its own: frames of another run are other pictures.
    static std::uint32_t serial = 0;
    ++serial;
    std::vector<IOSurfaceRef> const* clip = slotsOf(row.input, false, f.type, &error);
    std::vector<IOSurfaceRef> const* layers = clip ? slotsOf(row.input, true, f.type, &error) : nullptr;
    if (!clip || !layers) {
        state.SkipWithError(error.c_str());
        return;
    }
    instance.setClip(clipOver(*clip, serial));
    FxxPlug4::Driver const& driver = *session->driver;
    for (fxx::ID const& p : driver.paramOrder) {
        FxxPlug4::Driver::Param const* param = driver.findParam(p);
        if (param && param->hostId >= FxxPlug4::Driver::kEffectBase &&
            param->hostId < FxxPlug4::Driver::kMaskAndTrackBase && param->def.type == fxx::ParamDef::kType_Input &&
            benchinputs::bindsLayer(id, param->id.str()))
            instance.bindImageParameter(std::uint32_t(param->hostId), clipOver(*layers, serial));
    }
    instance.parameters().setConstant(6, std::int32_t(3));  // the CPU
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(25, 1);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    std::int64_t const duration = transition ? benchinputs::kTransitionFrames : std::int64_t(1) << 30;
    timeline.effectDuration = CMTimeMake(duration, 25);
    std::int64_t const first = transition ? duration / 2 : benchinputs::kFirstFrame;

    // The settings and presses as the command line gives them, at the first frame timed.
    fxservice::ActionScene scene{*g_host, *session, nullptr, first, duration, {}, false, 0, {}};
    fxservice::ActionOptions actions;
    for (std::string const& s : g_settings)
        if (driver.findParam(fxx::ID(s.substr(0, s.find('=')).c_str()))) actions.actions.push_back({"--set", s});
    for (std::string const& s : benchinputs::parts(benchinputs::expanded(row.settings, first, g_files)))
        actions.actions.push_back({"--set", s});
    for (std::string const& p : benchinputs::parts(row.presses)) actions.actions.push_back({"--press", p});
    if (!fxservice::runActions(scene, actions, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Settings that follow the frame (the frame fixer's bad frame), set again for each frame.
    bool const follows = row.settings.find("{frame}") != std::string::npos;
    std::vector<std::string> const framed = follows ? benchinputs::parts(row.settings) : std::vector<std::string>{};
    auto at = [&](std::int64_t frame) {
        for (std::string const& s : framed)
            if (s.find("{frame}") != std::string::npos &&
                !fxservice::setParameter(*session, benchinputs::expanded(s, frame, g_files), &error))
                return false;
        return true;
    };

    fxx::headless::RenderRequest request;
    request.format = f.type;
    request.keepSurface = true;
    request.tileWidth = g_tileWidth;
    request.tileHeight = g_tileHeight;
    request.tilesAtOnce = g_tilesAtOnce;
    // One render before the clock runs, of the frame before the first timed (of that frame itself
    // for a kept result): the first builds what every later one reuses (the service's context,
    // tables, memory).
    std::int64_t const warm = row.kept ? first : first - 1;
    request.time = timeline.frameTime(warm);
    fxx::headless::RenderResult firstRender = at(warm) ? instance.render(request) : fxx::headless::RenderResult{};
    if (!firstRender.ok) {
        state.SkipWithError(("render failed: " + (error.empty() ? firstRender.failure : error)).c_str());
        return;
    }
    request.reuse = firstRender.surface;
    std::int64_t k = 0;
    for (auto _ : state) {
        std::int64_t const frame = row.kept ? first : first + k++ % benchinputs::kRunFrames;
        request.time = timeline.frameTime(frame);
        if (!row.kept && !at(frame)) {
            state.SkipWithError(error.c_str());
            break;
        }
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
// A frei0r plugin beside our effect of the same kind: ours at the pair's settings (a composite's
// mode, the colour corrector's one control, the Detail's fine band alone), else at its working
// setting, else its defaults. sharpness at its defaults sharpens the finest detail (an unsharp
// mask of its smallest matrix): the Detail with its fine band lifted and the coarser bands as they
// are is that job; its working setting lifts the medium band too.
// pixeliz0r, a grid of blocks each filled with its mean colour, is our Mosaic effect (the Mosaic
// Dissolve is a transition that smears and scrambles two clips, no pixelate); bluescreen0r keys a
// colour by its distance, as the Linear Color Key does, on the green-screen picture both sides.
struct Pair {
    char const* plugin;  // in /usr/lib/frei0r-1
    char const* ours;
    char const* what;
    char const* settings = nullptr;
    bool pointwise = true;  // each output pixel from its own input pixel(s): the per-core rule applies
};
// The composite's modes by their menu index (None 0, Normal 1, Lighten 2, Darken 3, Multiply 4,
// Screen 5, Difference 6, Add 13, Subtract 14, Overlay 15, SoftLight 16, HardLight 17).
Pair const kPairs[] = {
    {"vignette", "vyxVignette", "vignette", nullptr, false},
    {"IIRblur", "multiBlur", "blur", nullptr, false},
    {"softglow", "vyxGlow", "glow", nullptr, false},
    {"glow", "vyxGlow", "glow (frei0r glow)", nullptr, false},
    {"defish0r", "lensDistortion", "lens distortion", nullptr, false},
    {"bw0r", "blackAndWhite", "black and white"},
    {"saturat0r", "blackAndWhite", "saturation (our black and white)"},
    {"blend", "dissolveTransition", "dissolve"},
    {"multiply", "alphaComposite", "multiply (our composite)", "mode=4"},
    {"screen", "alphaComposite", "screen (our composite)", "mode=5"},
    {"overlay", "alphaComposite", "overlay (our composite)", "mode=15"},
    {"difference", "alphaComposite", "difference (our composite)", "mode=6"},
    {"lighten", "alphaComposite", "lighten (our composite)", "mode=2"},
    {"darken", "alphaComposite", "darken (our composite)", "mode=3"},
    {"addition", "alphaComposite", "addition (our composite)", "mode=13"},
    {"subtract", "alphaComposite", "subtract (our composite)", "mode=14"},
    {"softlight", "alphaComposite", "soft light (our composite)", "mode=16"},
    {"hardlight", "alphaComposite", "hard light (our composite)", "mode=17"},
    {"hue", "alphaComposite", "hue (our composite)", "mode=18"},
    {"saturation", "alphaComposite", "saturation (our composite)", "mode=19"},
    {"color_only", "alphaComposite", "colour (our composite)", "mode=20"},
    {"value", "alphaComposite", "value (our composite's lightness)", "mode=21"},
    {"gamma", "colorCorrect", "gamma (our colour corrector)", "gamma=1.6"},
    {"brightness", "colorCorrect", "brightness (our colour corrector)", "brightness=20"},
    {"contrast0r", "colorCorrect", "contrast (our colour corrector)", "contrast=20"},
    {"spillsupress", "spillRemover", "spill removal"},
    {"bluescreen0r", "linearColorKey", "colour key"},
    {"pixeliz0r", "mosaic", "pixelate (our mosaic)", nullptr, false},
    {"sharpness", "vyxDetail", "sharpen (our detail's fine band)", "fine=2", false},
};

// The benchmark of our side of a pair.
std::string oursOf(Pair const& pair) {
    if (pair.settings) return std::string(pair.ours) + "@" + pair.plugin + "/8bit";
    if (workingRow(pair.ours)) return std::string(pair.ours) + "@working/8bit";
    return std::string(pair.ours) + "/8bit";
}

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
    if (std::strcmp(plugin, "bluescreen0r") == 0 || std::strcmp(plugin, "spillsupress") == 0) {
        // The picture our keyers get, as 8-bit BGRA bytes (frei0r's RGBA8888 on this machine's
        // byte order reads them as R, G, B, A where we store B, G, R, A: both keep the green).
        IOSurfaceRef const keyed = benchinputs::surfaceOf(
            *benchinputs::slotPicture(Input::GreenScreen, false, 0, kWidth, kHeight), kCVPixelFormatType_32BGRA);
        fxservice::FrameRows const rows(keyed, false);
        std::vector<std::uint8_t> rgba(std::size_t(kWidth) * 4);
        for (int y = 0; y < kHeight; ++y) {
            rows.straight8(y, 4, rgba.data());
            std::memcpy(a.data() + std::size_t(y) * kWidth, rgba.data(), rgba.size());
        }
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

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace

// The command line's own options; the rest go to Google Benchmark.
struct Options {
    std::set<std::string> only, formats;
    bool peers = true;
    double minTime = 0.3;
    std::string markdown;  // --markdown=PATH: the table also as a page
    std::string oneCore;   // --one-core=PATH: time our side of the pointwise pairs on one processor
    std::vector<std::string> passOn;  // the options a one-core run is given too
    bool working = true;
    std::string command;
    std::vector<char*> args;
};

// False (after its one line) when an option cannot be read.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i) o.command += (i ? " " : "") + std::string(i ? argv[i] : "effects_bench");
    for (int i = 0; i < argc; ++i) {
        for (char const* shared : {"--effects=", "--set=", "--bands=", "--min-time="})
            if (std::strncmp(argv[i], shared, std::strlen(shared)) == 0) o.passOn.push_back(argv[i]);
        if (std::strncmp(argv[i], "--effects=", 10) == 0) {
            for (auto const& e : benchinputs::parts(argv[i] + 10, ',')) o.only.insert(e);
        } else if (std::strncmp(argv[i], "--one-core=", 11) == 0) {
            o.oneCore = argv[i] + 11;
        } else if (std::strncmp(argv[i], "--set=", 6) == 0) {
            if (!std::strchr(argv[i] + 6, '=')) {
                std::fprintf(stderr, "effects_bench: --set takes ID=VALUE, as fxservice --set does\n");
                return false;
            }
            g_settings.push_back(argv[i] + 6);
        } else if (std::strncmp(argv[i], "--markdown=", 11) == 0) {
            o.markdown = argv[i] + 11;
        } else if (std::strcmp(argv[i], "--no-working") == 0) {
            o.working = false;
        } else if (std::strcmp(argv[i], "--no-frei0r") == 0) {
            o.peers = false;
        } else if (std::strncmp(argv[i], "--min-time=", 11) == 0) {
            o.minTime = std::max(0.01, std::atof(argv[i] + 11));
        } else if (std::strncmp(argv[i], "--tile=", 7) == 0) {
            if (std::sscanf(argv[i] + 7, "%dx%d", &g_tileWidth, &g_tileHeight) != 2 || g_tileWidth <= 0 || g_tileHeight <= 0) {
                std::fprintf(stderr, "effects_bench: --tile takes WIDTHxHEIGHT\n");
                return false;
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
        } else if (std::strncmp(argv[i], "--formats=", 10) == 0) {
            for (auto const& e : benchinputs::parts(argv[i] + 10, ',')) o.formats.insert(e);
        } else {
            o.args.push_back(argv[i]);
        }
    }
    return true;
}

struct Listed {
    std::string id, name;
    bool transition;
};

// The built effects the service lists (those of --effects= only).
std::vector<Listed> listedEffects(fxx::headless::Host& host, FilterSet const& set, Options const& o) {
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    std::vector<Listed> effects;
    for (std::int32_t i = 0; i < set.count; ++i) {
        FilterSet::Filter const& f = set.filters[i];
        if (registry.lookupId(f.id).empty() || registry.isStandIn(f.id)) continue;
        std::string const id = f.id.str();
        if (!o.only.empty() && !o.only.count(id)) continue;
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, id, &error);
        bool const transition = session && fxx::hasCap(session->driver->flags, fxx::Cap::Transition);
        effects.push_back({id, f.displayName.str(), transition});
    }
    return effects;
}

void addRender(std::string const& name, Listed const& e, Format const* f, Row const& row, double minTime) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [e, f, row](benchmark::State& s) { renderEffect(s, e.id, *f, e.transition, row); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->MinTime(minTime);
}

// The row of an effect's working setting.
Row workingRowOf(Working const& w) { return Row{w.settings, w.presses, w.input}; }

// Every timed line: the frame copies before and after, each effect at its defaults, its working
// setting and its kept result, our side of each frei0r pair at the pair's settings, and frei0r's
// plug-ins.
void registerRuns(std::vector<Listed> const& effects, std::vector<Format const*> const& used, Options const& o) {
    auto copy = [](Format const* f) {
        benchmark::RegisterBenchmark((std::string("copy/") + f->name).c_str(),
                                     [f](benchmark::State& s) { frameCopy(s, *f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    };
    for (Format const* f : used) copy(f);
    auto add = [&](std::string const& name, Listed const& e, Format const* f, Row const& row) {
        addRender(name, e, f, row, o.minTime);
    };
    for (Listed const& e : effects)
        for (Format const* f : used) {
            add(e.id + "/" + f->name, e, f, {});
            Working const* w = o.working ? workingRow(e.id) : nullptr;
            if (w) add(e.id + "@working/" + f->name, e, f, workingRowOf(*w));
            if (keeps(e.id)) {
                Row kept = w ? workingRowOf(*w) : Row{};
                kept.kept = true;
                add(e.id + "@kept/" + f->name, e, f, kept);
            }
        }
#ifdef FXX_FREI0R
    // Our side of each pair at the pair's own settings, 8-bit.
    Format const* bytes = &kFormats[1];
    std::set<std::string> pairsOurs;
    for (Pair const& pair : kPairs)
        if (o.peers && pair.settings && (o.only.empty() || o.only.count(pair.ours)))
            for (Listed const& e : effects)
                if (e.id == pair.ours && pairsOurs.insert(oursOf(pair)).second)
                    add(oursOf(pair), e, bytes, Row{pair.settings, ""});
#endif
    for (Format const* f : used) copy(f);
#ifdef FXX_FREI0R
    std::set<std::string> plugins;
    for (Pair const& pair : kPairs)
        if (o.peers && plugins.insert(pair.plugin).second && (o.only.empty() || o.only.count(pair.ours)))
            benchmark::RegisterBenchmark((std::string("frei0r/") + pair.plugin).c_str(),
                                         [plugin = pair.plugin](benchmark::State& s) { frei0rRun(s, plugin); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.3);
#endif
}

#ifdef FXX_FREI0R
// A one-core run (--one-core): only our side of each pointwise pair, each at the settings its pair
// times it at, on the one processor the run was pinned to.
void registerOneCore(std::vector<Listed> const& effects, Options const& o) {
    std::set<std::string> names;
    for (Pair const& pair : kPairs) {
        if (!pair.pointwise || (!o.only.empty() && !o.only.count(pair.ours))) continue;
        for (Listed const& e : effects) {
            if (e.id != pair.ours || !names.insert(oursOf(pair)).second) continue;
            Working const* w = workingRow(e.id);
            Row const row = pair.settings ? Row{pair.settings, ""} : w ? workingRowOf(*w) : Row{};
            addRender(oursOf(pair), e, &kFormats[1], row, o.minTime);
        }
    }
}

// Our side of the pointwise pairs this run timed, timed again by a run of this program pinned to
// one processor (the first this run may use): what "on one core" means, without the other threads' pull on memory
// that a run on every thread puts on each. Empty, after its one line, when that run fails.
std::map<std::string, double> oneCoreTimes(Reporter& reporter, Options const& o, std::string const& folder) {
    // Only the pairs this run timed on both sides (a run filtered to other effects starts none).
    std::set<std::string> ours;
    for (Pair const& pair : kPairs)
        if (pair.pointwise && reporter.times.count(std::string("frei0r/") + pair.plugin) &&
            reporter.times.count(oursOf(pair)))
            ours.insert(pair.ours);
    if (ours.empty()) return {};
    std::string only = "--effects=";
    for (std::string const& id : ours) only += (only.back() == '=' ? "" : ",") + id;
    std::string const path = folder + "/one-core.txt";
    std::vector<std::string> args = {"/proc/self/exe", "--one-core=" + path, only};
    for (std::string const& a : o.passOn)
        if (a.rfind("--effects=", 0) != 0) args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    std::map<std::string, double> times;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "effects_bench: the one-core run failed; the per-core column uses processor time\n");
        return times;
    }
    std::ifstream in(path);
    std::string name;
    double ms = 0;
    while (in >> name >> ms) times[name] = ms;
    return times;
}

// The child's side: pinned to its first processor before any worker starts, it times the pairs and
// writes "name milliseconds" lines.
int runOneCore(std::vector<Listed> const& effects, Options const& o, std::vector<char*> args) {
    registerOneCore(effects, o);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::ofstream out(o.oneCore);
    for (auto const& [name, ms] : reporter.times) out << name << ' ' << ms << '\n';
    return out ? 0 : 1;
}
#endif

// The table as text and as a page, with its counts and the effects beyond 5 and 20 copies.
struct Table {
    std::string text, page, summary, beyond20, beyond5;
};

template <class... V>
std::string formatted(char const* format, V... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// How a working row is named: its settings, its input where it has one of its own, its presses.
std::string workingWords(Working const& w) {
    std::string words = *w.settings ? formatted("working: `%s`%s", w.settings, wordsOf(w.input))
                                    : formatted("working: the defaults%s", wordsOf(w.input));
    if (*w.presses) words += formatted(", pressed `%s`", w.presses);
    return words;
}

// Each effect's milliseconds and its ratio to the frame copy of its format, at its defaults,
// where it has one at its working setting (the row below, "working") and, where a user meets one,
// at its kept result ("kept": the same frame rendered again, at the working setting where there is
// one). "cpu ms" is the processor time of every thread of the process: on a machine others keep
// busy it shows what the render costs where the wall time shows what it waited for.
Table effectsTable(Reporter& reporter, std::vector<Listed> const& effects, std::vector<Format const*> const& used,
                   bool working) {
    Table t;
    t.text += formatted("\n%-36s", "effect");
    t.page += "| effect | setting |";
    for (Format const* f : used) {
        t.text += formatted(" %10s ms %8s %8s", f->name, "x copy", "cpu ms");
        t.page += formatted(" %s ms | x copy | cpu ms |", f->name);
    }
    t.page += "\n|---|---|";
    for (std::size_t i = 0; i < used.size(); ++i) t.page += "---:|---:|---:|";
    t.text += formatted("\n%-36s", "frame copy");
    t.page += "\n| frame copy | |";
    std::map<std::string, double> copyMs;
    for (Format const* f : used) {
        auto it = reporter.times.find(std::string("copy/") + f->name);
        copyMs[f->name] = it == reporter.times.end() ? 0 : it->second;
        t.text += formatted(" %13.2f %8s %8s", copyMs[f->name], "1.0", "");
        t.page += formatted(" %.2f | 1.0 | |", copyMs[f->name]);
    }
    t.text += "\n";
    t.page += "\n";
    int within5 = 0, beyond20 = 0, beyond40 = 0, rendered = 0;
    std::vector<std::pair<double, std::string>> slow;  // beyond 5 copies, slowest first
    for (Listed const& e : effects) {
        Working const* const w = working ? workingRow(e.id) : nullptr;
        struct Line {
            std::string key, text, page;
            bool counted;
        };
        std::vector<Line> lines{{e.id, e.id, formatted("| %s | defaults |", e.id.c_str()), !w}};
        if (w) lines.push_back({e.id + "@working", "  working", "| | " + workingWords(*w) + " |", true});
        if (keeps(e.id)) {
            std::string const page = formatted("| | kept: the same frame rendered again%s |", w ? ", working" : "");
            lines.push_back({e.id + "@kept", "  kept (the same frame again)", page, false});
        }
        for (Line const& line : lines) {
            t.text += formatted("%-36s", line.text.c_str());
            t.page += line.page;
            for (Format const* f : used) {
                auto it = reporter.times.find(line.key + "/" + f->name);
                if (it == reporter.times.end()) {
                    t.text += formatted(" %13s %8s %8s", "failed", "-", "-");
                    t.page += " failed | - | - |";
                    continue;
                }
                double const ratio = copyMs[f->name] > 0 ? it->second / copyMs[f->name] : 0;
                t.text += formatted(" %13.2f %8.1f %8.0f", it->second, ratio, reporter.cpu[it->first]);
                t.page += formatted(" %.2f | %.1f | %.0f |", it->second, ratio, reporter.cpu[it->first]);
                // The counts take each effect at its working setting where it has one.
                if (f == used.front() && line.counted) {
                    ++rendered;
                    within5 += ratio <= 5;
                    beyond20 += ratio > 20;
                    beyond40 += ratio > 40;
                    if (ratio > 5) slow.push_back({ratio, e.id});
                }
            }
            t.text += "\n";
            t.page += "\n";
        }
    }
    std::sort(slow.begin(), slow.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto const& [ratio, id] : slow)
        (ratio > 20 ? t.beyond20 : t.beyond5) += formatted(" %s (%.1f)", id.c_str(), ratio);
    t.summary = formatted("%s, each effect at its working setting where it has one, every render a new frame: %d of %d "
                          "effects within 5x a frame copy, %d beyond 20x, %d beyond 40x",
                          used.front()->name, within5, rendered, beyond20, beyond40);
    t.text += "\n" + t.summary + "\n";
    if (!t.beyond20.empty()) t.text += "beyond 20x:" + t.beyond20 + "\n";
    if (!t.beyond5.empty()) t.text += "beyond 5x, within 20x:" + t.beyond5 + "\n";
    return t;
}

#ifdef FXX_FREI0R
// frei0r's plug-ins beside our side of each pair, appended to the table. "per core" takes frei0r's
// one thread against our render on one processor for the pointwise pairs (oneCore), else against
// our processor time over every thread.
void pairsTable(Reporter& reporter, std::map<std::string, double> const& oneCore, Table& t) {
    bool anyPair = false;
    std::string pairs, pairsPage;
    for (Pair const& pair : kPairs) {
        auto peer = reporter.times.find(std::string("frei0r/") + pair.plugin);
        auto ours = reporter.times.find(oursOf(pair));
        if (peer == reporter.times.end() || ours == reporter.times.end()) continue;
        anyPair = true;
        double const ratio = peer->second / ours->second;
        double const ourCpu = reporter.cpu[ours->first];
        auto one = pair.pointwise ? oneCore.find(ours->first) : oneCore.end();
        double const perCoreMs = one != oneCore.end() ? one->second : ourCpu;
        double const perCore = perCoreMs > 0 ? peer->second / perCoreMs : 0;
        std::string const oneText = one != oneCore.end() ? formatted("%.2f", one->second) : std::string("-");
        pairs += formatted(
            "  %-34s frei0r %-12s %8.2f ms  ours %-28s %8.2f ms (cpu %7.1f, one core %s)  frei0r/ours %5.2fx%s  "
            "per core %5.2fx%s\n",
            pair.what, pair.plugin, peer->second, ours->first.c_str(), ours->second, ourCpu, oneText.c_str(), ratio,
            ratio >= 1.5 ? "" : " (< 1.5x)", perCore, pair.pointwise && perCore < 1 ? " (< 1x)" : "");
        pairsPage += formatted("| %s | %s | %.2f | `%s` | %.2f | %.1f | %s | %.2f | %.2f |\n", pair.what, pair.plugin,
                               peer->second, ours->first.c_str(), ours->second, ourCpu, oneText.c_str(), ratio, perCore);
    }
    if (!anyPair) return;
    t.text += "\nfrei0r beside us, 4K 8-bit (frei0r on one thread as its hosts run it; ours through the host road; "
              "per core: frei0r's time over ours on one processor, pointwise jobs, else over our processor time)\n";
    t.text += pairs;
    t.page += "\n## frei0r beside us\n\n4K 8-bit. frei0r on one thread as its hosts run it, ours through the host "
              "road on every thread the run has and, for the pointwise jobs, again in a run of the bench pinned to "
              "one processor (\"one core ms\"). \"per core\" is frei0r's time over ours on one processor where "
              "that was timed, else over our processor time (every thread's). Our side of sharpness is the "
              "Detail with its fine band alone lifted (`fine=2`, the coarse and medium bands as they are): "
              "frei0r's sharpness at its defaults is an unsharp mask of the finest detail, which is that band's "
              "job, where the Detail's working setting (`fine=2;medium=1`, the effects table's row) lifts the "
              "medium band too.\n\n| job | frei0r | frei0r ms | ours | "
              "ours ms | ours cpu ms | one core ms | frei0r/ours | per core |\n"
              "|---|---|---:|---|---:|---:|---:|---:|---:|\n" +
              pairsPage;
}
#endif

// The headings of the sections this program writes on the page.
char const* const kOwnSections[] = {"## frei0r beside us"};

// The sections of the page written by hand from other runs (a movie render, the learning tables,
// memory figures): every section of a second-level heading but the ones this program writes, in
// their order, as they are, so that writing the table again keeps them.
std::string keptSections(std::string const& path) {
    std::ifstream in(path);
    std::string kept, line;
    bool keeping = false, fenced = false;
    while (std::getline(in, line)) {
        if (!fenced && line.rfind("## ", 0) == 0)
            keeping = std::none_of(std::begin(kOwnSections), std::end(kOwnSections),
                                   [&](char const* own) { return line == own; });
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (keeping) kept += "\n" + line;
    }
    return kept.empty() ? kept : kept + "\n";
}

// The page bench/README.md is: how the run was made, its counts and the table, then the sections
// written by hand.
bool writePage(std::string const& path, Table const& t, Options const& o, std::time_t started,
               std::string const& loadBefore) {
    std::string const kept = keptSections(path);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&started));
    cpu_set_t cpus;
    int const threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::ofstream out(path);
    out << "# Effects bench\n\n"
           "Written by `bench/effects_bench --markdown=bench/README.md`; do not edit the table by hand, run it "
           "again. The sections after the frei0r table are written by hand from other runs; the program keeps "
           "them as they are.\n\n"
           "Every effect the service lists, 3840 x 2160 through the host road on the CPU engine, at its "
           "defaults and at its working setting (where the defaults do little or need a picture of their own: "
           "the amount on, a real ST map, keyers on a green screen, a noisy picture for the denoiser, the bad "
           "frame for the frame fixer, an interpolating speed for the retimer, a face, a licence plate, an alpha "
           "edge, a keyed state), beside a frame copy of the same format in the same run. Every timed render is "
           "of a new frame of a moving clip whose frames all differ (transitions from their middle frame), so "
           "that nothing an effect keeps of one frame serves the next; where a user meets a kept result (the same "
           "frame rendered again), that is a row of its own, \"kept\", which the counts leave out. "
           "tests/service/WorkingRows_test.cpp checks through the service that each working row changes the "
           "picture at the frame timed. In a setting, {frame} is the frame rendered, {audio} a file of music and "
           "{map} a file of an ST map (a lens's barrel distortion). \"x copy\" is the render's wall time over the "
           "copy's; \"cpu ms\" the processor time of every thread per render.\n\n"
        << "- run: " << when << ", `" << o.command << "`\n"
        << "- threads: " << threads << " of " << sysconf(_SC_NPROCESSORS_ONLN) << " processors\n"
        << "- load average (1, 5, 15 min) before: " << loadBefore << ", after: " << loadAverage()
        << " (the machine is shared: its load falls on the copy as on the effects, and more on an effect's "
           "threads than on the copy's one: across runs, compare the processor time)\n\n"
        << t.summary << ".\n\n";
    if (!t.beyond20.empty()) out << "Beyond 20x:" << t.beyond20 << ".\n\n";
    if (!t.beyond5.empty()) out << "Beyond 5x, within 20x:" << t.beyond5 << ".\n\n";
    out << t.page << kept;
    return bool(out);
}

int main(int argc, char** argv) {
    Options o;
    std::string const loadBefore = loadAverage();
    std::time_t const started = std::time(nullptr);
    if (!parseOptions(argc, argv, o)) return 1;
    if (!o.oneCore.empty()) {
        // Before anything asks how many processors the workers may use.
        cpu_set_t cpus;
        if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &cpus)) {
                    CPU_ZERO(&cpus);
                    CPU_SET(c, &cpus);
                    sched_setaffinity(0, sizeof cpus, &cpus);
                    break;
                }
    }
#ifndef FXX_FREI0R
    (void)o.peers;
#endif
    // Private user folders for the service's preferences and log.
    char folderName[] = "/tmp/fxx-effects-bench-XXXXXX";
    bool const made = mkdtemp(folderName) != nullptr;
    std::string const folder = made ? folderName : "/tmp";
    // Gone at the end of the run, whichever way it ends in main: a run writes a 4K ST map and the
    // music into it (34 MB), and runs by the hundred filled the disk.
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } const removed{made ? folder : std::string()};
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
    std::vector<Listed> const effects = listedEffects(host, *set, o);
    // The files working settings name: music, and the ST map where the run times it.
    g_files = {benchaudio::wavFile((folder + "/music.wav").c_str()), folder + "/map.exr"};
    if (!std::ifstream(g_files.audio)) {
        std::fprintf(stderr, "effects_bench: could not write %s\n", g_files.audio.c_str());
        return 1;
    }
    if (std::any_of(effects.begin(), effects.end(), [](Listed const& e) { return e.id == "stMap"; })) {
        fxservice::OutputFormat exr;
        exr.kind = fxservice::FileKind::kExr;
        exr.exrFloat = true;
        std::string why;
        IOSurfaceRef const map =
            benchinputs::surfaceOf(benchinputs::stMap(kWidth, kHeight), kCVPixelFormatType_128RGBAFloat);
        if (!fxservice::writeFrame(map, g_files.map, exr, &why)) {
            std::fprintf(stderr, "effects_bench: %s\n", why.c_str());
            return 1;
        }
    }
    std::vector<Format const*> used;
    for (Format const& f : kFormats)
        if (o.formats.empty() || o.formats.count(f.name)) used.push_back(&f);
#ifdef FXX_FREI0R
    if (!o.oneCore.empty()) return runOneCore(effects, o, o.args);
#endif
    registerRuns(effects, used, o);

    int count = int(o.args.size());
    benchmark::Initialize(&count, o.args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Table t = effectsTable(reporter, effects, used, o.working);
#ifdef FXX_FREI0R
    std::map<std::string, double> const oneCore = o.peers ? oneCoreTimes(reporter, o, folder) : std::map<std::string, double>{};
    pairsTable(reporter, oneCore, t);
#endif
    std::fputs(t.text.c_str(), stdout);
    if (!o.markdown.empty() && !writePage(o.markdown, t, o, started, loadBefore)) {
        std::fprintf(stderr, "effects_bench: could not write %s\n", o.markdown.c_str());
        return 1;
    }
    return 0;
}
