// "accumulate": float RGBA against OpenCV's scaleAdd; the four layout rules against the direct
// formula; an amount of 0 (the background object, the foreground neither prepared nor evaluated);
// disjoint pictures; missing pictures; a NaN amount; a missing kernel; the conformance table.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>

#include "core/Exception.h"
#include "ops/generator/tests/RecordingInputs.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::accumulate_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// Width and height differ, so a result with x and y exchanged would not match.
Size const kFrame{56, 40};
// The frame as a box, written out by hand: it has to change together with kFrame, as does the 56
// by 40 union spelled out in the amount-zero test.
Box const kAll(0, 0, 56, 40);

// A null picture leaves its input unconnected, which is how the missing-picture cases are made.
// The engine and the harness end with this call, while callers go on reading the returned image.
test::Result accumulate(ImagePtr const& fg, ImagePtr const& bg, double amount, Request const& r = Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    test::Harness h("accumulate");
    if (fg) h.input("foreground", fg);
    if (bg) h.input("background", bg);
    h.param("amount", Value(amount));
    return h.eval(r, *cpu);
}

TEST(Accumulate, EqualsOpenCVsScaleAddOnFloatRGBA) {
    ImagePtr const fg = test::picture(kFrame, 3), bg = test::picture(kFrame, 4);
    // The percentages become weights of 1, 0.375 and 0.001, so a plain sum, a fraction and a
    // barely visible contribution are all covered.
    for (double amount : {100.0, 37.5, 0.1}) {
        test::Result const r = accumulate(fg, bg, amount);
        ASSERT_TRUE(r.ok && r.image);
        // These matrices wrap the pictures' memory without copying it, so the pictures must
        // outlive them. Each row is found by rowBytes, and data is taken as pixel (0, 0) of four
        // float channels, so this holds only for RGBA float pictures that cover the whole frame.
        cv::Mat const f(kFrame.height, kFrame.width, CV_32FC4, fg->data, std::size_t(fg->rowBytes));
        cv::Mat const b(kFrame.height, kFrame.width, CV_32FC4, bg->data, std::size_t(bg->rowBytes));
        cv::Mat want;
        // scaleAdd computes f times the weight plus b for each channel. The weight is formed in
        // single precision, for example 37.5 x 0.01 = 0.375.
        cv::scaleAdd(f, float(amount) * 0.01f, b, want);
        cv::Mat const got(kFrame.height, kFrame.width, CV_32FC4, r.image->data, std::size_t(r.image->rowBytes));
        // The infinity norm is the largest absolute difference over all pixels and channels, so a
        // single wrong value fails the test instead of being averaged away.
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1e-6) << amount;
    }
}

// The output takes the background's layout: four channels b + f w (a one-channel foreground's
// value in each), one channel b + f.a w.
TEST(Accumulate, FollowsTheFourLayoutRules) {
    struct Case {
        char const* name;
        Image::ChannelMask fg, bg;
    };
    Case const cases[] = {{"single over single", Image::kChannelMask_A, Image::kChannelMask_A},
                          {"single over four", Image::kChannelMask_A, Image::kChannelMask_RGBA},
                          {"four over single", Image::kChannelMask_RGBA, Image::kChannelMask_A},
                          {"four over four", Image::kChannelMask_RGBA, Image::kChannelMask_RGBA},
                          {"two over four", Image::kChannelMask_Dual, Image::kChannelMask_RGBA}};
    // The weight of the amount of 60 passed to accumulate below; the two must change together.
    float const w = 0.6f;
    for (Case const& c : cases) {
        ImagePtr const fg = test::picture(kFrame, 5, Box(), c.fg), bg = test::picture(kFrame, 6, Box(), c.bg);
        test::Result const r = accumulate(fg, bg, 60.0);
        ASSERT_TRUE(r.ok && r.image) << c.name;
        EXPECT_EQ(r.image->channelMask, c.bg) << c.name;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                // Both pictures are read through pixelAt, so for one and two channels the expected
                // values rest on how it widens them to four.
                Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y);
                // With a one-channel background only the foreground's alpha counts, and the same
                // sum is expected in all four members that pixelAt returns.
                Pixel const want = c.bg == Image::kChannelMask_A
                                       ? Pixel{f.a * w + b.a, f.a * w + b.a, f.a * w + b.a, f.a * w + b.a}
                                       : Pixel{f.r * w + b.r, f.g * w + b.g, f.b * w + b.b, f.a * w + b.a};
                // An assertion, not an expectation, so the first wrong pixel ends the test instead
                // of reporting up to 2240 of them per case.
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want)) << c.name << " at " << x << "," << y;
            }
    }
}

// Alpha adds like colour, and nothing is clamped.
TEST(Accumulate, AddsAlphaLikeColourUnclamped) {
    // At a weight of 0.5 the white foreground adds 0.5 to each channel: 0.9 becomes 1.4, 0.2
    // becomes 0.7, and blue and alpha become 1.5. A clamp at 1 would show in three of the four.
    ImagePtr const fg = test::flat(kAll, Pixel{1, 1, 1, 1}), bg = test::flat(kAll, Pixel{0.9f, 0.2f, 1, 1});
    test::Result const r = accumulate(fg, bg, 50.0);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 7, 9), Pixel{1.4f, 0.7f, 1.5f, 1.5f}));
}

// Disjoint pictures: the output covers their union within the request, zero between them.
TEST(Accumulate, DisjointPicturesGiveTheirUnionZeroBetween) {
    ImagePtr const fg = test::flat(Box(2, 2, 12, 10), Pixel{0.5f, 0.5f, 0.5f, 0.5f});
    ImagePtr const bg = test::flat(Box(30, 20, 50, 36), Pixel{0.25f, 0, 0, 1});
    test::Result const r = accumulate(fg, bg, 100.0, Request::tile(kFrame, Box(0, 0, 45, 40)));
    ASSERT_TRUE(r.ok && r.image);
    // The union of the two boxes is (2, 2, 50, 36); the requested tile ends at x = 45 and cuts the
    // right edge there.
    EXPECT_EQ(r.image->dod, Box(2, 2, 45, 36));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 5), Pixel{0.5f, 0.5f, 0.5f, 0.5f}));
    // Column 20 lies past the foreground's end at 12 and before the background's start at 30, so
    // neither picture contributes.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 20, 15), Pixel{}));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 40, 30), Pixel{0.25f, 0, 0, 1}));
}

// At an amount of 0 the background object itself is the output; the foreground is neither
// prepared nor evaluated. A NaN amount is not 0.
TEST(Accumulate, AmountZeroHandsOnTheBackgroundAlone) {
    // The operator is driven directly, in the order init, prepare, eval, so that the recording
    // inputs can tell which pictures each step asked for.
    boost::intrusive_ptr<Operator> op(Operator::create("accumulate"));
    ASSERT_TRUE(op);
    test::RecordingInitContext init;
    ASSERT_TRUE(op->init(init));
    auto const cpu = test::cpuEngine();
    // The background covers only part of the frame while the union of both boxes fills it, so the
    // output box alone tells the two outcomes apart.
    ImagePtr const bg = test::picture(kFrame, 4, Box(0, 0, 30, 30)), fg = test::picture(kFrame, 3, Box(20, 20, 56, 40));
    for (double amount : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        // New for each amount, so the counts below start from nothing.
        test::RecordingInputs in;
        in.image("foreground", fg).image("background", bg).param("amount", Value(amount));
        Operator::OutputContext out = test::outputContext(Request::whole(kFrame), cpu.get());
        EXPECT_TRUE(op->prepare(ID("output"), in, out));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        EXPECT_TRUE(op->eval(ID("output"), in, ctx));
        // NaN compares unequal to 0, so the second round expects the ordinary path: the full
        // union, a new image, and the foreground prepared and evaluated once.
        bool const zero = amount == 0.0;
        EXPECT_EQ(out.dod, zero ? bg->dod : Box(0, 0, 56, 40)) << amount;
        // Compares addresses, not pixels: at 0 even an exact copy of the background would fail,
        // and for NaN the background object itself would.
        EXPECT_EQ(ctx.image.get() == bg.get(), zero) << amount;
        EXPECT_EQ(std::count(in.prepared.begin(), in.prepared.end(), "foreground"), zero ? 0 : 1) << amount;
        EXPECT_EQ(std::count(in.evaluated.begin(), in.evaluated.end(), "foreground"), zero ? 0 : 1) << amount;
    }
}

// The two inputs are not symmetric: without a foreground the result has the background's pixels,
// without a background there is neither success nor an image.
TEST(Accumulate, AMissingForegroundHandsOnTheBackgroundAMissingBackgroundFails) {
    ImagePtr const bg = test::picture(kFrame, 4);
    test::Result const r = accumulate(nullptr, bg, 50.0);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *bg, kAll), 0.0);
    test::Result const none = accumulate(test::picture(kFrame, 3), nullptr, 50.0);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
}

// Both pictures are connected, so the missing kernel is the one thing lacking. It must surface as
// an exception, not as a result with ok false like a missing background.
TEST(Accumulate, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("accumulate");
    h.input("foreground", test::picture(kFrame, 3)).input("background", test::picture(kFrame, 4));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The initializer runs for its side effect: it registers the table during static initialization,
// before main starts the tests. The stored value is not read here.
int const conformance = test::addConformance({"accumulate",
                                              {{"defaults", {}}, {"weighted", {{"amount", Value(35.0)}}}},
                                              {{"foreground"}, {"background"}},
                                              1e-6});

}  // namespace
}  // namespace fxx::accumulate_test
