// Every effect the service lists as built, rendered where the one-parameter sweep
// (tests/service/EveryEffect_test.cpp) never goes, through the service program (`fxservice --jobs
// -`, every render under a 4 GB address-space limit, except in sanitizer builds whose allocators
// reserve more than that), on 160 x 90 pictures:
//   - random combinations of the effect's own parameters inside their limits;
//   - each combination on a way of rendering drawn in turn: float or 8-bit, the CPU or OpenCL, in
//     tiles of 7 x 5, three frames at once, a frame a million frames in, an input with one NaN
//     and one 1e10 pixel, or a frame one pixel wide and 300 tall;
//   - on a rotating part of the effects, the groups the host adds (`_pc`, `_br`, `_cm`,
//     `_paramTrack`) moved inside their limits;
//   - every path, text and data parameter given an empty value, a long one, a missing file, a
//     folder, a named pipe and a file of garbage.
// A render inside the limits must render, with finite output (on the hostile input a NaN or a huge
// pixel may spoil its neighbourhood, not the frame: at most 1% of the values non-finite); a value
// it refuses must be refused with one line; nothing crashes or hangs. A failing combination is
// minimised to the fewest --set assignments that still fail the same way before it is reported.
//
// Everything is drawn from one seed, printed (1 unless FXX_SWEEP_SEED=N or =random says
// otherwise); FXX_SWEEP_SEED=N repeats a run. The sweep is
// sampled to fit its share of CI on two cores; FXX_SWEEP_COMBINATIONS=N draws N combinations of
// every effect on each depth and engine, and one on each other way, instead (a long run by hand).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <OpenEXR/ImfOutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/Described.h"
#include "tests/support/TempDir.h"

namespace fxx::EveryEffectCombined_test {

namespace {

using namespace sweep;

constexpr int kWidth = 160, kHeight = 90;
constexpr int kShards = 3;
constexpr double kSecondsPerRender = 60;
// A frame far into a clip: what an effect integrates over time must not cost it more here.
constexpr long kFarFrame = 1000000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr unsigned kDefaultSeed = 1;

unsigned runSeed() {
    static unsigned const seed = sweep::seedOf("sweep", kDefaultSeed);
    return seed;
}

// How many combinations each effect gets on every way of rendering (0: the sampled CI run).
int combinationsEach() {
    char const* given = std::getenv("FXX_SWEEP_COMBINATIONS");
    return given && *given ? std::max(0, std::atoi(given)) : 0;
}

// The ways of rendering a combination.
enum class Way { Float, Bits8, OpenCL, OpenCL8, Tiles, Frames, Far, Hostile, Narrow };
std::vector<Way> const kWays = {Way::Float, Way::Bits8, Way::OpenCL, Way::OpenCL8, Way::Tiles,
                                Way::Frames, Way::Far,  Way::Hostile, Way::Narrow};

char const* wayName(Way w) {
    switch (w) {
    case Way::Float: return "float, CPU";
    case Way::Bits8: return "8-bit, CPU";
    case Way::OpenCL: return "float, OpenCL";
    case Way::OpenCL8: return "8-bit, OpenCL";
    case Way::Tiles: return "tiles of 7x5";
    case Way::Frames: return "frames 0-2";
    case Way::Far: return "a far frame";
    case Way::Hostile: return "one NaN and one 1e10 pixel";
    case Way::Narrow: return "a frame of 1 x 300";
    }
    return "";
}

// The input picture with one NaN pixel and one of 1e10 (R, G and B), as float EXR.
bool writeHostile(std::string const& folder) {
    cv::Mat const photo = cv::imread(folder + "/photo0.png");
    if (photo.empty()) return false;
    std::vector<float> pixels(std::size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            cv::Vec3b const bgr = photo.at<cv::Vec3b>(y, x);
            float* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = std::pow(bgr[2 - c] / 255.0f, 2.2f);
            p[3] = 1;
        }
    for (int c = 0; c < 3; ++c) {
        pixels[(std::size_t(30) * kWidth + 40) * 4 + c] = std::nanf("");
        pixels[(std::size_t(60) * kWidth + 120) * 4 + c] = 1e10f;
    }
    try {
        Imf::Header header(kWidth, kHeight);
        char const* names[] = {"R", "G", "B", "A"};
        for (char const* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file((folder + "/hostile.exr").c_str(), header);
        Imf::FrameBuffer fb;
        for (int c = 0; c < 4; ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c), 4 * sizeof(float),
                                           4 * sizeof(float) * kWidth));
        file.setFrameBuffer(fb);
        file.writePixels(kHeight);
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

// A value inside the parameter's limits, drawn; nothing for a row the combinations leave alone.
std::optional<std::string> drawnValue(Param const& p, Effect const& e, std::mt19937& random) {
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // Ends and middles are where faults live: a quarter of the draws take an end.
    auto inside = [&](double lo, double hi) {
        int const pick = std::uniform_int_distribution<int>(0, 7)(random);
        return pick == 0 ? lo : pick == 1 ? hi : uniform(lo, hi);
    };
    if (p.kind == "number" || p.kind == "angle" || p.kind == "integer") {
        if (!p.lo || !p.hi) return std::nullopt;
        double v = inside(*p.lo, *p.hi);
        if (p.kind == "integer") v = std::clamp(std::round(v), *p.lo, *p.hi);
        return number(v);
    }
    if (p.kind == "size") {
        if (!p.lo || !p.hi) return std::nullopt;
        return number(inside(*p.lo, *p.hi)) + "," + number(inside(*p.lo, *p.hi));
    }
    if (p.kind == "point") return number(uniform(-0.5, 0.5)) + "," + number(uniform(-0.5, 0.5));
    if (p.kind == "colour") return number(inside(0, 1)) + "," + number(inside(0, 1)) + "," + number(inside(0, 1));
    if (p.kind == "boolean") return std::string(std::uniform_int_distribution<int>(0, 1)(random) ? "true" : "false");
    if (p.kind == "choice" && !p.items.empty()) {
        std::vector<std::size_t> rendering;
        for (std::size_t i = 0; i < p.items.size(); ++i)
            if (!e.gaps.count({p.id, p.items[i]})) rendering.push_back(i);
        if (rendering.empty()) return std::nullopt;
        return std::to_string(rendering[std::uniform_int_distribution<std::size_t>(0, rendering.size() - 1)(random)]);
    }
    return std::nullopt;
}

struct Outcome {
    enum Kind { Good, Crashed, Hung, Refused, RefusedBadly, NotFinite, NoOutput } kind;
    std::string detail;
    bool bad() const { return kind != Good && kind != Refused; }
};

char const* kindText(Outcome::Kind k) {
    switch (k) {
    case Outcome::Good: return "renders";
    case Outcome::Crashed: return "crashes";
    case Outcome::Hung: return "hangs";
    case Outcome::Refused: return "is refused";
    case Outcome::RefusedBadly: return "is refused in other than one line";
    case Outcome::NotFinite: return "gives NaN or infinity";
    case Outcome::NoOutput: return "writes no readable output";
    }
    return "";
}

class EveryEffectCombined : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        ASSERT_TRUE(writeInputs(folder_->path(), kWidth, kHeight));
        ASSERT_TRUE(writeHostile(folder_->path()));
        std::string const f = folder_->path();
        std::filesystem::create_directories(f + "/aFolder");
        ASSERT_EQ(mkfifo((f + "/aPipe").c_str(), 0600), 0);
        std::mt19937 garbage(7);
        std::string bytes(4096, '\0');
        for (char& c : bytes) c = char(garbage());
        ASSERT_TRUE(writeText(f + "/garbage.png", bytes));
        listing_ = new std::vector<std::pair<std::string, std::string>>(parseListing(runOnce({"--list"})));
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete listing_;
    }

    // The effects listed as built, and those partial only for menu values the status table lists.
    static std::vector<Effect> swept() {
        std::vector<Effect> out;
        for (auto const& [id, mark] : *listing_) {
            if (!mark.empty() && mark != "(partial)") continue;
            Effect e = describe(id);
            if (mark.empty() || (!e.unfinished && !e.gaps.empty())) out.push_back(std::move(e));
        }
        return out;
    }

    // The line of one render of the effect on a way, with the assignments.
    std::string line(Effect const& e, Way way, std::vector<std::string> const& sets, std::string const& output) const {
        bool const opencl = way == Way::OpenCL || way == Way::OpenCL8;
        std::string const depth = way == Way::Bits8 || way == Way::OpenCL8 ? "8" : "float";
        std::string const clip = way == Way::Hostile ? "hostile.exr" : "photo0.png";
        int const frame = way == Way::Far ? int(kFarFrame) : 1;
        std::string l = renderLine(e, folder_->path(), clip, "photo1.png", output, opencl ? "opencl" : "cpu", depth, frame);
        if (way == Way::Frames) {
            std::size_t const at = l.find(" --frame 1 ");
            l.replace(at, 11, " --frames 0-2 ");
        }
        if (way == Way::Tiles) l += " --tile 7x5";
        if (way == Way::Narrow) l += " --size 1x300";
        for (std::string const& s : sets) l += " --set \"" + s + "\"";
        return l;
    }

    // What one render of the line did. A line that runs out of memory or crashes is rendered again
    // by a fresh service: one long run of many renders holds more address space than one render
    // (caches, pools, a runtime's reservations), and only what one render asks for is its own.
    Outcome judge(Effect const& e, Way way, std::vector<std::string> const& sets, bool mayRefuse) {
        std::string const output = folder_->path() + "/" + e.id + "-" + std::to_string(n_++) + ".exr";
        Service::Result r = service_.run(line(e, way, sets, output), kSecondsPerRender);
        auto outOfSpace = [](Service::Result const& x) {
            return x.end == Service::End::Crashed || (x.end == Service::End::Failed && (x.output.find("bad_alloc") != std::string::npos ||
                                                                                    x.output.find("pthread_create") != std::string::npos));
        };
        if (outOfSpace(r)) {
            ++freshRuns_;
            service_.restart();
            r = service_.run(line(e, way, sets, output), kSecondsPerRender);
        }
        if (r.end == Service::End::Crashed) return {Outcome::Crashed, r.output};
        if (r.end == Service::End::Hung) return {Outcome::Hung, r.output};
        if (r.end == Service::End::Failed) {
            if (!mayRefuse) return {Outcome::Refused, r.output};
            return {reasonLines(r.output).size() == 1 ? Outcome::Refused : Outcome::RefusedBadly, r.output};
        }
        std::vector<std::string> files;
        if (way == Way::Frames) {
            std::string const stem = output.substr(0, output.size() - 4);
            for (int f = 0; f < 3; ++f) {
                char name[16];
                std::snprintf(name, sizeof name, ".%04d.exr", f);
                files.push_back(stem + name);
            }
        } else {
            files.push_back(output);
        }
        Outcome o{Outcome::Good, ""};
        for (std::string const& file : files) {
            std::optional<std::vector<float>> const pixels = readExr(file);
            std::remove(file.c_str());
            if (!pixels) {
                o = {Outcome::NoOutput, file + "\n" + r.output};
                continue;
            }
            std::size_t bad = 0;
            for (float v : *pixels) bad += !std::isfinite(v);
            std::size_t const allowed = way == Way::Hostile ? pixels->size() / 100 : 0;
            if (bad > allowed && o.kind == Outcome::Good)
                o = {Outcome::NotFinite, std::to_string(bad) + " of " + std::to_string(pixels->size()) + " values"};
        }
        return o;
    }

    // Renders the assignments; on a fault, takes away every assignment the fault does not need and
    // reports the rest. `mayRefuse`: the values may be refused (with one line).
    void check(Effect const& e, Way way, std::vector<std::string> sets, bool mayRefuse) {
        Outcome const first = judge(e, way, sets, mayRefuse);
        bool const fault = first.bad() || (!mayRefuse && first.kind == Outcome::Refused);
        if (!fault) return;
        for (std::size_t i = 0; i < sets.size();) {
            std::vector<std::string> fewer = sets;
            fewer.erase(fewer.begin() + std::ptrdiff_t(i));
            if (judge(e, way, fewer, mayRefuse).kind == first.kind) sets = std::move(fewer);
            else ++i;
        }
        // The pictures' folder shown as IN (the suite's own, made by writeInputs and writeHostile).
        std::string shown = line(e, way, sets, "out.exr");
        for (std::size_t at; (at = shown.find(folder_->path())) != std::string::npos;)
            shown.replace(at, folder_->path().size(), "IN");
        ADD_FAILURE() << e.id << " (" << wayName(way) << ") " << kindText(first.kind) << " (seed " << runSeed()
                      << "): fxservice " << shown << "\n" << first.detail;
    }

    static test::TempDir* folder_;
    static std::vector<std::pair<std::string, std::string>>* listing_;
    Service service_{kSanitized ? 0 : std::uint64_t(4) << 30};
    int n_ = 0;
    int freshRuns_ = 0;  // lines rendered again by a fresh service
};

test::TempDir* EveryEffectCombined::folder_ = nullptr;
std::vector<std::pair<std::string, std::string>>* EveryEffectCombined::listing_ = nullptr;

// The rows of the groups the host adds, by group.
std::vector<Param> sharedRows(std::string const& id) {
    std::vector<Param> out;
    for (Param const& p : test::readDescribed(describeText(id)).rows) {
        if (p.hostId > 0 && p.hostId >= 101 && p.hostId <= 2000) continue;
        if (p.group == "_pc" || p.group == "_br" || p.group == "_cm" || p.group == "_paramTrack") out.push_back(p);
    }
    return out;
}

// Up to `count` assignments of the rows, drawn inside their limits.
std::vector<std::string> drawn(std::vector<Param> rows, Effect const& e, std::mt19937& random, std::size_t count) {
    std::shuffle(rows.begin(), rows.end(), random);
    std::vector<std::string> sets;
    for (Param const& p : rows) {
        if (sets.size() == count) break;
        if (p.hidden()) continue;
        if (std::optional<std::string> v = drawnValue(p, e, random)) sets.push_back(p.id + "=" + *v);
    }
    return sets;
}

class EveryEffectCombinedShard : public EveryEffectCombined, public ::testing::WithParamInterface<int> {};

TEST_P(EveryEffectCombinedShard, CombinationsWaysSharedGroupsAndHostileFilesRender) {
    std::vector<Effect> const effects = swept();
    ASSERT_GT(effects.size(), 50u);
    unsigned const seed = runSeed();
    int const each = combinationsEach();
    std::string const f = folder_->path();
    std::vector<std::string> const hostileFiles = {"",
                                                   std::string(5000, 'x'),
                                                   f + "/missing/nothing.png",
                                                   f + "/aFolder",
                                                   f + "/aPipe",
                                                   f + "/garbage.png"};
    for (std::size_t i = 0; i < effects.size(); ++i) {
        if (int(i % kShards) != GetParam()) continue;
        Effect const& e = effects[i];
        SCOPED_TRACE(e.id);
        // Each effect's draws depend on the seed and its name only: a failure replays alone.
        std::mt19937 random(seed ^ unsigned(std::hash<std::string>{}(e.id)));
        std::vector<Param> own;
        for (Param const& p : e.params)
            if (p.kind != "path" && p.kind != "text" && p.kind != "data") own.push_back(p);
        auto combination = [&] {
            return drawn(own, e, random, std::uniform_int_distribution<std::size_t>(2, 6)(random));
        };
        if (each > 0) {
            // N on each depth and engine, one on each other way.
            for (Way w : kWays) {
                bool const plain = w == Way::Float || w == Way::Bits8 || w == Way::OpenCL || w == Way::OpenCL8;
                for (int k = 0; k < (plain ? each : 1); ++k) check(e, w, combination(), false);
            }
        } else {
            // One combination on a way drawn in turn from the seed, a second on the float CPU.
            check(e, kWays[(seed + i) % kWays.size()], combination(), false);
            check(e, Way::Float, combination(), false);
        }
        // The host's groups on one effect in six, turning with the seed.
        if ((seed + i) % 6 == 0 || each > 0) {
            std::vector<Param> const shared = sharedRows(e.id);
            if (!shared.empty()) check(e, Way::Float, drawn(shared, e, random, 4), false);
        }
        // Path, text and data parameters: each hostile value once, on one of them in turn.
        for (Param const& p : e.params) {
            if (p.kind != "path" && p.kind != "text" && p.kind != "data") continue;
            std::vector<std::string> values = hostileFiles;
            if (p.kind != "path") values.push_back("{\"garbage\": [1, 2,");
            std::shuffle(values.begin(), values.end(), random);
            if (each == 0) values.resize(2);
            for (std::string const& v : values) check(e, Way::Float, {p.id + "=" + v}, true);
        }
    }
    std::printf("%d lines rendered again by a fresh service\n", freshRuns_);
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryEffectCombinedShard, ::testing::Range(0, kShards));

// Found by the sweep: the depth estimation's heat map read a NaN depth (from a NaN pixel) as an
// index into its colour table and crashed.
TEST_F(EveryEffectCombined, TheDepthHeatMapOfAHostileInputRenders) {
    Effect const e = describe("mlDepthEstimation");
    ASSERT_FALSE(e.params.empty());
    check(e, Way::Hostile, {"outputMode=1"}, false);
}

// Found by the sweep: a Mosaic tile is the mean of its pixels, so one NaN pixel turned its whole
// tile NaN (1,508 pixels with the largest tiles, and a smoothed picture's tiles too). A bad sample
// now sums as 0: the NaN pixel may stay NaN where the tile is laid over it, no other pixel.
TEST_F(EveryEffectCombined, AMosaicTileOfABadPixelStaysFinite) {
    Effect const e = describe("mosaic");
    ASSERT_FALSE(e.params.empty());
    std::vector<std::string> const settings = {"",
                                               " --set size=200 --set sizeXY=300,300",
                                               " --set colorSmoothness=500 --set size=120",
                                               " --set scramble=100 --set size=200 --set applyMode=Screen",
                                               " --set applyMix=50 --set sizeXY=1,300"};
    for (char const* engine : {"cpu", "opencl"})
        for (std::string const& sets : settings) {
            std::string const output = folder_->path() + "/mosaic-bad.exr";
            std::string const l =
                renderLine(e, folder_->path(), "hostile.exr", "photo1.png", output, engine, "float", 0) + sets;
            Service::Result const r = service_.run(l, kSecondsPerRender);
            ASSERT_EQ(r.end, Service::End::Done) << l << "\n" << r.output;
            std::optional<std::vector<float>> const pixels = readExr(output);
            ASSERT_TRUE(pixels) << l;
            std::size_t bad = 0;
            for (std::size_t i = 0; i < pixels->size(); i += 4)
                bad += !std::all_of(pixels->begin() + std::ptrdiff_t(i), pixels->begin() + std::ptrdiff_t(i + 4),
                                    [](float v) { return std::isfinite(v); });
            EXPECT_LE(bad, 1u) << engine << sets << ": pixels not finite";
        }
}

// Found by the sweep: Super LED enlarges a frame narrower than 960 pixels to that width and its
// height in proportion, so a frame far taller than wide asked for gigabytes (1 x 300 for a working
// frame of 960 x 288000, 4 x 300 over 5 GB) and the system ended the service. The working frame
// now keeps within a UHD frame's pixels; these render under the service's address-space limit.
TEST_F(EveryEffectCombined, SuperLEDRendersAFrameFarTallerThanWide) {
    Effect const e = describe("superLED");
    ASSERT_FALSE(e.params.empty());
    for (char const* size : {"1x300", "4x300", "16x3000"}) {
        std::string const output = folder_->path() + "/superLED-narrow.exr";
        std::string const l = renderLine(e, folder_->path(), "photo0.png", "photo1.png", output, "cpu", "float", 1) +
                              " --size " + size;
        Service::Result const r = service_.run(l, kSecondsPerRender);
        ASSERT_EQ(r.end, Service::End::Done) << l << "\n" << r.output;
        std::optional<std::vector<float>> const pixels = readExr(output);
        ASSERT_TRUE(pixels) << l;
        EXPECT_TRUE(std::all_of(pixels->begin(), pixels->end(), [](float v) { return std::isfinite(v); })) << size;
    }
}

// The effects whose pictures move with the time they have run (drift, flicker, travel, a schedule
// of cuts) render a frame far into a clip about as fast as an early one: what they integrate over
// time takes its closed form, whatever the frame. Frame 10^7 is 4.6 days at 25 frames a second;
// before, orbs took 17 s there, and the Flutter Cut's schedule, summed in single precision past
// 2^24 frames, never ended. Video Glitch's search for the event of a frame went back to frame 0
// when no event starts (a threshold above the intensity: frame 1e6 past 60 s).
TEST_F(EveryEffectCombined, AFarFrameCostsWhatAnEarlyOneDoes) {
    struct Timed {
        std::string id, sets;
        long far;
    };
    std::vector<Timed> timed = {{"videoGlitch", " --set triggerMode=1 --set triggerThreshold=100 --set glitchIntensity=10", 20000000},
                                {"videoGlitch", "", 20000000},
                                {"dissolveVideoGlitchTransition", "", 20000000}};
    for (char const* id : {"orbsPlus",         "dissolveOrbs",        "atmosphericGlow",
                                            "dissolveAtmosphericGlow", "smokeFogWrapper", "dissolveSmokeAndFog",
                                            "smokeWipe",        "lightLeaks",          "dissolveLightLeaksTransition",
                                            "scanlineTexture",  "grungeTexture",       "ripple",
                                            "polarWarp",        "superLED",            "mlRetimer",
                                            "flutterCut"})
        timed.push_back({id, "", 20000000});
    for (auto const& [id, sets, far] : timed) {
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        ASSERT_FALSE(e.id.empty());
        double seconds[2] = {0, 0};
        int k = 0;
        for (long frame : {1L, far}) {
            std::string const output = folder_->path() + "/" + id + "-far.exr";
            std::string l = renderLine(e, folder_->path(), "photo0.png", "photo1.png", output, "cpu", "float", 1);
            l.replace(l.find(" --frame 1 "), 11, " --frame " + std::to_string(frame) + " ");
            l += sets;
            auto const start = std::chrono::steady_clock::now();
            Service::Result const r = service_.run(l, kSecondsPerRender);
            seconds[k++] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ASSERT_EQ(r.end, Service::End::Done) << "frame " << frame << ": " << r.output;
            std::optional<std::vector<float>> const pixels = readExr(output);
            ASSERT_TRUE(pixels) << "frame " << frame;
            EXPECT_TRUE(std::all_of(pixels->begin(), pixels->end(), [](float v) { return std::isfinite(v); }))
                << "frame " << frame;
        }
        // Generous: a loaded machine slows both; a cost that grows with the frame is seconds.
        EXPECT_LT(seconds[1], 2.0 + 4 * seconds[0]) << "frame 1: " << seconds[0] << " s";
    }
}

}  // namespace

}  // namespace fxx::EveryEffectCombined_test
