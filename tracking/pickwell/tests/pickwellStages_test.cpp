// The Pickwell's stages beyond the post-process: the planar tracker's and the host's masks
// multiplied into the selection, every pixel chosen without any stage, the intensity's reshaping,
// and the "output" by mode and where it applies; each against its formula on the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/support/Cases.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::pickwellStages_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 30};
Box const kWhole(0, 0, 40, 30);

double first(Image const& image, int x, int y) {
    return image.dod.contains(x, y) ? reinterpret_cast<float const*>(image.pixel(x, y))[0] : 0.0;
}
std::array<double, 4> pixel(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    return {p[0], p[1], p[2], p[3]};
}

// The post-process's matte of the background alone (luma, its defaults otherwise).
ImagePtr postProcess(ImagePtr const& background, Engine& engine) {
    test::Harness h("mattePostProcess");
    h.param("mode", Value(std::int32_t(1))).param("channel", Value(std::int32_t(1))).input("input", background);
    return h.eval(Request::whole(kFrame), engine).image;
}

test::Harness pickwell(ImagePtr const& background) {
    test::Harness h("pickwell");
    h.param("pcMode", Value(std::int32_t(1))).param("matte.channel", Value(std::int32_t(1))).input("background", background);
    return h;
}

// Shape 5 takes the planar tracker's matte and shape 6 the host's, multiplied into the
// post-process's matte; inverted by "mask.invert", faded by "mask.opacity" (m -> 1 - k (1 - m)).
TEST(PickwellStages, TrackerAndHostMasksMultiplyTheSelection) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 41);
    ImagePtr const mask = test::picture(kFrame, 42, Box(), Image::kChannelMask_A);
    ImagePtr const post = postProcess(background, *cpu);
    struct Row {
        std::int32_t shape;
        char const* input;
        bool invert;
        double opacity;
    };
    for (Row const& row : std::vector<Row>{{5, "mask.quireMatte", false, 100}, {6, "mask.aeMatte", false, 100},
                                           {5, "mask.quireMatte", true, 100}, {5, "mask.quireMatte", false, 40}}) {
        SCOPED_TRACE(row.input);
        test::Harness h = pickwell(background);
        h.param("mask.shape", Value(row.shape)).param("mask.invert", Value(row.invert)).param("mask.opacity", Value(row.opacity));
        h.input(row.input, mask);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image);
        double const k = row.opacity / 100;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double m = first(*mask, x, y);
                if (row.invert) m = 1 - m;
                m = std::clamp(1 - k * (1 - m), 0.0, 1.0);
                ASSERT_NEAR(first(*r.image, x, y), std::clamp(m * first(*post, x, y), 0.0, 1.0), 1e-5) << x << "," << y;
            }
    }
}

// Without any stage matte (no matte channel, no mask) every pixel of the request is chosen: the
// source, padded to the request, covers it.
TEST(PickwellStages, NothingToChooseByChoosesEverything) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 43, Box(5, 4, 30, 26));
    test::Harness h("pickwell");
    h.param("pcMode", Value(std::int32_t(1))).param("matte.channel", Value(std::int32_t(0))).input("background", background);
    Box const tile(10, 0, 40, 20);
    test::Result const r = h.eval(Request::tile(kFrame, tile), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x)
            ASSERT_EQ(first(*r.image, x, y), 1.0) << x << "," << y;
    test::Result const ocl = h.eval(Request::tile(kFrame, tile), test::openclEngine(), "matte");
    ASSERT_TRUE(ocl.ok && ocl.image);
    EXPECT_EQ(ocl.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(test::maxDifference(*ocl.image, *r.image, tile), 0.0);
}

// The matte source (the "matte" input, which unlike the background is not padded to the request)
// bounds what is chosen when no stage gives a matte: a request that misses it entirely gives an
// empty matte and fills nothing, one that overlaps it ones over the overlap, on both engines;
// "depth.enable" without a learning library adds no stage.
TEST(PickwellStages, ARequestBesideTheMatteSourceGivesAnEmptyMatte) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 48);
    ImagePtr const source = test::picture(kFrame, 49, Box(0, 0, 20, 15), Image::kChannelMask_A);
    for (Engine* engine : {cpu.get(), &test::openclEngine()}) {
        test::Harness h("pickwell");
        h.param("pcMode", Value(std::int32_t(1))).param("depth.enable", Value(true));
        h.input("background", background).input("matte", source);
        test::Result const r = h.eval(Request::tile(kFrame, Box(25, 18, 40, 30)), *engine, "matte");
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(r.image);
        EXPECT_TRUE(r.image->dod.isEmpty());
        test::Result const within = h.eval(Request::tile(kFrame, Box(5, 5, 30, 25)), *engine, "matte");
        ASSERT_TRUE(within.ok && within.image);
        EXPECT_EQ(within.image->dod, Box(5, 5, 20, 15));
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 20; ++x) ASSERT_EQ(first(*within.image, x, y), 1.0) << x << "," << y;
    }
}

struct IntensityCase {
    char const* name;
    double intensity;
};
IntensityCase const kIntensities[] = {{"keeps", 100}, {"all", 0}, {"half", 50}, {"inverts", -100}, {"hardens", 200},
                                      {"invertsHarder", -250}};

// The intensity k = intensity / 100 through clamped levels: k >= 1 gives k m - (k - 1), 0 <= k < 1
// gives 1 - k + k m, -1 <= k < 0 gives 1 + k m, k < -1 gives 1 + k m too, each clamped to [0, 1].
int const intensities = test::cases("PickwellStages", "IntensityReshapesTheMatte", kIntensities, [](IntensityCase const& c) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 44);
    ImagePtr const post = postProcess(background, *cpu);
    test::Harness h = pickwell(background);
    h.param("intensity", Value(c.intensity));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    double const k = c.intensity / 100;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const m = first(*post, x, y);
            double const want = k >= 1 ? k * m - (k - 1) : k >= 0 ? 1 - k + k * m : 1 + k * m;
            ASSERT_NEAR(first(*r.image, x, y), std::clamp(want, 0.0, 1.0), 2e-5) << x << "," << y;
        }
});

// "output" from the background B, the foreground F and a selection matte M.
TEST(PickwellStages, TheOutputFollowsTheModeAndWhereItApplies) {
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    ImagePtr const b = cpu->straighten(test::picture(kFrame, 45)), f = cpu->straighten(test::picture(kFrame, 46));
    ImagePtr const m = test::picture(kFrame, 47, Box(), Image::kChannelMask_A);
    auto run = [&](std::int32_t mode, std::int32_t apply, bool view, bool fg, bool matte) {
        test::Harness h("pickwell");
        h.param("pcMode", Value(mode)).param("applyPC", Value(apply)).param("viewMaskMatte", Value(view)).input("background", b);
        if (fg) h.input("foreground", f);
        if (matte) h.input("matte", m);
        test::Result const r = h.eval(whole, *cpu, "output");
        EXPECT_TRUE(r.ok);
        return r.image;
    };
    auto child = [&](char const* id, std::vector<std::pair<char const*, ImagePtr>> inputs,
                     std::vector<std::pair<char const*, Value>> values = {}) {
        test::Harness h(id);
        for (auto const& [port, image] : inputs) h.input(port, image);
        for (auto const& [param, value] : values) h.param(param, value);
        return h.eval(whole, *cpu).image;
    };
    auto same = [&](ImagePtr const& got, ImagePtr const& want, char const* what) {
        ASSERT_TRUE(got && want) << what;
        EXPECT_LE(test::maxDifference(*got, *want, kWhole), 1e-6) << what;
    };
    same(run(0, 0, false, true, true), f, "off with a foreground");
    same(run(0, 0, false, false, true), b, "off without one");
    same(run(1, 0, false, true, false), b, "on without a matte");
    ImagePtr const lerped = child("lerp", {{"foreground", f}, {"background", b}, {"matte", m}});
    same(run(1, 0, false, true, true), lerped, "post-effect");
    same(run(1, 1, false, true, true), child("alphaComposite", {{"foreground", f}, {"background", b}}), "pre-effect");
    same(run(1, 2, false, true, true), child("alphaComposite", {{"foreground", lerped}, {"background", b}}), "both");
    same(run(1, 1, false, false, true),
         child("setAlpha", {{"input", b}, {"matte", m}}, {{"multiply", Value(true)}}), "pre-effect without a foreground");
    same(run(1, 0, false, false, true), b, "post-effect without a foreground");
    same(run(2, 0, false, true, true),
         child("compositeColor", {{"input", b}, {"matte", m}},
               {{"opacity", Value(50.0f)}, {"invert", Value(true)}, {"color", Value(Pixel{1, 0, 0, 1})}}),
         "mask unchosen pixels");
    same(run(1, 0, true, true, false), child("fill", {{"input", b}}, {{"color", Value(Pixel{1, 1, 1, 1})}}), "view without a matte");
    ImagePtr const view = run(1, 0, true, true, true);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->channelMask, Image::kChannelMask_RGBA);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) ASSERT_NEAR(pixel(*view, x, y)[0], first(*m, x, y), 1e-6);
    EXPECT_FALSE(run(3, 0, false, true, false));  // the matte source, and none is connected
}

}  // namespace
}  // namespace fxx::pickwellStages_test
