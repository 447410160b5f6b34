// "dissolveCrashZoomTransition": frames against "prismBlurTransition" run by hand on each clip
// along the zoom paths (start scales 100, 250, 400 out and 25, 40, 100 in at progress 0, 1, 2;
// the plain motion blur towards the previous frame's scale in Auto and Manual mode; the boosted
// one with the reversals), at the peaks of the easing 75, 75, -75 computed independently, mixed by
// the ramp of 10 %; the ends; no outgoing clip; the declarations; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveCrashZoomTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

struct Path {
    Point2D centre, centreEnd;
    double angleStart = 0, angleEnd = 0, scaleStart = 100, scaleEnd = 100;
};

ImagePtr zoomed(ImagePtr const& picture, Path const& z, Engine& engine) {
    return test::premultipliedOf(test::runChild("prismBlurTransition", picture,
                                                {{"prism.weight", Value(0.0f)},
                                                 {"transform.lockCenter", Value(false)},
                                                 {"transform.centerStart", Value(z.centre)},
                                                 {"transform.centerEnd", Value(z.centreEnd)},
                                                 {"transform.angleStart", Value(float(z.angleStart))},
                                                 {"transform.angleEnd", Value(float(z.angleEnd))},
                                                 {"transform.scaleStart", Value(float(z.scaleStart))},
                                                 {"transform.scaleEnd", Value(float(z.scaleEnd))}},
                                                engine));
}

double g(double s) { return s > 0 ? 1 + s : 1 / (1 - s); }

struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 11), bg = test::picture(kDissolveFrame, 17);
};

test::DissolveRun runOf(Clips const& c, test::ParamList params) {
    return test::DissolveRun{"dissolveCrashZoomTransition", c.fg, c.bg, std::move(params)};
}

TEST(DissolveCrashZoom, TheZoomsAtManualPercentages) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // Manual on a transition of 99 frames: the previous frame is a 98th of the way back, as in
    // Auto, so the plain motion blur smears towards its scale (half way, at 180 degrees) and the
    // percentage renders the automatic frame of the same completion.
    double const n = 98, h = 0.5, z = 1.5;
    for (double percent : {30.0, 47.0}) {
        SCOPED_TRACE(percent);
        double const k = percent / 100, kp = k - 1 / n;
        double const p = test::peakAt(75, 75, -75, k), pp = test::peakAt(75, 75, -75, kp);
        double const s = z * p, sp = z * pp, s2 = -z * (2 - p), s2p = -z * (2 - pp);
        Path const out{{0, 0}, {0, 0}, 0, 0, 100 * g(s), 100 * (g(s) + h * ((1 + sp) - g(s)))};
        Path const in{{0, 0}, {0, 0}, 0, 0, 100 * g(s2), 100 * (g(s2) + h * (g(s2) - 1 / (1 - s2p)))};
        ImagePtr const want = test::handMix(zoomed(c.fg, out, *cpu), zoomed(c.bg, in, *cpu), float(test::rampAt(10, k)), kDissolveAll);
        test::Request r = test::Request::whole(kDissolveFrame);
        r.duration = n + 1;
        test::Result const got = runOf(c, {}).manual(percent, *cpu, r);
        ASSERT_TRUE(got.image);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 2e-4);
    }
    // The start scales of the defaults at progress 0, 1 and 2.
    EXPECT_DOUBLE_EQ(100 * g(1.5 * 0), 100);
    EXPECT_DOUBLE_EQ(100 * g(1.5 * 1), 250);
    EXPECT_DOUBLE_EQ(100 * g(-1.5 * 2), 25);
    EXPECT_DOUBLE_EQ(100 * g(-1.5 * 1), 40);
}

TEST(DissolveCrashZoom, BoostedAndReversed) {
    auto cpu = test::cpuEngine();
    Clips const c;
    double const k = 0.46, p = test::peakAt(75, 75, -75, k), e = p / 2;  // before the middle: e = p / 2
    double const A = 90 * e, z = 0.5, q = p, q2 = 2 - p;
    // Reversed zoom: the outgoing depth -z q <= 0 with w = -2q (amount 360): end max(0.01, g - q),
    // angle factor w / 2 = -q; the incoming depth z q2 > 0 with w = 2 q2: end g + 4 q2, factor 4 q2.
    // Reversed angle: every angle negated. The end centre is the centre plus the offset.
    Point2D const centre{0.1f, -0.05f}, end{0.2f, 0.0f};
    Path const out{centre, end, -(A * q), -(A * q + A * -q), 100 * g(-z * q), 100 * std::max(0.01, g(-z * q) - q)};
    Path const in{centre, end, -(A * q2), -(A * q2 + A * 4 * q2), 100 * g(z * q2), 100 * (g(z * q2) + 4 * q2)};
    test::Result const got = runOf(c, {{"prism.zoomDelta", Value(0.5f)},
                                       {"prism.zoomReverse", Value(true)},
                                       {"prism.angleDelta", Value(90.0f)},
                                       {"prism.angleReverse", Value(true)},
                                       {"prism.mainPt", Value(centre)},
                                       {"prism.smearOffset", Value(Point2D{0.1f, 0.05f})},
                                       {"prism.motionBlur.boost", Value(true)},
                                       {"prism.motionBlur.amount", Value(360.0)}})
                                 .manual(k * 100, *cpu);
    ASSERT_TRUE(got.image);
    ImagePtr const want = test::handMix(zoomed(c.fg, out, *cpu), zoomed(c.bg, in, *cpu), float(test::rampAt(10, k)), kDissolveAll);
    EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 2e-4);
}

TEST(DissolveCrashZoom, AutoModeSmearsTowardsThePreviousFrame) {
    auto cpu = test::cpuEngine();
    Clips const c;
    double const n = 98, frame = 46, k = frame / n, kp = (frame - 1) / n;
    double const p = test::peakAt(75, 75, -75, k), pp = test::peakAt(75, 75, -75, kp), h = 0.5, z = 1.5, A = 40 * p / 2;
    // Outgoing (s > 0): towards g(s'); incoming (s <= 0): away from g1(s'); the angles with h.
    double const s = z * p, sp = z * pp, s2 = -z * (2 - p), s2p = -z * (2 - pp);
    Path const out{{0, 0}, {0, 0}, A * p + h * (A * p - A * z * pp), A * p, 100 * g(s), 100 * (g(s) + h * ((1 + sp) - g(s)))};
    Path const in{{0, 0},
                  {0, 0},
                  A * (2 - p) + h * (A * (2 - p) + A * z * (2 - pp)),
                  A * (2 - p),
                  100 * g(s2),
                  100 * (g(s2) + h * (g(s2) - 1 / (1 - s2p)))};
    test::Result const got = runOf(c, {{"prism.angleDelta", Value(40.0f)}}).frame(frame, n + 1, *cpu);
    ASSERT_TRUE(got.image);
    ImagePtr const want = test::handMix(zoomed(c.fg, out, *cpu), zoomed(c.bg, in, *cpu), float(test::rampAt(10, k)), kDissolveAll);
    EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 2e-4);
}

TEST(DissolveCrashZoom, TheEndsAndNoOutgoingClip) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const run = runOf(c, {{"prism.motionBlur.amount", Value(0.0)}});
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(first.image), *c.fg, kDissolveAll), 2e-5);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(last.image), *c.bg, kDissolveAll), 2e-5);
    test::Result const none = test::DissolveRun{"dissolveCrashZoomTransition", nullptr, c.bg, {}}.manual(50, *cpu);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
}

TEST(DissolveCrashZoom, Declarations) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveCrashZoomTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "prism.mainPt", "prism.zoomDelta",
                                           "prism.zoomReverse", "prism.angleDelta", "prism.angleReverse",
                                           "prism.smearOffset", "prism.prism.weight"};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("prism.edgeMode"), at("prism.motionBlur.boost"));
    EXPECT_LT(at("prism.motionBlur.amount"), at("cc.hue"));
    EXPECT_EQ(init.parameter(ID("prism.motionBlur.amount"))->definition.defaultValue.toDouble(), 180.0);
    EXPECT_EQ(init.parameter(ID("prism.zoomDelta"))->definition.defaultValue.toFloat(), 1.5f);
    EXPECT_FALSE(init.parameter(ID("pointAnimation")));
    EXPECT_EQ(op->uiDef(), static_cast<UiDefinition const*>(&DissolveUiDef::shared()));
}

int const conformance = test::addConformance(
    {"dissolveCrashZoomTransition",
     {{"manual40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.angleDelta", Value(20.0f)}}},
      {"boost", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(55.0)}, {"prism.motionBlur.boost", Value(true)},
                 {"prism.zoomDelta", Value(0.4f)}, {"prism.smearOffset", Value(Point2D{0.05f, 0})}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveCrashZoomTransition_test
