// "matteAdjust" on the CPU engine: levels against their formula, whole radii against OpenCV's
// erode and dilate with a square, fractional radii against the known values, the blur step
// against the "blur" child run alone, and the regions it reads and makes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::matteAdjust_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

// A matte with values spread over [-0.2, 1.2] (exact 0 and 1 included), over the data box.
ImagePtr ramp(Box dod = Box(0, 0, 64, 40)) {
    return test::matte(kFrame, dod, [](int x, int y) {
        int const k = (x * 7 + y * 13) % 15;
        return k == 0 ? 0.0f : k == 14 ? 1.0f : -0.2f + 1.4f * float(k) / 14.0f;
    });
}

// A matte of smooth blobs in [0, 1].
ImagePtr blobs(Box dod = Box(0, 0, 64, 40)) {
    return test::matte(kFrame, dod, [](int x, int y) {
        float const v = 0.5f + 0.5f * std::sin(float(x) * 0.37f) * std::cos(float(y) * 0.29f + 0.4f);
        return (x * 3 + y * 5) % 11 == 0 ? 1.0f : v;
    });
}

cv::Mat toMat(Image const& m, Box const& box) {
    cv::Mat out(box.height(), box.width(), CV_32F);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) out.at<float>(y - box.y0, x - box.x0) = test::at(m, x, y);
    return out;
}

struct LevelsCase {
    char const* name;
    double opacity, clipBlack, clipWhite;
    bool invert;
};
void PrintTo(LevelsCase const& c, std::ostream* os) { *os << c.name; }

class MatteAdjustLevels : public ::testing::TestWithParam<LevelsCase> {};

// Clip, opacity and invert in one pass, by the formula: x < k gives 0, x > t gives 1, else
// (x - k) / (t - k) (1 where t = k), times o, then 1 minus that when inverting; at the defaults
// the matte passes untouched.
TEST_P(MatteAdjustLevels, FollowTheFormula) {
    LevelsCase const& c = GetParam();
    ImagePtr const input = ramp();
    Harness h("matteAdjust");
    h.input("input", input)
        .param("opacity", Value(c.opacity))
        .param("clipBlack", Value(c.clipBlack))
        .param("clipWhite", Value(c.clipWhite))
        .param("invert", Value(c.invert));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(kFrame, Box(-5, 3, 50, 60)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    ASSERT_TRUE(r.image->dod.contains(Box(0, 3, 50, 40)));  // at the defaults, the matte itself
    double const k = c.clipBlack / 100, t = 1 - c.clipWhite / 100, o = c.opacity / 100;
    for (int y = 3; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            double const v = test::at(*input, x, y);
            double level = v < k ? 0 : v > t ? 1 : t > k ? (v - k) / (t - k) : 1;
            level *= o;
            if (c.invert) level = 1 - level;
            if (o == 1 && k == 0 && t == 1 && !c.invert) level = v;  // the step is skipped: nothing clamped
            ASSERT_NEAR(test::at(*r.image, x, y), level, 1e-6) << x << "," << y << " from " << v;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteAdjustLevels,
                         ::testing::Values(LevelsCase{"defaults", 100, 0, 0, false}, LevelsCase{"clips", 100, 20, 20, false},
                                           LevelsCase{"opacityInverted", 50, 0, 0, true},
                                           LevelsCase{"inverted", 100, 0, 0, true}, LevelsCase{"allThree", 70, 10, 30, true},
                                           LevelsCase{"hardThreshold", 100, 60, 50, false},
                                           LevelsCase{"clipsMeet", 100, 50, 50, false}));

// The known values of the levels.
TEST(MatteAdjust, LevelsKnownValues) {
    auto run = [](std::vector<float> const& values, double opacity, double black, double white, bool invert) {
        Harness h("matteAdjust");
        std::vector<Pixel> pixels;
        for (float v : values) pixels.push_back(Pixel{v, v, v, v});
        h.input("input", test::row(pixels, Image::kChannelMask_A, Image::ALPHA_OPAQUE))
            .param("opacity", Value(opacity))
            .param("clipBlack", Value(black))
            .param("clipWhite", Value(white))
            .param("invert", Value(invert));
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(Size{int(values.size()), 1}), *cpu);
        std::vector<float> out;
        for (int x = 0; x < int(values.size()); ++x) out.push_back(test::at(*r.image, x, 0));
        return out;
    };
    std::vector<float> const clips = run({0.1f, 0.5f, 0.9f, 0.2f, 0.8f}, 100, 20, 20, false);
    EXPECT_FLOAT_EQ(clips[0], 0);
    EXPECT_FLOAT_EQ(clips[1], 0.5f);
    EXPECT_FLOAT_EQ(clips[2], 1);
    EXPECT_FLOAT_EQ(clips[3], 0);
    EXPECT_FLOAT_EQ(clips[4], 1);
    std::vector<float> const faded = run({1, 0}, 50, 0, 0, true);
    EXPECT_FLOAT_EQ(faded[0], 0.5f);
    EXPECT_FLOAT_EQ(faded[1], 1);
    std::vector<float> const meet = run({0.4f, 0.5f, 0.6f}, 100, 50, 50, false);  // t = k: no 0/0
    EXPECT_EQ(meet, (std::vector<float>{0, 1, 1}));
}

struct ShapeCase {
    char const* name;
    double adjust;
    Point2D renderScale;
    int radius;  // the square's half-width at that scale
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class MatteAdjustShape : public ::testing::TestWithParam<ShapeCase> {};

// Whole radii are OpenCV's erode (pixels beyond the data are 0) and dilate (the data's edge
// repeats) with a square of side 2r + 1.
TEST_P(MatteAdjustShape, WholeRadiiAreOpenCVsSquare) {
    ShapeCase const& c = GetParam();
    Box const data(0, 0, 64, 40);
    ImagePtr const input = blobs(data);
    Harness h("matteAdjust");
    h.input("input", input).param("adjust", Value(c.adjust));
    Request request = Request::whole(kFrame);
    request.renderScale = c.renderScale;
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, data);
    cv::Mat want;
    cv::Mat const square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * c.radius + 1, 2 * c.radius + 1));
    if (c.adjust < 0)
        cv::erode(toMat(*input, data), want, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    else
        cv::dilate(toMat(*input, data), want, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    EXPECT_EQ(cv::norm(toMat(*r.image, data), want, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteAdjustShape,
                         ::testing::Values(ShapeCase{"shrink1", -1, {1, 1}, 1}, ShapeCase{"shrink3", -3, {1, 1}, 3},
                                           ShapeCase{"grow1", 1, {1, 1}, 1}, ShapeCase{"grow4", 4, {1, 1}, 4},
                                           ShapeCase{"growAtHalfScale", 4, {0.5f, 0.5f}, 2},
                                           ShapeCase{"shrinkAtHalfScale", -2, {0.5f, 0.5f}, 1}));

// Fractional radii weigh the outermost taps: a grow of 0.5 lifts a lone pixel's four neighbours to
// 0.5 and its diagonal ones to 0.25; a shrink of 0.5 lets a neighbour in only below half the value.
TEST(MatteAdjust, FractionalRadiiKnownValues) {
    Size const frame{7, 7};
    auto run = [&](ImagePtr const& input, double adjust) {
        Harness h("matteAdjust");
        h.input("input", input).param("adjust", Value(adjust));
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    ImagePtr const grown = run(test::matte(frame, Box(0, 0, 7, 7), [](int x, int y) { return x == 3 && y == 3 ? 1.0f : 0.0f; }), 0.5);
    EXPECT_FLOAT_EQ(test::at(*grown, 3, 3), 1);
    EXPECT_FLOAT_EQ(test::at(*grown, 2, 3), 0.5f);
    EXPECT_FLOAT_EQ(test::at(*grown, 3, 4), 0.5f);
    EXPECT_FLOAT_EQ(test::at(*grown, 4, 4), 0.25f);
    EXPECT_FLOAT_EQ(test::at(*grown, 2, 2), 0.25f);
    EXPECT_FLOAT_EQ(test::at(*grown, 1, 3), 0);
    // Columns 0 to 2 white, 3 black, 4 grey 0.8, 5 white, 6 grey 0.4: the shrink acts along rows only
    // where the rows are alike.
    float const columns[] = {1, 1, 1, 0, 0.8f, 1, 0.4f};
    ImagePtr const shrunk = run(test::matte(frame, Box(-10, -10, 17, 17), [&](int x, int) {
                                    return x >= 0 && x < 7 ? columns[x] : 1.0f;
                                }),
                                -0.5);
    EXPECT_FLOAT_EQ(test::at(*shrunk, 2, 3), 0);     // next to black
    EXPECT_FLOAT_EQ(test::at(*shrunk, 5, 3), 0.4f);  // next to 0.4, below half of 1 ... and 0.8 is not
    EXPECT_FLOAT_EQ(test::at(*shrunk, 1, 3), 1);
}

// A matte that fills the data box shrinks in from the data's edge: the outer two pixels of a
// shrink by 2 are 0; beyond the region, the data's own pixels count.
TEST(MatteAdjust, ShrinkCountsPixelsBeyondTheDataAsZero) {
    Harness h("matteAdjust");
    h.input("input", test::matte(kFrame, Box(10, 10, 50, 30), [](int, int) { return 1.0f; })).param("adjust", Value(-2.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 30, 40)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, Box(10, 10, 30, 30));
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) {
            bool const edge = x < 12 || y < 12 || y >= 28;  // the right edge of the region is inside the data
            EXPECT_EQ(test::at(*r.image, x, y), edge ? 0.0f : 1.0f) << x << "," << y;
        }
}

// Invert comes before the shrink: shrinking an inverted square shrinks what was outside it.
TEST(MatteAdjust, InvertsBeforeShrinking) {
    Harness h("matteAdjust");
    h.input("input", test::matte(kFrame, Box(0, 0, 64, 40), [](int x, int y) {
         return x >= 20 && x < 30 && y >= 10 && y < 20 ? 1.0f : 0.0f;
     }))
        .param("invert", Value(true))
        .param("adjust", Value(-1.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::at(*r.image, 19, 15), 0.0f);  // the hole grew by one pixel
    EXPECT_EQ(test::at(*r.image, 18, 15), 1.0f);
    EXPECT_EQ(test::at(*r.image, 30, 20), 0.0f);
}

// The blur step is the "blur" child on the levelled matte.
TEST(MatteAdjust, BlursThroughTheBlurChild) {
    ImagePtr const input = blobs();
    Request const request = Request::tile(kFrame, Box(8, 4, 50, 33));
    auto const cpu = test::cpuEngine();
    Harness adjust("matteAdjust");
    adjust.input("input", input).param("blur", Value(Point2D{30, 15})).param("invert", Value(true));
    test::Result const got = adjust.eval(request, *cpu);
    Harness invert("matteAdjust");
    invert.input("input", input).param("invert", Value(true));
    Harness blur("blur");
    blur.input("input", invert.eval(Request::whole(kFrame), *cpu).image).param("size", Value(Point2D{30, 15}));
    test::Result const want = blur.eval(request, *cpu);
    ASSERT_TRUE(got.image && want.image);
    ASSERT_EQ(got.image->dod, want.image->dod);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, want.image->dod), 1e-6);
}

struct WrapCase {
    char const* name;
    double wrap;
    Point2D blur;
};
void PrintTo(WrapCase const& c, std::ostream* os) { *os << c.name; }

class MatteAdjustWrap : public ::testing::TestWithParam<WrapCase> {};

// The wrap multiplies the matte P by its copy B blurred by wrap / 1.5, at a = min(1, wrap / 10):
// clamp(P (a B + 1 - a), 0, 1).
TEST_P(MatteAdjustWrap, ChokesTheMatteByItsBlurredCopy) {
    WrapCase const& c = GetParam();
    ImagePtr const input = blobs();
    Request const request = Request::tile(kFrame, Box(6, 3, 55, 36));
    auto const cpu = test::cpuEngine();
    Harness adjust("matteAdjust");
    adjust.input("input", input).param("wrap", Value(c.wrap)).param("blur", Value(c.blur));
    test::Result const got = adjust.eval(request, *cpu);
    Harness first("blur");  // P: the matte after the blur step, over the whole frame
    first.input("input", input).param("size", Value(c.blur));
    ImagePtr const p = first.eval(Request::whole(kFrame), *cpu).image;
    Harness second("blur");
    second.input("input", p).param("size", Value(float(c.wrap / 1.5)));
    ImagePtr const b = second.eval(request, *cpu).image;
    ASSERT_TRUE(got.ok && got.image && p && b);
    ASSERT_TRUE(got.image->dod.contains(request.roi));
    double const a = std::min(1.0, c.wrap / 10);
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x) {
            double const pv = test::at(*p, x, y), bv = test::at(*b, x, y);
            ASSERT_NEAR(test::at(*got.image, x, y), std::clamp(pv * (a * bv + 1 - a), 0.0, 1.0), 1e-5) << x << "," << y;
        }
    EXPECT_EQ(adjust.computeROI(request), first.computeROI(Request::tile(kFrame, second.computeROI(request))));
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteAdjustWrap,
                         ::testing::Values(WrapCase{"half", 5, {0, 0}}, WrapCase{"capped", 20, {0, 0}},
                                           WrapCase{"afterABlur", 8, {25, 10}}));

// What it reads: the blur's reach (asked of the blur child), then the shrink's; its domain spreads
// by the blur.
TEST(MatteAdjust, ReadsTheBlurAndShrinkReach) {
    Request const request = Request::tile(Size{200, 100}, Box(50, 40, 90, 60));
    Harness blur("blur");
    blur.param("size", Value(Point2D{20, 10}));
    Harness adjust("matteAdjust");
    adjust.param("blur", Value(Point2D{20, 10}));
    EXPECT_EQ(adjust.computeROI(request), blur.computeROI(request));
    auto const [ok, out] = adjust.prepare(request);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.roi, blur.computeROI(request));
    EXPECT_EQ(out.dod, blur.prepare(request).second.dod);
    adjust.param("adjust", Value(-3.5));
    EXPECT_EQ(adjust.computeROI(request), blur.computeROI(request).grown(4, 4));
    Harness plain("matteAdjust");
    EXPECT_EQ(plain.computeROI(request), request.roi);
}

// A picture with more channels is adjusted through its alpha.
TEST(MatteAdjust, ReadsTheAlphaOfPicturesWithMoreChannels) {
    ImagePtr const rgba = test::picture(kFrame, 9);
    Harness h("matteAdjust");
    h.input("input", rgba).param("clipBlack", Value(30.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            float const a = test::at(*rgba, x, y, 3);
            ASSERT_NEAR(test::at(*r.image, x, y), a < 0.3f ? 0.0f : (a - 0.3f) / 0.7f, 1e-6);
        }
}

// No input: true and nothing; a request that misses the matte (and its blur): an empty matte.
TEST(MatteAdjust, NothingToAdjust) {
    auto const cpu = test::cpuEngine();
    Harness none("matteAdjust");
    test::Result const r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
    Harness missed("matteAdjust");
    missed.input("input", ramp(Box(0, 0, 20, 20))).param("adjust", Value(-2.0)).param("invert", Value(true));
    test::Result const m = missed.eval(Request::tile(kFrame, Box(30, 0, 60, 40)), *cpu);
    ASSERT_TRUE(m.ok && m.image);
    EXPECT_TRUE(m.image->dod.isEmpty());
}

int const conformance = test::addConformance(
    {"matteAdjust",
     {{"levels", {{"clipBlack", Value(10.0)}, {"clipWhite", Value(25.0)}, {"opacity", Value(80.0)}, {"invert", Value(true)}}},
      {"shrink", {{"adjust", Value(-2.5)}}},
      {"grow", {{"adjust", Value(3.0)}, {"clipBlack", Value(40.0)}}},
      {"blur", {{"blur", Value(Point2D{40, 20})}, {"adjust", Value(1.5)}}},
      {"wrap", {{"wrap", Value(12.0)}, {"adjust", Value(-1.0)}}}},
     {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::matteAdjust_test
