// "dissolveSpinBlurTransition": frames against "prismBlurTransition" run by hand on each clip
// along the paths the switches give (the defaults at the middle: 720 to 360 degrees out, -720 to
// -360 in), at the peak of the easing 75, 75, -75 computed independently, mixed by the ramp of
// 10 %; the ends; the declarations; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveSpinBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// The path of one child run, filled in by position: the centre, the start and end angles in
// degrees, then the start and end scales in percent. Leaving the scales out keeps both at 100,
// which is no zoom.
struct Spin {
    Point2D centre;
    float angleStart = 0, angleEnd = 0, scaleStart = 100, scaleEnd = 100;
};

// Start and end centre get the same point, so a travelling centre is given as the one point that
// holds for the frame. The result is premultiplied because handMix blends the two spins directly.
ImagePtr spun(ImagePtr const& picture, Spin const& s, Engine& engine) {
    return test::premultipliedOf(test::runChild("prismBlurTransition", picture,
                                                {{"prism.weight", Value(0.0f)},
                                                 {"transform.centerStart", Value(s.centre)},
                                                 {"transform.centerEnd", Value(s.centre)},
                                                 {"transform.lockCenter", Value(true)},
                                                 {"transform.angleStart", Value(s.angleStart)},
                                                 {"transform.angleEnd", Value(s.angleEnd)},
                                                 {"transform.scaleStart", Value(s.scaleStart)},
                                                 {"transform.scaleEnd", Value(s.scaleEnd)}},
                                                engine));
}

struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 7), bg = test::picture(kDissolveFrame, 13);
};

ImagePtr render(Clips const& c, double percent, test::ParamList params, Engine& engine) {
    test::Result const r = test::DissolveRun{"dissolveSpinBlurTransition", c.fg, c.bg, std::move(params)}.manual(percent, engine);
    // A fatal assertion needs a function that returns void, so a failed run is reported here
    // without ending the test.
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

// The defaults turn the outgoing clip from 2 theta to theta and the incoming one from -2 theta to
// -theta (720 to 360 and -720 to -360 at a peak of 1). Just short of the middle: at the middle
// itself the ease curve's end is flat, where the easing's root search settles a little short of 1.
TEST(DissolveSpinBlur, TheDefaultsTurnTheClipsOppositeWays) {
    auto cpu = test::cpuEngine();
    Clips const c;
    float const theta = 360 * float(test::peakAt(75, 75, -75, 0.49));
    // The 10 % ramp covers 0.45 to 0.55, so at 0.49 both clips are in the mix and a wrong turn of
    // either one shows.
    ImagePtr const want = test::handMix(spun(c.fg, {{0, 0}, 2 * theta, theta}, *cpu),
                                        spun(c.bg, {{0, 0}, -2 * theta, -theta}, *cpu), float(test::rampAt(10, 0.49)),
                                        kDissolveAll);
    EXPECT_LE(test::maxDifference(*render(c, 49, {}, *cpu), *want, kDissolveAll), 2e-4);
}

TEST(DissolveSpinBlur, SwitchesShapeThePaths) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // Inside the ramp's window, so each case checks both clips, yet short of the flat end of the
    // ease curve at the middle.
    double const k = 0.47;
    float const p = float(test::peakAt(75, 75, -75, k)), ramp = float(test::rampAt(10, k));
    float const theta = 90 * p;  // angle delta 90, blur amount 50: k = 0.5
    float const S = 100 + 100 * 0.5f * p;  // zoom delta 0.5
    test::ParamList const base = {{"prism.angleDelta", Value(90.0f)}, {"prism.blurAmount", Value(50.0f)},
                                  {"prism.zoomDelta", Value(0.5f)}};
    struct Case {
        char const* name;
        test::ParamList switches;
        Spin out, in;
    };
    // With a peak of 1, theta would be 90 and S 150. With no switch the outgoing clip then turns
    // from 135 to 90 and the incoming one from -135 to -90, both zooming from 150 to 100. Reverse
    // gives -45 to -90 and 45 to 90; lock gives 45 to 0 and -45 to 0. Bidirectional sends both
    // clips from -45 to 90. Adding reverse makes that 45 to -90, and the reversed spiral swaps the
    // scales to 100 to 150.
    std::vector<Case> const cases = {
        {"none", {}, {{0, 0}, theta * 0.5f + theta, theta, S, 100}, {{0, 0}, -theta - theta * 0.5f, -theta, S, 100}},
        {"reverse", {{"prism.reverseDirection", Value(true)}},
         {{0, 0}, theta * 0.5f - theta, -theta, S, 100}, {{0, 0}, theta - theta * 0.5f, theta, S, 100}},
        {"lock", {{"prism.lockStartRotation", Value(true)}}, {{0, 0}, theta * 0.5f, 0, S, 100}, {{0, 0}, -theta * 0.5f, 0, S, 100}},
        {"bidirectional", {{"prism.biDirectional", Value(true)}},
         {{0, 0}, -theta * 0.5f, theta, S, 100}, {{0, 0}, -theta * 0.5f, theta, S, 100}},
        {"bidirectional_reverse_spiral",
         {{"prism.biDirectional", Value(true)}, {"prism.reverseDirection", Value(true)}, {"prism.reverseSpiral", Value(true)}},
         {{0, 0}, theta * 0.5f, -theta, 100, S}, {{0, 0}, theta * 0.5f, -theta, 100, S}},
    };
    for (Case const& t : cases) {
        SCOPED_TRACE(t.name);
        // Each case starts from a fresh copy of the base, so no switch carries over to the next
        // one.
        test::ParamList params = base;
        params.insert(params.end(), t.switches.begin(), t.switches.end());
        ImagePtr const want = test::handMix(spun(c.fg, t.out, *cpu), spun(c.bg, t.in, *cpu), ramp, kDissolveAll);
        EXPECT_LE(test::maxDifference(*render(c, k * 100, params, *cpu), *want, kDissolveAll), 2e-4);
    }
    // A travelling centre (ease 0): a quarter of the way at 25 %.
    double const q = 0.25;
    // No angle delta is passed here, so theta is back to the default 360 times the peak.
    float const pq = float(test::peakAt(75, 75, -75, q)), tq = 360 * pq;
    // From the default start of -0.4 along a path 0.8 long: -0.4 + 0.25 x 0.8 = -0.2.
    Point2D const centre{-0.4f + 0.25f * 0.8f, 0};
    ImagePtr const want = test::handMix(spun(c.fg, {centre, 2 * tq, tq}, *cpu), spun(c.bg, {centre, -2 * tq, -tq}, *cpu),
                                        float(test::rampAt(10, q)), kDissolveAll);
    EXPECT_LE(test::maxDifference(*render(c, 25, {{"pointAnimation", Value(std::int32_t(1))}, {"easePt", Value(0.0f)}}, *cpu), *want,
                                  kDissolveAll),
              2e-4);
}

TEST(DissolveSpinBlur, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // At a peak of 1 a zoom delta of 2 means a scale of 100 + 100 x 2 = 300, so any effect left
    // over at the ends would show.
    test::DissolveRun const run{"dissolveSpinBlurTransition", c.fg, c.bg, {{"prism.zoomDelta", Value(2.0f)}}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(first.image), *c.fg, kDissolveAll), 2e-5);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(last.image), *c.bg, kDissolveAll), 2e-5);
    // The incoming clip alone gives no image, even half way through.
    EXPECT_FALSE(test::DissolveRun({"dissolveSpinBlurTransition", nullptr, c.bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveSpinBlur, Declarations) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveSpinBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "pointAnimation", "mainPt", "startPt",
                                           "endPt", "easePt", "prism.angleDelta", "prism.zoomDelta", "prism.blurAmount",
                                           "prism.reverseDirection", "prism.biDirectional", "prism.lockStartRotation",
                                           "prism.reverseSpiral", "prism.prism.weight"};
    // The length must hold first, as the range below would run past the end of a shorter list.
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    // The child's "prism.weight" sits under the dissolve's own "prism." prefix, hence the doubled
    // name. Its default of 0 is the weight spun passes.
    EXPECT_EQ(init.parameter(ID("prism.prism.weight"))->definition.defaultValue.toFloat(), 0.0f);
    EXPECT_FALSE(init.parameter(ID("prism.falloff")));
    EXPECT_TRUE(init.parameter(ID("prism.edgeMode")));
    EXPECT_EQ(init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.4f);
    // This and the duration below are numbers the frame tests hand to peakAt and rampAt, so a
    // changed default has to change there too.
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), -75.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 10.0f);
}

// Initialising this variable is what registers the cases. Manual mode ties each one to its amount.
int const conformance = test::addConformance(
    {"dissolveSpinBlurTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}, {"prism.angleDelta", Value(60.0f)}}},
      {"spiral", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(45.0)}, {"prism.zoomDelta", Value(0.5f)},
                  {"prism.angleDelta", Value(30.0f)}, {"mainPt", Value(Point2D{0.1f, -0.1f})}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveSpinBlurTransition_test
