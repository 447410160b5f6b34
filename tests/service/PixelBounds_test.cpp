// Pictures with one sample far beyond white, or one that is not a number, rendered through the
// service program (`fxservice --jobs -`, one run, under a 4 GB address-space limit) by every effect
// the service lists, on frames of 160 x 90:
//   - a highlight of 65504 (a half float's largest: a CG render's sun), one of 1e30, and one
//     premultiplied sample whose colour exceeds its alpha (1 over 0.001), each effect at its
//     defaults, on the CPU and the highlight on OpenCL too (the 1e30 there for a sample drawn by
//     the seed): every value a finite number and at most the stated multiple of the picture's
//     largest straight value;
//   - every switch and every entry of every menu (the stages and the resamplers they choose) on a
//     picture with one NaN pixel and one of 1e10: the NaN stays within a 5 x 5 footprint of itself
//     and every finite value within the bound; the entries of the long menus (blend modes, fonts,
//     presets) and the OpenCL renders drawn by a printed seed;
//   - the numbers at the ends of their limits on the highlight's picture, drawn by the seed;
//   - the pictures of the reports that led here, on 320 x 180 frames, and a resampler at no shift.
// The seed is FXX_SWEEP_SEED (1 unless given; "random" draws one), printed with the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::pixel_bounds_test {
namespace {

using sweep::Effect;
using sweep::Param;
using sweep::Service;

constexpr int kWidth = 160, kHeight = 90;
constexpr double kSeconds = 120;  // one render's longest wait
constexpr std::uint64_t kAddressSpace = 4000000000;

// Where the samples sit: apart, off the frame's centre (where lights and rays start) and away from
// the edges; the same places in frames of 320 x 180 at twice the coordinates.
constexpr int kBadX = 40, kBadY = 30, kBrightX = 120, kBrightY = 60;

// The bounds, as multiples of the larger of 1 and the picture's largest straight value M:
//   - at an effect's defaults 8 M: a glow lays a blur of its threshold over the picture (the film
//     glow's threshold is at most (1 + 33.6 d) M times its scale, but spread by its blur), the
//     strips multiply a channel by two records of at most 2 each (4 M), a light adds its own;
//   - with a switch, a menu entry or a number moved, 64 M: a setting may raise the gain (exposure
//     at +4 stops is 16, a glow's intensity at 2000 % about 16, Defog's density at 100 % 46);
//   - a blend of two layers by "Multiply" multiplies the picture by itself: 64 M^2;
//   - the composites' black clip at 100 % stretches what lies above 0.9999999 to 1, a gain of
//     1 / (1 - 0.9999999f), 8.4e6 (kBlackClipGain), times 64.
// A bad sample's footprint: the 5 x 5 pixels about it (a resampler or a mosaic cell reads it).
constexpr double kAtDefaults = 8, kMoved = 64;
double const kBlackClipGain = 1.0 / (1.0 - double(0.9999999f));
constexpr int kFootprint = 25;

// The parameters whose own gain at their top is the black clip's.
bool blackClip(std::string const& effect, std::string const& parameter) {
    static std::set<std::pair<std::string, std::string>> const clips{
        {"mathComposite", "blackClip"}, {"nonAdditiveMix", "blackClip"}, {"holdoutComposite", "fgClipBlack"}};
    return clips.count({effect, parameter}) > 0;
}

// How many of the sampled renders each part takes (the rest a run with another seed reaches).
constexpr int kLongMenuEntries = 3;      // per menu of more than kShortMenu entries
constexpr std::size_t kShortMenu = 23;   // every entry of a menu up to this long
constexpr std::size_t kLimitRenders = 600;
constexpr std::size_t kOpenClRoads = 150;
constexpr std::size_t kOpenClHuge = 30;  // effects on OpenCL with the sample of 1e30 (all with 65504)
constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();

unsigned runSeed() {
    static unsigned const seed = sweep::seedOf("pixel bounds:", 1);
    return seed;
}

// RGBA floats row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<float> pixels;
    float* at(int x, int y) { return &pixels[(std::size_t(y) * width + std::size_t(x)) * 4]; }
    void colour(int x, int y, float v) {
        float* p = at(x, y);
        p[0] = p[1] = p[2] = v;
    }
};

// The photo at width x height as float pixels (its 8-bit values / 255, opaque).
Picture photo(int width, int height) {
    cv::Mat const full = cv::imread(sweep::kSourceRoot + "/host/resources/Cadenzo_Proxy_1b.jpg");
    Picture p{width, height, std::vector<float>(std::size_t(width) * height * 4)};
    if (full.empty()) return p;
    cv::Mat small;
    cv::resize(full, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            cv::Vec3b const c = small.at<cv::Vec3b>(y, x);
            float* q = p.at(x, y);
            q[0] = c[2] / 255.0f, q[1] = c[1] / 255.0f, q[2] = c[0] / 255.0f, q[3] = 1.0f;
        }
    return p;
}

// What one render is held to: its largest value and how many of its pixels may hold a value that
// is not a finite number (the bad sample's footprint, or none); `median` (when above 0) also bounds
// the median of its colour values, where a report said the whole picture had gone.
struct Check {
    std::string what;  // the effect and its settings, for the messages
    std::string line;  // the render's options, without its output
    double bound;
    int unfinite = 0;
    double median = 0;
};

// What the renders of one check gave.
struct Outcome {
    bool rendered = false;
    std::string said;
    int unfinite = 0;  // pixels holding a value that is not a finite number
    double largest = 0, median = 0;
};

class PixelBounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir;
        ASSERT_TRUE(sweep::runsIn(folder_->path(), kWidth, kHeight));
        for (int scale : {1, 2}) {
            Picture const clean = photo(kWidth * scale, kHeight * scale);
            std::string const size = scale == 1 ? "" : "-large";
            auto write = [&](std::string const& name, Picture const& p) {
                ASSERT_TRUE(sweep::writeExr(file(name + size + ".exr"), p.width, p.height, p.pixels)) << name;
            };
            write("clean", clean);
            Picture one = clean;
            one.colour(kBrightX * scale, kBrightY * scale, 65504.0f);
            write("highlight", one);
            one.colour(kBrightX * scale, kBrightY * scale, 1e10f);
            write("e10", one);
            one.colour(kBrightX * scale, kBrightY * scale, 1e30f);
            write("e30", one);
            Picture garbage = clean;
            garbage.colour(kBrightX * scale, kBrightY * scale, 1.0f);
            garbage.at(kBrightX * scale, kBrightY * scale)[3] = 0.001f;
            write("garbage", garbage);
            Picture bad = clean;
            bad.colour(kBadX * scale, kBadY * scale, std::numeric_limits<float>::quiet_NaN());
            bad.colour(kBrightX * scale, kBrightY * scale, 1e10f);
            write("bad", bad);
            Picture nan = clean;
            nan.colour(kBadX * scale, kBadY * scale, std::numeric_limits<float>::quiet_NaN());
            write("nan", nan);
        }
        Picture const layer = photo(kWidth, kHeight);
        ASSERT_TRUE(sweep::writeExr(file("layer.exr"), kWidth, kHeight, layer.pixels));
        effects_ = new std::vector<Effect>(describedEffects());
        service_ = new Service(kAddressSpace);
    }
    static void TearDownTestSuite() {
        delete service_;
        delete effects_;
        delete folder_;
        service_ = nullptr;
        effects_ = nullptr;
        folder_ = nullptr;
    }

    static std::string file(std::string const& name) { return folder_->file(name); }

    // Every effect the service lists as rendering, described (several at once: each description
    // is a run of the program of its own unless the sweep's setup left them in its folder).
    static std::vector<Effect> describedEffects() {
        std::vector<std::string> ids;
        for (auto const& [id, mark] : sweep::parseListing(sweep::runOnce({"--list"})))
            if (mark.find("not built") == std::string::npos) ids.push_back(id);
        std::vector<Effect> out(ids.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 6; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < ids.size();) out[i] = sweep::describe(ids[i]);
            });
        for (std::thread& t : workers) t.join();
        return out;
    }

    static bool transition(Effect const& e) {
        return std::any_of(e.params.begin(), e.params.end(), [](Param const& p) { return p.id == "transition.mode"; });
    }

    // The render of effect e on the picture on an engine with the settings: its image parameters
    // bound to the other photo, its audio files to the tones, a transition in the middle of a clip
    // of 25 frames (where it shows both clips and glows), anything else at frame 0.
    static std::string lineOf(Effect const& e, std::string const& picture, std::string const& engine,
                              std::string const& settings = "") {
        std::string l = "--render " + e.id + " -i " + file(picture);
        for (std::string const& image : e.images) l += " --layer " + image + "=" + file("layer.exr");
        for (std::string const& audio : e.audio) l += " --set \"" + audio + "=" + file("tones.wav") + "\"";
        l += transition(e) ? " --clip 0-24 --frame 12" : " --frame 0";
        return l + " --engine " + engine + settings;
    }

    static Outcome render(Check const& c) {
        std::string const out = file("out.exr");
        std::remove(out.c_str());
        Service::Result const r = service_->run(c.line + " -o " + out + " --depth float --compression none -q", kSeconds);
        Outcome o;
        char const* const ends[] = {"done", "failed", "crashed", "hung"};
        o.said = std::string(ends[int(r.end)]) + ": " + r.output;
        if (r.end != Service::End::Done) return o;
        std::optional<std::vector<float>> const p = sweep::readExr(out);
        if (!p || p->empty()) {
            o.said = "no picture";
            return o;
        }
        o.rendered = true;
        std::vector<float> colours;
        colours.reserve(p->size());
        for (std::size_t i = 0; i < p->size(); i += 4) {
            bool finite = true;
            for (int k = 0; k < 4; ++k) {
                float const v = (*p)[i + k];
                if (!std::isfinite(v)) {
                    finite = false;
                    continue;
                }
                o.largest = std::max(o.largest, double(std::fabs(v)));
                if (k < 3) colours.push_back(v);
            }
            o.unfinite += !finite;
        }
        if (!colours.empty()) {
            std::nth_element(colours.begin(), colours.begin() + std::ptrdiff_t(colours.size() / 2), colours.end());
            o.median = colours[colours.size() / 2];
        }
        return o;
    }

    // Every check rendered; each one that fails named with what it gave (the first 40 in full).
    static void expectWithin(std::string const& part, std::vector<Check> const& checks) {
        int failed = 0;
        std::string report;
        for (Check const& c : checks) {
            Outcome const o = render(c);
            std::string why;
            if (!o.rendered) why = o.said;
            else if (o.unfinite > c.unfinite)
                why = std::to_string(o.unfinite) + " pixels not finite (at most " + std::to_string(c.unfinite) + ")";
            else if (o.largest > c.bound)
                why = "a value of " + sweep::number(o.largest) + " (at most " + sweep::number(c.bound) + ")";
            else if (c.median > 0 && !(o.median <= c.median))
                why = "a median of " + sweep::number(o.median) + " (at most " + sweep::number(c.median) + ")";
            if (why.empty()) continue;
            if (++failed <= 40) report += "  " + c.what + ": " + why + "\n    " + c.line + "\n";
        }
        std::printf("pixel bounds: %s: %zu renders, %d beyond their bounds\n", part.c_str(), checks.size(), failed);
        std::fflush(stdout);
        EXPECT_EQ(failed, 0) << part << ":\n" << report;
    }

    // The settings a bad pixel's sweep moves: every switch flipped, every entry of a short menu and
    // kLongMenuEntries of a long one (drawn by `random`), by index; a menu entry the description
    // lists as not rendering is left out. Each with what it is called.
    static std::vector<std::pair<std::string, std::string>> roads(Effect const& e, std::mt19937& random) {
        std::vector<std::pair<std::string, std::string>> out;
        for (Param const& p : e.params) {
            if (p.kind == "boolean") {
                std::string const flipped = p.defaultText == "true" ? "false" : "true";
                out.push_back({p.id + "=" + flipped, " --set \"" + p.id + "=" + flipped + "\""});
            } else if (p.kind == "choice") {
                std::vector<std::size_t> entries;
                for (std::size_t i = 0; i < p.items.size(); ++i)
                    if (p.items[i] != p.defaultText && !e.gaps.count({p.id, p.items[i]})) entries.push_back(i);
                if (p.items.size() > kShortMenu) {
                    std::shuffle(entries.begin(), entries.end(), random);
                    entries.resize(std::min<std::size_t>(entries.size(), kLongMenuEntries));
                }
                for (std::size_t i : entries)
                    out.push_back({p.id + "=" + p.items[i], " --set \"" + p.id + "=" + std::to_string(i) + "\""});
            }
        }
        return out;
    }

    // The bound of a moved setting on a picture whose largest value is m.
    static double movedBound(std::string const& what, double m) {
        bool const multiplies = what.size() >= 9 && what.compare(what.size() - 9, 9, "=Multiply") == 0;
        return kMoved * (multiplies ? m * m : m);
    }

    static test::TempDir* folder_;
    static Service* service_;
    static std::vector<Effect>* effects_;
};

test::TempDir* PixelBounds::folder_ = nullptr;
Service* PixelBounds::service_ = nullptr;
std::vector<Effect>* PixelBounds::effects_ = nullptr;

// A bright sample once blew up whole areas: the film glow's cross talk is a polynomial of the
// colour that reached the fifth degree (one pixel of 65504 gave values up to 1.8e21 in every glow
// built on it), the strips' records multiplied a bright channel by itself twice (2.8e14), a
// power tone curve (High Contrast, the colour correction's gamma) raised it further, and a 1e30
// sample met an infinity where a screen took a blur's rounding below 0 over it (Rack Focus, the
// atmospheric glow), or where the sRGB curve decoded it (F-Stop, the flares' linear blend). A
// premultiplied sample whose colour exceeds its alpha straightens to 1000 here: the strips made
// that 9.9e5.
TEST_F(PixelBounds, aBrightSampleStaysWithinABoundAtTheDefaults) {
    struct Input {
        char const* name;
        double largest;
        std::size_t openCl;  // how many effects render it on OpenCL too (drawn by the seed)
    } const pictures[] = {{"highlight.exr", 65504, kEvery}, {"e30.exr", 1e30, kOpenClHuge}, {"garbage.exr", 1000, 0}};
    std::mt19937 random(runSeed() + 2);
    std::vector<Check> checks;
    for (Input const& p : pictures) {
        std::vector<Effect const*> drawn;
        for (Effect const& e : *effects_) {
            checks.push_back({e.id + " on " + p.name + " (cpu)", lineOf(e, p.name, "cpu"), kAtDefaults * p.largest});
            drawn.push_back(&e);
        }
        std::shuffle(drawn.begin(), drawn.end(), random);
        drawn.resize(std::min(drawn.size(), p.openCl));
        for (Effect const* e : drawn)
            checks.push_back({e->id + " on " + p.name + " (opencl)", lineOf(*e, p.name, "opencl"), kAtDefaults * p.largest});
    }
    expectWithin("defaults", checks);
}

// Settings once opened roads to NaN that the defaults do not take: Depth Map ML without its matte
// tools showed the learning library's estimate of a frame with one NaN sample, NaN nearly
// everywhere; the Transform's Sinc read a pixel's neighbours at no shift. Every switch and menu
// entry on the CPU (the long menus sampled), a sample of them on OpenCL.
TEST_F(PixelBounds, everySwitchAndMenuEntryKeepsABadPixelToItself) {
    std::mt19937 random(runSeed());
    std::vector<Check> cpu, ocl;
    for (Effect const& e : *effects_)
        for (auto const& [what, settings] : roads(e, random))
            for (char const* engine : {"cpu", "opencl"}) {
                Check c{e.id + " " + what + " (" + engine + ")", lineOf(e, "bad.exr", engine, settings),
                        movedBound(what, 1e10), kFootprint};
                (std::strcmp(engine, "cpu") == 0 ? cpu : ocl).push_back(c);
            }
    std::shuffle(ocl.begin(), ocl.end(), random);
    ocl.resize(std::min(ocl.size(), kOpenClRoads));
    expectWithin("switches and menus on the CPU", cpu);
    expectWithin("switches and menus on OpenCL (sampled)", ocl);
}

// A number at either end of its limits may raise an effect's gain, never its power: the colour
// correction's gamma at -100 raised a bright sample to its fourth power (and 1e10 to an infinity,
// then NaN), Develop's gamma at 0.5 squared it, Film Stocks' gammas too.
TEST_F(PixelBounds, aNumberAtItsLimitsKeepsABrightSampleWithinTheBound) {
    std::mt19937 random(runSeed() + 1);
    std::vector<Check> checks;
    for (Effect const& e : *effects_)
        for (Param const& p : e.params) {
            bool const number = p.kind == "number" || p.kind == "integer" || p.kind == "angle" || p.kind == "size";
            if (!number || !p.lo || !p.hi) continue;
            for (double v : {*p.lo, *p.hi}) {
                std::string value = sweep::number(v);
                if (value == p.defaultText) continue;
                if (p.kind == "size") value += "," + value;
                double const gain = blackClip(e.id, p.id) && v == *p.hi ? kBlackClipGain : 1.0;
                checks.push_back({e.id + " " + p.id + "=" + value,
                                  lineOf(e, "highlight.exr", "cpu", " --set \"" + p.id + "=" + value + "\""),
                                  kMoved * gain * 65504});
            }
        }
    std::shuffle(checks.begin(), checks.end(), random);
    checks.resize(std::min(checks.size(), kLimitRenders));
    expectWithin("numbers at their limits (sampled)", checks);
}

// The reports themselves, on frames of 320 x 180, on both engines: the film glow and every effect
// built on it with one pixel of 65504 (up to 1.75e21, 3.3e21 and 2.0e21 before), the atmospheric
// glow with one of 1e10 (a median of 3.8e14 over every colour value), the Film Glow Dissolve's
// with its colour correction's gamma at -100 (NaN), one of 1e30 in Rack Focus, its dissolve and
// the strips (infinities), the strips on premultiplied garbage (9.9e5), and Depth Map ML without
// its matte tools on one NaN pixel (61,152 values NaN on the CPU).
TEST_F(PixelBounds, theReportedPicturesStayPictures) {
    struct Case {
        char const* effect;
        char const* picture;
        double largest;  // the picture's largest straight value
        char const* settings;
        double multiple;
        int unfinite;
        double median;
    } const cases[] = {
        {"filmGlow", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"swishFilmRoll", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"swishGlow", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"atmosphericGlow", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"dissolveFilmGlowTransition", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"dissolveAtmosphericGlow", "highlight-large.exr", 65504, "", kAtDefaults, 0, 0},
        {"atmosphericGlow", "e10-large.exr", 1e10, "", kAtDefaults, 0, 1.0},
        {"dissolveFilmGlowTransition", "e10-large.exr", 1e10, " --set cc.gamma=-100", kMoved, 0, 0},
        {"rackFocus", "e30-large.exr", 1e30, "", kAtDefaults, 0, 0},
        {"dissolveRackFocusTransition", "e30-large.exr", 1e30, "", kAtDefaults, 0, 0},
        {"threeStrip", "e30-large.exr", 1e30, "", kAtDefaults, 0, 0},
        {"twoStrip", "e30-large.exr", 1e30, "", kAtDefaults, 0, 0},
        {"threeStrip", "garbage-large.exr", 1000, "", kAtDefaults, 0, 0},
        {"twoStrip", "garbage-large.exr", 1000, "", kAtDefaults, 0, 0},
        {"mlDepthEstimation", "nan-large.exr", 1, " --set rm.mode=Off", kAtDefaults, kFootprint, 0},
        {"mlDepthEstimation", "nan-large.exr", 1, " --set rm.enable=false", kAtDefaults, kFootprint, 0},
    };
    std::map<std::string, Effect const*> byId;
    for (Effect const& e : *effects_) byId[e.id] = &e;
    std::vector<Check> checks;
    for (Case const& c : cases) {
        ASSERT_TRUE(byId.count(c.effect)) << c.effect;
        for (char const* engine : {"cpu", "opencl"})
            checks.push_back({std::string(c.effect) + " on " + c.picture + c.settings + " (" + engine + ")",
                              lineOf(*byId[c.effect], c.picture, engine, c.settings), c.multiple * std::max(1.0, c.largest),
                              c.unfinite, c.median});
    }
    expectWithin("reported pictures", checks);
}

// A resampler at no shift reads the pixel under each output pixel: alone where its filter
// interpolates (Bilinear, Triangle, Catmull-Rom and the Sinc, which once took its neighbours in by
// weights of 1e-17, 25 NaN pixels on the CPU and 9 on OpenCL), with the 3 x 3 about it where it
// smooths (Quadratic, Cubic, Gaussian, Mitchell), on both engines.
TEST_F(PixelBounds, theTransformAtNoShiftKeepsABadPixelToItsFootprint) {
    std::map<std::string, Effect const*> byId;
    for (Effect const& e : *effects_) byId[e.id] = &e;
    ASSERT_TRUE(byId.count("dve"));
    struct Case {
        char const* filter;
        int footprint;
    } const cases[] = {{"Bilinear", 1}, {"Triangle", 1}, {"Catmull-Rom", 1}, {"Sinc", 1},
                       {"Quadratic", 9}, {"Cubic", 9},  {"Gaussian", 9},    {"Mitchell", 9}};
    std::vector<Check> checks;
    for (Case const& c : cases)
        for (char const* engine : {"cpu", "opencl"})
            checks.push_back({std::string("dve filter=") + c.filter + " (" + engine + ")",
                              lineOf(*byId["dve"], "nan-large.exr", engine, std::string(" --set filter=") + c.filter), 1.0,
                              c.footprint});
    expectWithin("the Transform at no shift", checks);
}

}  // namespace
}  // namespace fxx::pixel_bounds_test
