// Polar Warp on the CPU: every setting of the case table against the steps written out plainly
// (PolarWarpOracle.h), whole and in tiles; the disc of the defaults measured against 1.01 x H; the
// two speeds against the angle and offset they stand for; a ramp read without bias; a zero ring width, stretch or swirl
// radius renders finite pixels; a single channel stays single and opaque.
#include <gtest/gtest.h>

#include "effects/warp/tests/PolarCases.h"

namespace fxx::polarWarp_test {
namespace {

using polartest::kFrame;

Box const kWhole(0, 0, kFrame.width, kFrame.height);

class Steps : public ::testing::TestWithParam<polartest::Case> {};

// Tiles take their source and centre from the whole frame, so each equals the reference too.
TEST_P(Steps, CpuFollowsTheSteps) {
    polartest::Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 11);
    for (Box const roi : {kWhole, Box(70, 30, 110, 61), Box(0, 0, 37, 23)}) {
        test::Result const out = polartest::render(c, *cpu, input, roi);
        ASSERT_TRUE(out.ok && out.image) << c.name;
        polartest::Agreement const a = polartest::agreement(*out.image, *input, c.v, roi, false, 1e-3);
        EXPECT_LT(a.worst, 1e-4) << c.name;
        // A float position within rounding of a footprint or pixel step may land on the other side.
        EXPECT_LE(a.far, roi.width() * roi.height() / 200) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Steps, ::testing::ValuesIn(polartest::cases()), [](auto const& info) { return std::string(info.param.name); });

// The sampler takes every tap within the reach on both sides wherever the place falls between
// rows: a ramp comes back unbiased through the filters that reproduce one ("Bilinear" among them),
// and on average through the Gaussian and the sinc (rampRead).
TEST(PolarWarp, TheWindowReadsARampWithoutBias) {
    auto cpu = test::cpuEngine();
    for (int filter : polartest::kRampFilters) EXPECT_LT(polartest::rampRead(*cpu, filter).worst, 0.02) << "filter " << filter;
    for (int filter : polartest::kEvenFilters) EXPECT_LT(std::fabs(polartest::rampRead(*cpu, filter).mean), 0.003) << "filter " << filter;
}

// Defaults, Wrap Y "No": a flat opaque frame fills the disc of radius 1.01 H about the centre
// and nothing beyond it and the filter's reach.
TEST(PolarWarp, TheDefaultDiscHasRadiusOnePointOhOneHeights) {
    auto cpu = test::cpuEngine();
    Size const frame{400, 100};
    Box const all(0, 0, frame.width, frame.height);
    test::ImagePtr const flat = test::picture(frame, 1);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(flat->pixel(x, y));
            p[0] = 0.25f, p[1] = 0.5f, p[2] = 0.75f, p[3] = 1.0f;
        }
    test::Harness h("polarWarp");
    h.param("wrapY", Value(0)).input("input", flat);
    test::Result const out = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(out.ok && out.image);
    // Left of the centre along the row through it (the frame's quarter column: no seam).
    for (auto [dx, inside] : {std::pair{-60, true}, std::pair{-95, true}, std::pair{-115, false}, std::pair{-190, false}}) {
        float const* p = reinterpret_cast<float const*>(out.image->pixel(200 + dx, 50));
        if (inside)
            EXPECT_NEAR(p[3], 1.0f, 1e-5) << dx;
        else
            EXPECT_EQ(p[3], 0.0f) << dx;
    }
}

// Angle Speed 50 turns by half a turn in one second; Radius Offset Speed 100 scrolls one ring
// width in one second, which with Wrap Y tiling is the ring at rest (Radius Offset 360 = 0).
TEST(PolarWarp, SpeedsAndOffsetsAsTheAnglesTheyStandFor) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 5);
    struct Pair {
        char const* name;
        polartest::Case moving;
        polartest::Case still;
        double time;
    };
    std::vector<Pair> const pairs = {
        {"angleSpeed", {"m", {{"angleSpeed", Value(50.0f)}}, {}}, {"s", {{"angle", Value(-180.0f)}}, {}}, 25},
        {"offsetSpeed", {"m", {{"offsetSpeedR", Value(100.0f)}}, {}}, {"s", {}, {}}, 25},
        {"offset360", {"m", {{"offsetR", Value(360.0f)}}, {}}, {"s", {}, {}}, 0},
    };
    for (Pair const& p : pairs) {
        test::Result const a = polartest::render(p.moving, *cpu, input, kWhole, p.time);
        test::Result const b = polartest::render(p.still, *cpu, input, kWhole, 0);
        ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
        int differ = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* u = reinterpret_cast<float const*>(a.image->pixel(x, y));
                float const* v = reinterpret_cast<float const*>(b.image->pixel(x, y));
                double d = 0;
                for (int k = 0; k < 4; ++k) d = std::max(d, double(std::fabs(u[k] - v[k])));
                if (d > 2e-3) ++differ;
            }
        // The rings agree up to float rounding of the radii (a pixel on a ring's seam may flip).
        EXPECT_LE(differ, kFrame.width * kFrame.height / 100) << p.name;
    }
}

// The divisions the steps leave unguarded give finite pixels at their zero settings.
TEST(PolarWarp, ZeroWidthsRenderFinitePixels) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 3);
    std::vector<std::vector<std::pair<char const*, Value>>> const settings = {
        {{"innerR", Value(40.0f)}, {"outerR", Value(40.0f)}},
        {{"innerR", Value(40.0f)}, {"outerR", Value(40.0f)}, {"wrapY", Value(0)}, {"wrapX", Value(0)}},
        {{"stretch", Value(Point2D{0, 0})}},
        {{"stretch", Value(Point2D{0, 100})}, {"wrapX", Value(2)}},
        {{"swirlingR", Value(0.0f)}, {"swirling", Value(45.0f)}},
        {{"swirlingR", Value(0.0f)}},
        {{"angleRepeats", Value(0.0f)}},
    };
    for (auto const& s : settings) {
        polartest::Case const c{"zero", s, {}};
        test::Result const out = polartest::render(c, *cpu, input, kWhole);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_TRUE(test::allFinite(*out.image, kWhole)) << s.front().first;
    }
}

TEST(PolarWarp, OneChannelStaysOneAndOpaque) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const matte = test::picture(kFrame, 9, Box(), Image::kChannelMask_A);
    test::ImagePtr const four = test::picture(kFrame, 9);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* q = reinterpret_cast<float*>(four->pixel(x, y));
            q[0] = q[1] = q[2] = q[3] = *reinterpret_cast<float const*>(matte->pixel(x, y));
        }
    polartest::Case const c = polartest::cases()[1];
    test::Result const one = polartest::render(c, *cpu, matte, kWhole);
    test::Result const wide = polartest::render(c, *cpu, four, kWhole);
    ASSERT_TRUE(one.ok && one.image && wide.ok && wide.image);
    EXPECT_EQ(one.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(one.image->alphaType, Image::ALPHA_OPAQUE);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            worst = std::max(worst, double(std::fabs(*reinterpret_cast<float const*>(one.image->pixel(x, y)) -
                                                     reinterpret_cast<float const*>(wide.image->pixel(x, y))[3])));
    EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace fxx::polarWarp_test
