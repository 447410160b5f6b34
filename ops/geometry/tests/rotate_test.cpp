// "rotate" on the CPU engine: whole turns hand the input back, the rotation about the data box's
// centre against the direct formula and OpenCV's quarter turn, the widened region, and alpha.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

#include "framework/OpAdapter.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rotate_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

constexpr double kPi = 3.14159265358979323846;

test::Result rotated(ImagePtr const& input, float angle, Request const& r, int mode = 1, bool clip = true, bool draft = false) {
    Harness h("rotate");
    h.param("angle", Value(angle)).param("edgeMode", Value(mode)).param("clip", Value(clip)).param("draft", Value(draft));
    if (input) h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// Within 0.001 degrees of a whole turn, and for angles that are not numbers, the input object
// itself comes back with its own data box, straight alpha and all; 0.002 degrees rotates.
TEST(Rotate, WholeTurnsHandTheInputBack) {
    ImagePtr const input = test::geo::noise({40, 30}, Box(2, 3, 36, 28), Image::kChannelMask_RGBA, 1);
    input->alphaType = Image::ALPHA_STRAIGHT;
    Request const r = Request::whole({40, 30});
    for (float angle : {0.0f, 360.0f, -720.0f, 0.0005f, 359.9995f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
        test::Result const res = rotated(input, angle, r);
        EXPECT_TRUE(res.ok);
        EXPECT_EQ(res.image.get(), input.get()) << angle;
    }
    test::Result const turned = rotated(input, 0.002f, r);
    EXPECT_NE(turned.image.get(), input.get());
    EXPECT_EQ(turned.image->dod, r.roi);
    EXPECT_FALSE(rotated(nullptr, 30, r).ok);
}

TEST(Rotate, MinusNinetyIsTwoHundredSeventy) {
    ImagePtr const input = test::geo::noise({40, 30}, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 2);
    for (int mode : {0, 1, 2}) {
        Request const r = Request::whole({40, 30});
        EXPECT_EQ(test::geo::maxDiff(*rotated(input, -90, r, mode).image, *rotated(input, 270, r, mode).image, r.roi), 0.0) << mode;
    }
}

// An edge mode the menu does not hold leaves the corners transparent, as "Transparent" does; the
// other modes fill them.
TEST(Rotate, EdgeModesOutsideTheMenuAreTransparent) {
    ImagePtr const input = test::geo::noise({40, 30}, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 3);
    Request const r = Request::whole({40, 30});
    ImagePtr const transparent = rotated(input, 30, r, 0).image;
    for (int mode : {3, 7, -1})
        EXPECT_EQ(test::geo::maxDiff(*rotated(input, 30, r, mode).image, *transparent, r.roi), 0.0) << mode;
    EXPECT_GT(test::geo::maxDiff(*rotated(input, 30, r, 1).image, *transparent, r.roi), 0.0);
}

// A quarter turn in draft on an odd square about its centre pixel is OpenCV's anticlockwise turn.
TEST(Rotate, QuarterTurnDraftIsOpenCVsRotation) {
    int const n = 31;
    ImagePtr const input = test::geo::noise({n, n}, Box(0, 0, n, n), Image::kChannelMask_RGBA, 3);
    cv::Mat const src(n, n, CV_32FC4, input->data, std::size_t(input->rowBytes));
    cv::Mat want;
    cv::rotate(src, want, cv::ROTATE_90_COUNTERCLOCKWISE);
    ImagePtr const out = rotated(input, 90, Request::whole({n, n}), 0, true, true).image;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(test::geo::at(*out, x, y, c), want.at<cv::Vec4f>(y, x)[c]) << x << "," << y;
}

// Output (x, y) samples c + Rot(a) ((x, y) - c), c the integer centre of the data box: the
// direct formula in double with the bilinear blend, to 1e-4.
TEST(Rotate, TurnsAboutTheDataBoxCentre) {
    Box const dod(3, 1, 46, 30);  // centre (24, 15)
    ImagePtr const input = test::geo::noise({50, 32}, dod, Image::kChannelMask_RGBA, 4);
    for (float angle : {30.0f, -135.0f}) {
        ImagePtr const out = rotated(input, angle, Request::whole({50, 32}), 1).image;
        double const a = double(std::fmod(angle + 360.0f, 360.0f)) * kPi / 180, c = std::cos(a), s = std::sin(a);
        double worst = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 50; ++x) {
                double const qx = 24 + c * (x - 24) - s * (y - 15), qy = 15 + s * (x - 24) + c * (y - 15);
                auto lerp = [](double d) { return std::fabs(d) < 1 ? 1 - std::fabs(d) : 0.0; };
                std::vector<double> const want = test::geo::filtered(*input, dod, 1, lerp, 1.0, qx, qy);
                for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::fabs(test::geo::at(*out, x, y, ch) - want[std::size_t(ch)]));
            }
        EXPECT_LT(worst, 1e-4) << angle;
    }
}

// Without clip the region widens to hold the rotated request, and the caller's request becomes it.
TEST(Rotate, WithoutClipTheRegionWidens) {
    ImagePtr const input = test::geo::noise({64, 48}, Box(0, 0, 64, 48), Image::kChannelMask_RGBA, 5);
    OpAdapter rotate;
    ASSERT_TRUE(rotate.init(ID("rotate"), static_cast<Host const*>(nullptr)));
    auto const cpu = test::cpuEngine();
    for (float angle : {30.0f, 90.0f, 200.0f}) {
        OpAdapter::ExecContext ec(rotate);
        ec.setInput(ID("input"), input).setParam(ID("angle"), Value(angle));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::tile({64, 48}, Box(10, 8, 40, 30)), cpu.get());
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        EXPECT_EQ(ctx.output.roi, ctx.image->dod);
        double const a = double(angle) * kPi / 180, c = std::cos(a), s = std::sin(a);
        for (auto const& [x, y] : {std::pair{10, 8}, {40, 8}, {10, 30}, {40, 30}}) {
            double const ox = 32 + c * (x - 32) + s * (y - 24), oy = 24 - s * (x - 32) + c * (y - 24);
            EXPECT_LE(ctx.image->dod.x0, ox + 1e-3);
            EXPECT_GE(ctx.image->dod.x1, ox - 1e-3);
            EXPECT_LE(ctx.image->dod.y0, oy + 1e-3);
            EXPECT_GE(ctx.image->dod.y1, oy - 1e-3);
        }
    }
}

// The input is premultiplied unless the host works in straight alpha; one channel stays one.
TEST(Rotate, AlphaAndChannels) {
    ImagePtr const input = test::geo::noise({21, 21}, Box(0, 0, 21, 21), Image::kChannelMask_RGBA, 6);
    input->alphaType = Image::ALPHA_STRAIGHT;
    Request r = Request::whole({21, 21});
    ImagePtr const premultiplied = rotated(input, 180, r, 0, true, true).image;
    EXPECT_EQ(premultiplied->alphaType, Image::ALPHA_PREMULT);
    auto src = [&](int x, int y, int c) { return test::geo::at(*input, 20 - x, 20 - y, c); };
    EXPECT_FLOAT_EQ(float(test::geo::at(*premultiplied, 4, 7, 0)), float(src(4, 7, 0) * src(4, 7, 3)));
    r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    ImagePtr const straight = rotated(input, 180, r, 0, true, true).image;
    EXPECT_EQ(straight->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(test::geo::at(*straight, 4, 7, 0), src(4, 7, 0));
    ImagePtr const gray = test::geo::noise({21, 21}, Box(0, 0, 21, 21), Image::kChannelMask_A, 7);
    ImagePtr const out = rotated(gray, 180, Request::whole({21, 21}), 0, true, true).image;
    EXPECT_EQ(out->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(test::geo::at(*out, 3, 5, 0), test::geo::at(*gray, 17, 15, 0));
}

// Clipped rotations only: unclipped ones write beyond the request by design.
int const conformance = test::addConformance(
    {"rotate",
     {{"repeat", {{"angle", Value(30.0f)}, {"clip", Value(true)}}},
      {"reflect", {{"angle", Value(-75.0f)}, {"edgeMode", Value(2)}, {"clip", Value(true)}}},
      {"transparentHalfTurn", {{"angle", Value(180.0f)}, {"edgeMode", Value(0)}, {"clip", Value(true)}}},
      {"wholeTurn", {{"angle", Value(720.0f)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::rotate_test
