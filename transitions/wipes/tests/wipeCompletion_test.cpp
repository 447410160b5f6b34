// Every wipe runs its whole course and no more: over softness, rotation, roundness, aspect and the
// frame's shape, the first frame is the outgoing clip, the last the incoming one, the incoming
// clip's share of the frame grows with the completion, and at 90 % the frame is not yet covered.
// The clips: the outgoing one a grey ramp from black to white (its luma drives the texture wipe),
// the incoming one magenta, so red less green of a result is how much of the incoming clip shows
// there. The smoke wipe draws the package's sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::wipeCompletion_test {
namespace {

using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<std::string, Value>>;

// A result within this of a clip shows that clip, to float rounding of a frame (the softened edge,
// 2.5 sizes away, lies within about 5e-4 of its sides).
constexpr double kShows = 1e-3;

struct Course {
    std::string what;
    char const* op;
    Settings settings;
    Size frame;
    ResourceManager const* resources = nullptr;
};

ImagePtr outgoing(Size f) {
    Image::Descriptor const d{f, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, Box(0, 0, f.width, f.height)};
    ImagePtr image(new Image(d));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            float const v = float(x + y) / float(f.width + f.height - 2);  // luma from 0 to 1
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    return image;
}

struct Frame {
    double share = 0;     // the incoming clip's mean share of the frame
    double fromOut = 0;   // the largest difference from the outgoing clip
    double fromIn = 0;    // the largest difference from the incoming clip
};

Frame renderAt(Course const& c, double percent, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h(c.op);
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f));
    for (auto const& [id, value] : c.settings) h.param(id.c_str(), value);
    h.input("foreground", fg).input("background", bg);
    Request r = Request::whole(c.frame);
    r.resources = c.resources;
    auto cpu = test::cpuEngine();
    test::Result const got = h.eval(r, *cpu);
    EXPECT_TRUE(got.image) << c.what << " at " << percent;
    Frame f;
    if (!got.image) return f;
    double sum = 0;
    for (int y = 0; y < c.frame.height; ++y)
        for (int x = 0; x < c.frame.width; ++x) {
            Pixel const o = test::pixelAt(*got.image, x, y), a = test::pixelAt(*fg, x, y), b = test::pixelAt(*bg, x, y);
            sum += double(o.r) - o.g;
            for (int k = 0; k < 4; ++k) {
                f.fromOut = std::max(f.fromOut, std::fabs(double((&o.r)[k]) - (&a.r)[k]));
                f.fromIn = std::max(f.fromIn, std::fabs(double((&o.r)[k]) - (&b.r)[k]));
            }
        }
    f.share = sum / (double(c.frame.width) * c.frame.height);
    return f;
}

void expectWholeCourse(Course const& c) {
    SCOPED_TRACE(c.what);
    ImagePtr const fg = outgoing(c.frame), bg = test::flat(Box(0, 0, c.frame.width, c.frame.height), Pixel{1, 0, 1, 1});
    double before = -1;
    for (double percent : {0.0, 10.0, 25.0, 40.0, 50.0, 60.0, 75.0, 90.0, 95.0, 100.0}) {
        Frame const f = renderAt(c, percent, fg, bg);
        if (percent == 0) {
            EXPECT_LE(f.fromOut, kShows) << "the first frame is the outgoing clip";
        }
        if (percent == 100) {
            EXPECT_LE(f.fromIn, kShows) << "the last frame is the incoming clip";
        }
        // Still on its way: visibly at three quarters, measurably at 90 % (the widest softness
        // leaves only its tail there).
        if (percent == 75) {
            EXPECT_GT(f.fromIn, 1e-3) << "covered well before the end";
        }
        if (percent == 90) {
            EXPECT_GT(f.fromIn, 5e-5) << "covered before the end";
        }
        EXPECT_GE(f.share, before - 1e-6) << "the incoming clip's share shrinks at " << percent;
        before = f.share;
    }
}

std::vector<Course> courses() {
    std::vector<Course> all;
    Size const frames[] = {{72, 40}, {40, 64}};
    for (Size frame : frames) {
        std::string const size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
        for (float blur : {0.0f, 20.0f, 125.0f, 300.0f}) {
            std::string const soft = " softness " + std::to_string(int(blur));
            for (float rotation : {0.0f, 90.0f, 33.0f, 145.0f, 250.0f, 300.0f})
                for (bool invert : {false, true})
                    all.push_back({"linear " + size + soft + " rotation " + std::to_string(int(rotation)) + (invert ? " inverted" : ""),
                                   "linearWipe",
                                   {{"blur", Value(blur)}, {"rotation", Value(rotation)}, {"invertWipe", Value(invert)}},
                                   frame});
            for (auto [aspect, rotation, centre] : {std::tuple{100.0f, 0.0f, Point2D{0, 0}}, {250.0f, 30.0f, Point2D{0.2f, -0.1f}},
                                                    {40.0f, 75.0f, Point2D{-0.3f, 0.25f}}})
                for (bool invert : {false, true}) {
                    std::string const shape = soft + " aspect " + std::to_string(int(aspect)) + " rotation " +
                                              std::to_string(int(rotation)) + (invert ? " inverted" : "");
                    Settings const common{{"blur", Value(blur)}, {"rotation", Value(rotation)}, {"aspect", Value(aspect)},
                                          {"center", Value(centre)}, {"invertWipe", Value(invert)}};
                    all.push_back({"radial " + size + shape, "radialWipe", common, frame});
                    for (bool toImage : {true, false}) {
                        Settings s = common;
                        s.push_back({"scaleToImage", Value(toImage)});
                        all.push_back({"vignette " + size + shape + (toImage ? " to image" : ""), "vignetteWipe", s, frame});
                        for (double roundness : {0.0, 25.0, 50.0}) {
                            Settings r = s;
                            r.push_back({"roundness", Value(roundness)});
                            all.push_back({"rectangular " + size + shape + (toImage ? " to image" : "") + " roundness " +
                                               std::to_string(int(roundness)),
                                           "rectangularWipe", r, frame});
                        }
                    }
                }
        }
        for (double softness : {0.0, 65.0, 100.0})
            for (double blur : {0.0, 4.0, 20.0})
                for (bool invert : {false, true}) {
                    Settings const s{{"matte.softness", Value(softness)}, {"matte.blur", Value(blur)}, {"invertWipe", Value(invert)}};
                    std::string const what = size + " softness " + std::to_string(int(softness)) + " blur " +
                                             std::to_string(int(blur)) + (invert ? " inverted" : "");
                    all.push_back({"texture " + what, "textureWipe", s, frame});
                }
        // The smoke's look decides how dense it gets: the defaults (large, dense, soon saturated),
        // small sparse puffs (choked), the densest smoke of soft sprites, another sprite and seed
        // (grown by the choke).
        Settings const looks[] = {{},
                                  {{"smoke.scale", Value(30.0f)}, {"smoke.density", Value(8.0f)}, {"matte.choke", Value(-3.0)}},
                                  {{"smoke.density", Value(100.0f)}, {"smoke.softness", Value(60.0f)}, {"smoke.contrast", Value(-40.0)}},
                                  {{"smoke.spriteNum", Value(std::int32_t(2))}, {"smoke.seed", Value(std::int32_t(7))},
                                   {"smoke.scale", Value(80.0f)}, {"matte.choke", Value(3.0)}}};
        for (std::size_t look = 0; look < std::size(looks); ++look)
            for (double softness : {0.0, 40.0, 100.0})
                for (double blur : {0.0, 8.0})
                    for (bool invert : {false, true}) {
                        Settings s = looks[look];
                        s.insert(s.end(), {{"matte.softness", Value(softness)}, {"matte.blur", Value(blur)}, {"invertWipe", Value(invert)}});
                        std::string const what = size + " look " + std::to_string(look) + " softness " +
                                                 std::to_string(int(softness)) + " blur " + std::to_string(int(blur)) +
                                                 (invert ? " inverted" : "");
                        all.push_back({"smoke " + what, "smokeWipe", s, frame, &test::smoke::shipped().manager});
                    }
    }
    return all;
}

TEST(WipeCompletion, EveryWipeRunsItsWholeCourse) {
    for (Course const& c : courses()) expectWholeCourse(c);
}

}  // namespace
}  // namespace fxx::wipeCompletion_test
