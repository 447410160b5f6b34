// "brightness": the gain on pictures (colour scaled, alpha kept, unclamped) and on mattes (scaled
// and clamped), against the product written out; the documented values.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::brightness_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Box const kBox(1, 2, 45, 30);

// The parameter is the gain; each value runs the picture checks in both alpha states and then the
// matte check.
class BrightnessGain : public ::testing::TestWithParam<double> {};

TEST_P(BrightnessGain, ScalesColourAndClampsMattes) {
    // Narrowed once so the expected products are single-precision. The comparisons are exact, and
    // 0.35 has no exact binary form, so a product taken in double and then rounded could differ in
    // the last bit.
    float const s = float(GetParam());
    auto const cpu = test::cpuEngine();
    // One expectation serves both states: with alpha kept, scaling a premultiplied colour scales
    // the straight colour by the same factor.
    for (Image::AlphaType alpha : {Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT}) {
        ImagePtr const picture = test::chart(kBox, 4, 3, -0.2f, 1.4f, alpha);
        Harness h("brightness");
        h.param("brightness", Value(GetParam())).input("input", picture);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_NE(r.image.get(), picture.get());  // a new image even for a gain of 1
        EXPECT_EQ(r.image->alphaType, alpha);
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                // No clamp here: at a gain of 10, a component of 1.4 must come out near 14 and one
                // of -0.2 near -2. At a gain of 0 negative components may give -0, which compares
                // equal to 0.
                for (int c = 0; c < 3; ++c) ASSERT_EQ(test::at(*r.image, x, y, c), test::at(*picture, x, y, c) * s);
                ASSERT_EQ(test::at(*r.image, x, y, 3), test::at(*picture, x, y, 3));
            }
    }
    // The range passes both ends of [0, 1], so even a gain of 1 changes the matte: -0.2 becomes 0
    // and 1.4 becomes 1.
    ImagePtr const matte = test::chart(kBox, 1, 4, -0.2f, 1.4f);
    Harness h("brightness");
    h.param("brightness", Value(GetParam())).input("input", matte);
    test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x)
            ASSERT_EQ(test::at(*r.image, x, y, 0), std::clamp(test::at(*matte, x, y, 0) * s, 0.0f, 1.0f));
}

INSTANTIATE_TEST_SUITE_P(Gains, BrightnessGain, ::testing::Values(1.0, 0.0, 0.35, 4.0, 10.0));

TEST(Brightness, DocumentedValues) {
    auto const cpu = test::cpuEngine();
    // The chart only supplies a one-pixel image; its values are overwritten below.
    ImagePtr const picture = test::chart(Box(0, 0, 1, 1), 4, 1);
    float* p = reinterpret_cast<float*>(picture->pixel(0, 0));
    p[0] = p[1] = p[2] = 0.5f, p[3] = 0.8f;
    ImagePtr const matte = test::chart(Box(0, 0, 1, 1), 1, 1);
    *reinterpret_cast<float*>(matte->pixel(0, 0)) = 0.5f;
    Harness h("brightness");
    h.param("brightness", Value(4.0)).input("input", picture);
    test::Result r = h.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_EQ(test::at(*r.image, 0, 0, 0), 2.0f);
    EXPECT_EQ(test::at(*r.image, 0, 0, 3), 0.8f);
    // Same harness and gain, now with the matte: 0.5 * 4 = 2 is clamped to 1, where the picture
    // kept 2.
    h.input("input", matte);
    r = h.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_EQ(test::at(*r.image, 0, 0, 0), 1.0f);
}

// A request reaching past the input is cut to it, and a missing input gives no image at all.
TEST(Brightness, RegionsAndMissingInput) {
    auto const cpu = test::cpuEngine();
    Harness h("brightness");
    h.param("brightness", Value(2.0)).input("input", test::chart(kBox, 4, 1));
    // The request overlaps kBox in columns 1 to 19 and rows 2 to 29, which as a half-open box is
    // (1, 2, 20, 30).
    test::Result r = h.eval(Request::tile(Size{160, 90}, Box(-20, -20, 20, 100)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(1, 2, 20, 30));
    Harness none("brightness");
    r = none.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_FALSE(r.image);
}

int const conformance =
    test::addConformance({"brightness", {{"darker", {{"brightness", Value(0.4)}}}, {"brighter", {{"brightness", Value(3.5)}}}}});
// Kept apart from the picture cases because the single-channel input is set for the entry as a
// whole.
int const matte = test::addConformance(
    {"brightness", {{"matte", {{"brightness", Value(1.7)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::brightness_test
