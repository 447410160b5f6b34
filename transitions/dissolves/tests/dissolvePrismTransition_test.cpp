// "dissolvePrismTransition": frames against "prismBlurTransition" run by hand on the clips or on a
// hand-made mix, with the path the formulas give (end scale 100 g(-k D), angle k A, end centre
// P + p S, falloff p F) in every "Apply Prism To" mode; "Off" is the plain dissolve; the ends of an
// Auto transition; tiles, each given its clips over what it says it reads, against the whole frame
// to the bit; the declarations; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolvePrismTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

struct Path {
    Point2D centre, centreEnd;
    float angleEnd = 0, scaleEnd = 100, falloff = 0;
};

// The child on one picture along the path, premultiplied as the mix takes it.
ImagePtr smeared(ImagePtr const& picture, Path const& p, Engine& engine, bool premultiply = true) {
    ImagePtr const out = test::runChild("prismBlurTransition", picture,
                                        {{"transform.centerStart", Value(p.centre)},
                                         {"transform.centerEnd", Value(p.centreEnd)},
                                         {"transform.lockCenter", Value(false)},
                                         {"transform.angleStart", Value(0.0f)},
                                         {"transform.angleEnd", Value(p.angleEnd)},
                                         {"transform.scaleStart", Value(100.0f)},
                                         {"transform.scaleEnd", Value(p.scaleEnd)},
                                         {"falloff", Value(p.falloff)}},
                                        engine);
    return premultiply ? test::premultipliedOf(out) : out;
}

struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 4), bg = test::picture(kDissolveFrame, 9);
};

ImagePtr render(Clips const& c, double percent, test::ParamList params, Engine& engine) {
    test::Result const r = test::DissolveRun{"dissolvePrismTransition", c.fg, c.bg, std::move(params)}.manual(percent, engine);
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

Value mode(std::int32_t m) { return Value(m); }

TEST(DissolvePrism, DissolveModeSmearsTheMix) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // The middle: p = 1, end scale 140 (g(0.4)); p = 0.6 at 30 %: 100 g(0.24).
    for (double percent : {50.0, 30.0}) {
        float const p = float(test::peakAt(0, 0, 0, percent / 100)), ramp = float(test::rampAt(60, percent / 100));
        ImagePtr const got = render(c, percent, {}, *cpu);
        ImagePtr const want = smeared(test::handMix(c.fg, c.bg, ramp, kDissolveAll), {{0, 0}, {0, 0}, 0, 100 * (1 + 0.4f * p), 0},
                                      *cpu, false);
        ASSERT_TRUE(got && want);
        EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 1e-4) << percent;
    }
}

TEST(DissolvePrism, ClipModesSmearBeforeTheMix) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // Outgoing at 25 %: e = 0.25, k = 0.5, end scale 100 g(0.2) = 120; the incoming clip as it is.
    float ramp = float(test::rampAt(60, 0.25));
    ImagePtr got = render(c, 25, {{"prism.applyTo", mode(1)}}, *cpu);
    ImagePtr want = test::handMix(smeared(c.fg, {{0, 0}, {0, 0}, 0, 120, 0}, *cpu), c.bg, ramp, kDissolveAll);
    EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 1e-4);
    // Incoming at 50 %: k' = 1, the depth reversed: 100 / 1.4.
    ramp = float(test::rampAt(60, 0.5));
    got = render(c, 50, {{"prism.applyTo", mode(2)}}, *cpu);
    want = test::handMix(c.fg, smeared(c.bg, {{0, 0}, {0, 0}, 0, 100 / 1.4f, 0}, *cpu), ramp, kDissolveAll);
    EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 1e-4);
    // Without the depth reversal the incoming clip zooms the other way: 100 g(0.4) = 140.
    got = render(c, 50, {{"prism.applyTo", mode(2)}, {"prism.reverseDepth", Value(false)}}, *cpu);
    want = test::handMix(c.fg, smeared(c.bg, {{0, 0}, {0, 0}, 0, 140, 0}, *cpu), ramp, kDissolveAll);
    EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 1e-4);
    // Both at 40 % (p = 0.8, e = 0.4) with angle, offset, falloff and the angle not reversed,
    // about a travelling centre (ease 0: start + 0.4 (end - start)).
    ramp = float(test::rampAt(60, 0.4));
    Point2D const P{-0.3f + 0.4f * 0.6f, 0};
    Point2D const end{P.x + 0.8f * 0.1f, P.y + 0.8f * 0.05f};
    got = render(c, 40,
                 {{"prism.applyTo", mode(3)},
                  {"prism.angleDelta", Value(30.0f)},
                  {"prism.smearOffset", Value(Point2D{0.1f, 0.05f})},
                  {"prism.falloff", Value(50.0f)},
                  {"prism.reverseAngle", Value(false)},
                  {"pointAnimation", Value(std::int32_t(1))},
                  {"easePt", Value(0.0f)}},
                 *cpu);
    want = test::handMix(smeared(c.fg, {P, end, 0.8f * 30, 100 * 1.32f, 40}, *cpu),
                         smeared(c.bg, {P, end, 1.2f * 30, 100 / 1.48f, 40}, *cpu), ramp, kDissolveAll);
    EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 2e-4);
}

TEST(DissolvePrism, OffIsThePlainDissolveAndTheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    for (double percent : {20.0, 45.0, 70.0}) {
        ImagePtr const got = render(c, percent, {{"prism.applyTo", mode(4)}}, *cpu);
        EXPECT_LE(test::maxDifference(*got, *test::handMix(c.fg, c.bg, float(test::rampAt(60, percent / 100)), kDissolveAll),
                                      kDissolveAll),
                  1e-6);
    }
    for (std::int32_t m : {0, 1, 2, 3}) {
        test::DissolveRun const run{"dissolvePrismTransition", c.fg, c.bg, {{"prism.applyTo", mode(m)}}};
        test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
        ASSERT_TRUE(first.image && last.image);
        // "Outgoing" ends its path at 100 g(-2D) on the last frame, where only the incoming clip shows.
        EXPECT_LE(test::maxDifference(*test::premultipliedOf(first.image), *c.fg, kDissolveAll), 2e-5) << m;
        EXPECT_LE(test::maxDifference(*test::premultipliedOf(last.image), *c.bg, kDissolveAll), 2e-5) << m;
    }
    EXPECT_FALSE(test::DissolveRun({"dissolvePrismTransition", nullptr, c.bg, {}}).manual(50, *cpu).image);
    // A menu value beyond the items is an error naming the dissolve.
    test::Harness h("dissolvePrismTransition");
    h.param("prism.applyTo", Value(std::int32_t(9))).input("foreground", c.fg).input("background", c.bg);
    try {
        h.eval(test::Request::whole(kDissolveFrame), *cpu);
        ADD_FAILURE() << "no error";
    } catch (std::exception const& e) {
        EXPECT_NE(std::string(e.what()).find("dissolvePrismTransition"), std::string::npos) << e.what();
    }
}

// A tile, given its clips over what it says it reads of them only, is the whole frame's to the bit:
// its samples fold at the frame's edges, not at its own. The cases read beyond the tiles (the zoom
// in of the middle), beyond the frame (a zoom out, an offset) under each edge mode, in every mode
// that smears.
TEST(DissolvePrism, TilesGivenWhatTheyReadEqualTheWholeFrame) {
    auto cpu = test::cpuEngine();
    struct Case {
        char const* name;
        double percent;
        test::ParamList params;
    };
    std::vector<Case> const cases = {
        {"middle", 50, {}},
        {"offset", 35, {{"prism.smearOffset", Value(Point2D{0.3f, -0.2f})}, {"prism.angleDelta", Value(25.0f)}}},
        {"zoomOutReflect", 40, {{"prism.applyTo", mode(3)}, {"prism.depthDelta", Value(2.0f)}}},
        {"zoomOutRepeat", 40, {{"prism.applyTo", mode(1)}, {"prism.depthDelta", Value(2.0f)}, {"prism.edgeMode", Value(std::int32_t(1))}}},
        {"zoomOutTransparent",
         60,
         {{"prism.applyTo", mode(2)}, {"prism.depthDelta", Value(-2.0f)}, {"prism.edgeMode", Value(std::int32_t(0))}}},
    };
    std::vector<Box> tiles;
    for (int y = 0; y < kDissolveFrame.height; y += 11)
        for (int x = 0; x < kDissolveFrame.width; x += 17)
            tiles.push_back(Box(x, y, std::min(kDissolveFrame.width, x + 17), std::min(kDissolveFrame.height, y + 11)));
    auto harness = [](Case const& c) {
        test::Harness h("dissolvePrismTransition");
        h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(c.percent));
        for (auto const& [id, v] : c.params) h.param(id.c_str(), v);
        return h;
    };
    for (Case const& c : cases) {
        test::Harness whole = harness(c);
        whole.input("foreground", test::picture(kDissolveFrame, 4)).input("background", test::picture(kDissolveFrame, 9));
        test::Result const all = whole.eval(test::Request::whole(kDissolveFrame), *cpu);
        ASSERT_TRUE(all.ok && all.image) << c.name;
        for (Box const& tile : tiles) {
            test::Request const r = test::Request::tile(kDissolveFrame, tile);
            Box const clips = whole.computeROI(r, "foreground").intersect(kDissolveAll);
            EXPECT_EQ(whole.computeROI(r, "background").intersect(kDissolveAll), clips) << c.name;
            EXPECT_TRUE(clips.contains(tile)) << c.name;
            test::Harness part = harness(c);
            part.input("foreground", test::picture(kDissolveFrame, 4, clips))
                .input("background", test::picture(kDissolveFrame, 9, clips));
            test::Result const got = part.eval(r, *cpu);
            ASSERT_TRUE(got.ok && got.image) << c.name;
            EXPECT_EQ(test::maxDifference(*got.image, *all.image, tile), 0.0)
                << c.name << " tile " << tile.x0 << "," << tile.y0;
        }
    }
}

TEST(DissolvePrism, Declarations) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolvePrismTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "pointAnimation", "mainPt",
                                           "startPt", "endPt", "easePt", "prism.depthDelta", "prism.angleDelta",
                                           "prism.smearOffset", "prism.applyTo", "prism.reverseDepth",
                                           "prism.reverseAngle", "prism.smoothMode"};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    EXPECT_TRUE(init.parameter(ID("prism.prism.weight")));
    EXPECT_TRUE(init.parameter(ID("prism.falloff")));
    EXPECT_FALSE(init.parameter(ID("prism.transform.scaleEnd")));
    EXPECT_FALSE(init.parameter(ID("prism.applyMode")));
    EXPECT_EQ(init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.3f);
    EXPECT_EQ(init.parameter(ID("prism.depthDelta"))->definition.defaultValue.toFloat(), -0.4f);
}

int const conformance = test::addConformance(
    {"dissolvePrismTransition",
     {{"dissolve50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"both40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.applyTo", Value(std::int32_t(3))},
                  {"prism.angleDelta", Value(20.0f)}, {"prism.smearOffset", Value(Point2D{0.05f, 0})}}},
      {"zoomOut40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.depthDelta", Value(2.0f)},
                     {"prism.smearOffset", Value(Point2D{0.2f, 0.1f})}}},
      {"repeat40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.applyTo", Value(std::int32_t(3))},
                    {"prism.depthDelta", Value(2.0f)}, {"prism.edgeMode", Value(std::int32_t(1))}}},
      {"transparent40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.depthDelta", Value(2.0f)},
                         {"prism.edgeMode", Value(std::int32_t(0))}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolvePrismTransition_test
