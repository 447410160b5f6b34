// "softContrast": what it hands the colour engine (the highlights band's gamma, position and
// range), and, with the real engine, its curve.
#include <gtest/gtest.h>

#include "ops/colour/tests/EngineStub.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::softContrast_test {
namespace {

using test::Request;

Size const kFrame{20, 12};

TEST(SoftContrast, DrivesTheHighlightsBandOnly) {
    // This test reads what the stub recorded and the next one needs real pixels, so whichever
    // engine is registered, one of the two is skipped.
    if (!test::engineStubInUse()) GTEST_SKIP() << "the real colour engine is registered";
    auto cpu = test::cpuEngine();
    struct Case {
        std::vector<std::pair<char const*, Value>> set;
        float gamma, pos, range;
    };
    // The gamma changes sign on its way to the engine: 70 arrives as -70. Position and range go
    // through as they are. The first case sets nothing and so fixes the defaults, with -24 as the
    // gamma handed over.
    for (Case const& c : {Case{{}, -24, 100, 80}, Case{{{"gamma", Value(70.0)}, {"position", Value(35.0)}, {"range", Value(10.0)}}, -70, 35, 10}}) {
        test::Harness h("softContrast");
        for (auto const& [id, v] : c.set) h.param(id, v);
        h.input("input", test::picture(kFrame, 2));
        // The evaluation has to come before lastEngineCall is read, because it is what makes the
        // stub record the values.
        ASSERT_TRUE(h.eval(Request::whole(kFrame), *cpu).ok);
        auto const& values = test::lastEngineCall().values;
        ASSERT_EQ(values.count("highlights.gamma"), 1u);
        EXPECT_EQ(values.at("highlights.gamma").toFloat(), c.gamma);
        EXPECT_EQ(values.at("highlights.pos").toFloat(), c.pos);
        EXPECT_EQ(values.at("highlights.range").toFloat(), c.range);
        // Together with the three lookups above, the count proves that no further parameter was
        // handed over.
        EXPECT_EQ(values.size(), 3u);  // every other engine parameter at the engine's default
    }
}

// Gamma stays at its default, so g is the -24 of the test above divided by 100.
TEST(SoftContrast, CurveTakesHalfToAbout0_382) {
    if (test::engineStubInUse()) GTEST_SKIP() << "needs the colour engine";
    // A mid grey at the band's centre (position 50) takes the whole curve: g = -0.24.
    boost::intrusive_ptr<Image> grey(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                 Image::ALPHA_STRAIGHT, Box(0, 0, kFrame.width, kFrame.height)}));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<Pixel*>(grey->pixel(x, y)) = Pixel{0.5f, 0.5f, 0.5f, 1.0f};
    auto cpu = test::cpuEngine();
    test::Harness h("softContrast");
    h.param("position", Value(50.0)).input("input", grey);
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Every pixel of the input is the same grey, so one pixel stands for the picture.
    Pixel const o = *reinterpret_cast<Pixel const*>(r.image->pixel(4, 4));
    double const g = -0.24, x = 0.5;
    // With g = -0.24 and x = 0.5 this is (1.12 - sqrt(1.5376 - 0.48)) / 0.24 = (1.12 - 1.0284) /
    // 0.24, about 0.3817.
    double const want = -(1 - g + g * x - std::sqrt((1 - g) * (1 - g) + 4 * g * x)) / g;  // 0.3817
    EXPECT_NEAR(o.r, want, 1e-4);
    EXPECT_NEAR(o.g, want, 1e-4);
    // A tolerance of zero: alpha must come through unchanged.
    EXPECT_NEAR(o.a, 1.0f, 0.0f);

    // Gamma 0 is tested apart from the formula, which would divide by zero there. The picture has
    // to come back without any difference.
    test::Harness off("softContrast");
    off.param("gamma", Value(0.0)).input("input", grey);
    r = off.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *grey, grey->dod), 0.0);
}

}  // namespace
}  // namespace fxx::softContrast_test
