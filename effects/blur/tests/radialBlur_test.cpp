// The Radial Blur effect "radialBlur": its path against the smear set by hand, its regions, and
// the cases where it must give back its input.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::radialBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

int const conformance = test::addConformance(
    {"radialBlur",
     {{"defaults", {}},
      {"zoom_spin", {{"blurMode", Value(1)}, {"rotationAmount", Value(15.0f)}, {"center", Value(Point2D{0.2f, -0.1f})}}},
      {"blur_falloff", {{"radialAmount", Value(-60.0f)}, {"falloff", Value(40.0f)}, {"edgeMode", Value(0)}}},
      {"manual_mix", {{"smoothMode", Value(1)}, {"smoothness", Value(30.0)}, {"applyMode", Value(1)},
                      {"applyMix", Value(40.0f)}}}},
     {{"input"}},
     2e-4});

Size const kFrame{120, 90};
Box const kWhole(0, 0, 120, 90);

struct SmearCase {
    char const* name;
    int blurMode;
    float radialAmount, rotation, falloff;
    // What the smear gets.
    float scaleStart, scaleEnd, angleStart, angleEnd;
};
void PrintTo(SmearCase const& c, std::ostream* os) { *os << c.name; }

class RadialAsSmear : public ::testing::TestWithParam<SmearCase> {};

// The effect is the smear with the path its table gives, to the bit.
TEST_P(RadialAsSmear, EqualsTheSmearSetByHand) {
    SmearCase const& c = GetParam();
    test::ImagePtr input = test::pattern(kWhole, kFrame, 8);
    Drive radial("radialBlur");
    radial.param("blurMode", Value(c.blurMode)).param("radialAmount", Value(c.radialAmount));
    radial.param("rotationAmount", Value(c.rotation)).param("falloff", Value(c.falloff));
    radial.param("center", Value(Point2D{0.1f, 0.05f}));
    Drive smear("smearBlur");
    smear.param("transform.centerStart", Value(Point2D{0.1f, 0.05f}));
    smear.param("transform.scaleStart", Value(c.scaleStart)).param("transform.scaleEnd", Value(c.scaleEnd));
    smear.param("transform.angleStart", Value(c.angleStart)).param("transform.angleEnd", Value(c.angleEnd));
    smear.param("falloff", Value(-c.falloff));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(20, 10, 70, 50))}) {
        Operator::EvalContext got = radial.eval(r, *cpu, input);
        Operator::EvalContext want = smear.eval(r, *cpu, input);
        ASSERT_TRUE(got.image && want.image);
        EXPECT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(test::maxDifference(test::pictureOf(*got.image), test::pictureOf(*want.image), r.roi), 0.0);
    }
}

// R = 0.74 x amount / 100; "Zoom" 20 ends at 114.8 %, -100 at 1 / 1.74; "Blur" 20 runs from 1 / S
// to S with S = 1.074 whatever the sign.
float const kS20 = std::abs(0.74f * 0.2f / 2) + 1;  // about 1.074

INSTANTIATE_TEST_SUITE_P(
    Cases, RadialAsSmear,
    ::testing::Values(SmearCase{"zoom20", 1, 20, 0, 0, 100, 100 * (1 + 0.74f * 0.2f), 0, 0},
                      SmearCase{"zoomMinus100", 1, -100, 10, 30, 100, 100 * (1 / (1 - 0.74f * -1.0f)), 0, 10},
                      SmearCase{"blur20", 0, 20, 5, -20, 100 * (1 / kS20), 100 * kS20, -5, 5},
                      SmearCase{"blurMinus20", 0, -20, 5, 0, 100 * (1 / kS20), 100 * kS20, -5, 5}));

TEST(RadialBlur, ZoomTwentyEndsAt114Point8Percent) {
    EXPECT_FLOAT_EQ(100 * (1 + 0.74f * 20 / 100), 114.8f);
}

// Amount 0, rotation 0: every sample is the input, so the output is the input.
TEST(RadialBlur, NoAmountReturnsTheInput) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 4);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (int mode : {0, 1}) {
        Drive radial("radialBlur");
        radial.param("blurMode", Value(mode)).param("radialAmount", Value(0.0f));
        Operator::EvalContext ctx = radial.eval(Request::whole(kFrame), *cpu, input);
        ASSERT_TRUE(ctx.image);
        Picture got = test::pictureOf(*ctx.image);
        if (ctx.image->alphaType == Image::ALPHA_STRAIGHT)
            for (std::size_t i = 0; i < got.v.size(); i += 4)
                for (int ch = 0; ch < 3; ++ch) got.v[i + ch] *= got.v[i + 3];
        EXPECT_LT(test::maxDifference(got, test::pictureOf(*input), kWhole), 2e-5) << mode;
    }
}

// It asks for what the smear reads (beyond the tile) but keeps the input's domain.
TEST(RadialBlur, AsksForWhatTheSmearReadsAndKeepsTheDomain) {
    Drive radial("radialBlur");
    radial.param("blurMode", Value(1)).param("radialAmount", Value(50.0f));
    Request r = Request::tile(Size{1920, 1080}, Box(100, 100, 200, 200));
    auto [ok, out] = radial.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.dod, Box(0, 0, 1920, 1080));
    // The last sample scales by 1.37 about the middle (960, 540): the tile's far corner (200, 200)
    // reads (200 - 960) / 1.37 + 960 = 405.3 and (200 - 540) / 1.37 + 540 = 291.8, a pixel more for
    // the bilinear taps; the first sample reads the tile itself.
    EXPECT_EQ(out.roi, Box(99, 99, 407, 293));
}

TEST(RadialBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("radialBlur", kFrame);
}

}  // namespace
}  // namespace fxx::radialBlur_test
