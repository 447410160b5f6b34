// The smear family ("smearBlur", "prismBlur" and their transition forms): the path of transforms
// against its closed form, the sample counts, the regions, and the pixels against a naive sum of
// shifted samples.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/blur/SmearBlurCommon.h"
#include "framework/OperatorManager.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::smearBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

// The kernel's relaxed maths moves bilinear positions by a few ulps: a rotated or scaled path's
// samples land up to 1e-4 of a pixel apart, so the engines agree to 2e-4 of full scale.
constexpr double kEngines = 2e-4;

std::vector<test::ConformanceCase> smearCases() {
    return {{"defaults", {}},
            {"manual_spin", {{"smoothMode", Value(1)}, {"smoothness", Value(20.0)},
                             {"transform.angleEnd", Value(25.0f)}, {"transform.scaleEnd", Value(100.0f)}}},
            {"offset_repeat", {{"transform.positionEnd", Value(Point2D{0.1f, -0.05f})}, {"edgeMode", Value(1)},
                               {"falloff", Value(60.0f)}}},
            {"transparent_mix", {{"edgeMode", Value(0)}, {"applyMode", Value(1)}, {"applyMix", Value(50.0f)}}},
            {"spiral_draft", {{"spiralTurns", Value(1.5f)}, {"spiralDistance", Value(40.0f)}, {"draft", Value(true)}}}};
}

int const smearConformance = [] {
    test::addConformance({"smearBlur", smearCases(), {{"input"}}, kEngines, 1e-5});
    test::addConformance({"prismBlur", smearCases(), {{"input"}}, kEngines, 1e-5});
    return 0;
}();

// ---- the path --------------------------------------------------------------------------------

struct PathCase {
    char const* name;
    Point2D centre;
    float angle;
    Point2D scale;
    Point2D offset;
    float turns;
    Point2D spiral;
    Point2D renderScale;
};
void PrintTo(PathCase const& c, std::ostream* os) { *os << c.name; }

class SmearPath : public ::testing::TestWithParam<PathCase> {};

// q = cp + A Rot(-angle) A^-1 ((p + d - cp) / s) - o (W, H), in doubles.
TEST_P(SmearPath, MapsPixelsByTheClosedForm) {
    PathCase const& c = GetParam();
    smear::Path path;
    path.centre0 = path.centre1 = c.centre;
    path.angle0 = 0;
    path.angle1 = c.angle;
    path.scale0 = Point2D{1, 1};
    path.scale1 = c.scale;
    path.offset0 = Point2D{0, 0};
    path.offset1 = c.offset;
    path.turns = c.turns;
    path.spiral = c.spiral;
    path.width = 640;
    path.height = 360;
    path.renderScale = c.renderScale;
    for (float t : {0.0f, 0.3f, 1.0f}) {
        Matrix const m = path(t);
        for (Point2D p : {Point2D{0, 0}, Point2D{100, 50}, Point2D{639, 359}}) {
            double const W = 640, H = 360;
            double const cx = (c.centre.x + 0.5) * W, cy = (c.centre.y + 0.5) * H;
            double const a = double(t) * c.turns;
            double const dx = a * c.spiral.x * std::cos(2 * M_PI * a), dy = a * c.spiral.y * std::sin(2 * M_PI * a);
            double const sx = 1 + (c.scale.x - 1) * t, sy = 1 + (c.scale.y - 1) * t;
            double const phi = -double(c.angle) * t * M_PI / 180;
            double ux = (p.x + dx - cx) / sx / c.renderScale.x, uy = (p.y + dy - cy) / sy / c.renderScale.y;
            double const rx = ux * std::cos(phi) - uy * std::sin(phi), ry = ux * std::sin(phi) + uy * std::cos(phi);
            double const qx = cx + rx * c.renderScale.x - c.offset.x * t * W;
            double const qy = cy + ry * c.renderScale.y - c.offset.y * t * H;
            Point2D const q = m.transform(p);
            EXPECT_NEAR(q.x, qx, 2e-3) << "t " << t << " p " << p.x << "," << p.y;
            EXPECT_NEAR(q.y, qy, 2e-3) << "t " << t << " p " << p.x << "," << p.y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmearPath,
    ::testing::Values(PathCase{"identity", {0, 0}, 0, {1, 1}, {0, 0}, 0, {0, 0}, {1, 1}},
                      PathCase{"zoom", {0.25f, -0.1f}, 0, {1.2f, 1.2f}, {0, 0}, 0, {0, 0}, {1, 1}},
                      PathCase{"spin", {0, 0}, 90, {1, 1}, {0, 0}, 0, {0, 0}, {1, 1}},
                      PathCase{"offset", {0, 0}, 0, {1, 1}, {0.1f, -0.2f}, 0, {0, 0}, {1, 1}},
                      PathCase{"spiral", {0, 0}, 0, {1, 1}, {0, 0}, 2.5f, {12, 7}, {1, 1}},
                      PathCase{"anamorphicSpin", {0.1f, 0}, 30, {0.8f, 1.1f}, {0.05f, 0}, 1, {5, 5}, {0.5f, 1}}));

// ---- sample counts ---------------------------------------------------------------------------

struct CountCase {
    char const* name;
    char const* op;
    int smoothMode;
    double smoothness;
    double xformScale;
    int samples;
};
void PrintTo(CountCase const& c, std::ostream* os) { *os << c.name; }

class SmearSamples : public ::testing::TestWithParam<CountCase> {};

TEST_P(SmearSamples, FollowSmoothnessAndThePathLength) {
    CountCase const& c = GetParam();
    smear::Params p;
    p.smoothMode = smear::SmoothMode(c.smoothMode);
    p.smoothness = c.smoothness;
    p.xformScale = c.xformScale;
    p.scaleStart = 102;
    p.scaleEnd = 98;
    p.scaleStartXY = p.scaleEndXY = Point2D{100, 100};
    Operator::OutputContext out = test::outputContext(Request::whole(Size{1920, 1080}), nullptr);
    int const minimum = std::string(c.op) == "prismBlur" ? 3 : 1;
    EXPECT_EQ(smear::numSamples(smear::pathOf(p, out), p, minimum), c.samples);
}

// The defaults' automatic length: the corner points walk from 1.02 about the middle towards 0.98,
// 15 steps each a fraction of the half-diagonal; the longest walk is the grid's corner point (0, 0):
// 960 x |1/s(t) - 1/s(t')| summed, about 43 pixels along the diagonal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmearSamples,
    ::testing::Values(CountCase{"smearSmoothness0", "smearBlur", 0, 0, 100, 1},
                      CountCase{"prismSmoothness0", "prismBlur", 1, 0, 100, 3},
                      CountCase{"smearManual100", "smearBlur", 1, 100, 100, 401},
                      CountCase{"prismManual100", "prismBlur", 1, 100, 100, 403},
                      CountCase{"smearManualDefault", "smearBlur", 1, 50, 100, 101},
                      CountCase{"automaticIdentity", "smearBlur", 0, 100, 0, 1},
                      CountCase{"prismAutomaticIdentity", "prismBlur", 0, 100, 0, 3}));

// The automatic count is the ceiling of the longest walk of the 16 x 16 grid over 16 steps,
// measured here by a direct walk of the closed-form path.
TEST(SmearSamples, AutomaticCountIsTheLongestWalkOfTheGrid) {
    smear::Params p;
    p.scaleStart = 102;
    p.scaleEnd = 98;
    p.scaleStartXY = p.scaleEndXY = Point2D{100, 100};
    p.angleEnd = 3;
    Operator::OutputContext out = test::outputContext(Request::whole(Size{1920, 1080}), nullptr);
    double longest = 0;
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) {
            double x = k / 16.0 * 1920, y = j / 16.0 * 1080, walked = 0;
            for (int m = 0; m < 16; ++m) {
                double const t = m / 15.0, s = 1.02 + (0.98 - 1.02) * t, phi = -3.0 * t * M_PI / 180;
                double const ux = (x - 960) / s, uy = (y - 540) / s;
                double qx = 960 + ux * std::cos(phi) - uy * std::sin(phi);
                double qy = 540 + ux * std::sin(phi) + uy * std::cos(phi);
                qx = std::clamp(qx, 0.0, 1920.0);
                qy = std::clamp(qy, 0.0, 1080.0);
                walked += std::hypot(qx - x, qy - y);
                x = qx;
                y = qy;
            }
            longest = std::max(longest, walked);
        }
    int const length = std::min(int(std::ceil(longest - 1e-3)), 200);
    EXPECT_EQ(smear::numSamples(smear::pathOf(p, out), p, 1), 1 + length);
}

// ---- regions ---------------------------------------------------------------------------------

TEST(SmearBlur, DefaultDomainIsTheInputMappedBackThroughEverySample) {
    Drive blur("smearBlur");
    auto [ok, out] = blur.prepare(Request::whole(Size{1920, 1080}));
    EXPECT_TRUE(ok);
    // The first sample scales by 1.02 about the middle: 960 x 1.02 = 979.2, 540 x 1.02 = 550.8.
    EXPECT_EQ(out.dod, Box(-20, -11, 1940, 1091));
}

// What it asks of its input: the request's corners through every sample's matrix, plus a pixel.
TEST(SmearBlur, AsksForWhatEverySampleReads) {
    Drive blur("smearBlur");
    blur.param("smoothMode", Value(1)).param("smoothness", Value(5.0));  // 2 samples
    blur.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
    blur.param("transform.positionEnd", Value(Point2D{0.1f, 0.0f}));
    Box const tile(400, 300, 464, 364);
    Request r = Request::tile(Size{1920, 1080}, tile);
    auto [ok, out] = blur.prepare(r);
    EXPECT_TRUE(ok);
    // t = 1 reads 192 pixels to the left.
    EXPECT_EQ(out.roi, Box(400 - 192 - 1, 299, 465, 365));
}

TEST(SmearBlur, InfiniteAndEmptyRegionsStayAsTheyAre) {
    Drive blur("smearBlur");
    auto [ok, out] = blur.prepare(Request{Box::infiniteBox(), Box::infiniteBox()});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.roi.isInfinite());
    EXPECT_TRUE(out.dod.isInfinite());
    auto [none, empty] = blur.prepare(Request{Box(), Box()});
    EXPECT_FALSE(none);
    EXPECT_TRUE(empty.dod.isEmpty());
}

// ---- pixels ----------------------------------------------------------------------------------

Size const kFrame{120, 90};
Box const kWhole(0, 0, 120, 90);

// The output premultiplied as its alpha state says (the smear itself at "None" and full mix, else
// straight from the composite).
Picture premultipliedOf(Image const& image) {
    Picture p = test::pictureOf(image);
    if (image.alphaType != Image::ALPHA_STRAIGHT) return p;
    for (std::size_t i = 0; i < p.v.size(); i += 4)
        for (int c = 0; c < 3; ++c) p.v[i + c] *= p.v[i + 3];
    return p;
}

struct ShiftCase {
    char const* name;
    float falloff;
    int edgeMode;
    double weight0, weight1;  // of the unshifted and the shifted sample, summing to 2
};
void PrintTo(ShiftCase const& c, std::ostream* os) { *os << c.name; }

class SmearShift : public ::testing::TestWithParam<ShiftCase> {};

// Two samples of a path that only moves by (12, -6) pixels: the output is the weighted mean of the
// input and the input shifted, transparent outside it.
TEST_P(SmearShift, IsTheWeightedMeanOfShiftedSamples) {
    ShiftCase const& c = GetParam();
    test::ImagePtr input = test::pattern(kWhole, kFrame, 11);
    Drive blur("smearBlur");
    blur.param("smoothMode", Value(1)).param("smoothness", Value(5.0)).param("falloff", Value(c.falloff));
    blur.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
    blur.param("transform.positionEnd", Value(Point2D{12.0f / 120, -6.0f / 90}));
    blur.param("edgeMode", Value(c.edgeMode));
    Request r = Request::whole(kFrame);
    r.dod = r.roi = kWhole.grown(4, 4);  // a grown domain: outside the input reads transparent
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(r, *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = premultipliedOf(*ctx.image);
    Picture const src = test::pictureOf(*input);
    double worst = 0;
    for (int y = r.roi.y0; y < r.roi.y1; ++y)
        for (int x = r.roi.x0; x < r.roi.x1; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double const want = (c.weight0 * src.read(x, y, ch) + c.weight1 * src.read(x - 12, y + 6, ch)) / 2;
                worst = std::max(worst, std::abs(got.read(x, y, ch) - want));
            }
    EXPECT_LT(worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmearShift,
                         ::testing::Values(ShiftCase{"even", 0, 2, 1, 1}, ShiftCase{"fadeIn", 100, 2, 0, 2},
                                           ShiftCase{"fadeOut", -100, 1, 2, 0}, ShiftCase{"partial", 50, 0, 0.5, 1.5}));

// At "Global Transform" 0 every sample is the input itself: both forms return their input (the
// prism's default colours split each channel between its three samples).
TEST(SmearBlur, GlobalTransformZeroReturnsTheInput) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 2);
    Picture const src = test::pictureOf(*input);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (char const* op : {"smearBlur", "prismBlur", "smearBlurTransition", "prismBlurTransition"}) {
        SCOPED_TRACE(op);
        Drive blur(op);
        blur.param("transform.xformScale", Value(0.0)).param("transform.angleEnd", Value(40.0f));
        blur.param("smoothMode", Value(1));
        Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
        ASSERT_TRUE(ctx.image);
        EXPECT_LT(test::maxDifference(premultipliedOf(*ctx.image), src, kWhole), 2e-5);
    }
}

// Three prism samples at weight 100: sample i carries colour i of the ramp (blue, green, red).
TEST(PrismBlur, ThreeSamplesCarryTheThreeColours) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 6);
    Picture const src = test::pictureOf(*input);
    Drive blur("prismBlur");
    blur.param("smoothMode", Value(1)).param("smoothness", Value(0.0));  // 3 samples
    blur.param("transform.positionEnd", Value(Point2D{10.0f / 120, 0.0f}));
    blur.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Request r = Request::whole(kFrame);
    Operator::EvalContext ctx = blur.eval(r, *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = premultipliedOf(*ctx.image);
    double worst = 0;
    // Sample i reads 5 i pixels to the left: blue from the first, green the second, red the third;
    // alpha the mean of the three.
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 10; x < kFrame.width; ++x) {
            double const want[4] = {src.at(x - 10, y, 0), src.at(x - 5, y, 1), src.at(x, y, 2),
                                    (src.at(x, y, 3) + src.at(x - 5, y, 3) + src.at(x - 10, y, 3)) / 3};
            for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::abs(got.at(x, y, ch) - want[ch]));
        }
    EXPECT_LT(worst, 2e-5);
}

TEST(SmearBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("smearBlur", kFrame);
}

// The transition forms declare the transform rows without the group; the effects inside it.
TEST(SmearBlur, TransitionFormsDeclareTheTransformUngrouped) {
    for (auto [op, grouped] : {std::pair{"smearBlur", true}, std::pair{"smearBlurTransition", false},
                               std::pair{"prismBlur", true}, std::pair{"prismBlurTransition", false}}) {
        SCOPED_TRACE(op);
        boost::intrusive_ptr<Operator> o(Operator::create(op));
        test::RecordingInitContext ctx;
        ASSERT_TRUE(o && o->init(ctx));
        bool hasGroup = false;
        for (auto const& g : ctx.groups) hasGroup = hasGroup || g.id == "transform";
        EXPECT_EQ(hasGroup, grouped);
        EXPECT_EQ(OperatorManager::get().operatorFlags(ID(op)), 0xa0003u);
    }
}

}  // namespace
}  // namespace fxx::smearBlur_test
