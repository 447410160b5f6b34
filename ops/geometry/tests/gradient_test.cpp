// "gradient": the ramp of every type against its direct formula for the default corners, against
// a double-precision projective reference for pinned corners, sizes and angles; angle and size
// rules, a size below the minimum, prepare's region; the conformance table (both engines, tiles).
#include <gtest/gtest.h>

#include <cmath>

#include "ops/geometry/tests/MatteReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::gradient_test {
namespace {

using test::Request;

Size const kFrame{64, 40};

float at(Image const& image, int x, int y) { return *reinterpret_cast<float const*>(image.pixel(x, y)); }

test::ImagePtr render(std::vector<std::pair<char const*, Value>> const& params, Request const& r = Request::whole(kFrame)) {
    test::Harness h("gradient");
    for (auto const& [id, v] : params) h.param(id, v);
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(r, *cpu);
    EXPECT_TRUE(res.ok && res.image);
    return res.image;
}

TEST(Gradient, EveryTypeWithTheDefaultsFollowsItsFormula) {
    double const W = kFrame.width, H = kFrame.height;
    struct Case {
        int type;
        double (*value)(double x, double y, double W, double H);
    };
    Case const cases[] = {
        {0, [](double, double y, double, double H) { return 1 - y / H; }},
        {1, [](double, double y, double, double H) { return y / H; }},
        {2, [](double x, double, double W, double) { return 1 - x / W; }},
        {3, [](double x, double, double W, double) { return x / W; }},
        {4, [](double, double y, double, double H) { return std::abs(2 * y / H - 1); }},
        {5, [](double x, double, double W, double) { return std::abs(1 - 2 * x / W); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        auto image = render({{"type", Value(std::int32_t(c.type))}});
        ASSERT_EQ(image->channelMask, Image::kChannelMask_A);
        ASSERT_EQ(image->dod, Box(0, 0, kFrame.width, kFrame.height));
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                ASSERT_NEAR(at(*image, x, y), std::clamp(c.value(x, y, W, H), 0.0, 1.0), 2e-6) << x << "," << y;
    }
}

TEST(Gradient, AnglesTurnOneTypeIntoAnother) {
    auto a = render({{"type", Value(std::int32_t(1))}, {"angle", Value(90.0f)}});
    auto b = render({{"type", Value(std::int32_t(2))}});
    auto c = render({{"type", Value(std::int32_t(0))}});
    auto d = render({{"type", Value(std::int32_t(1))}, {"angle", Value(180.0f)}});
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_LE(test::maxDifference(*a, *b, all), 2e-6);
    EXPECT_LE(test::maxDifference(*c, *d, all), 2e-6);
}

TEST(Gradient, SizeShortensTheRampAboutTheMiddle) {
    // Size 50: 0 to 1 between the quarter and three-quarter rows, clamped outside.
    auto half = render({{"type", Value(std::int32_t(1))}, {"size", Value(50.0)}});
    for (int y = 0; y < kFrame.height; ++y) {
        double want = std::clamp((y / double(kFrame.height) - 0.25) * 2, 0.0, 1.0);
        ASSERT_NEAR(at(*half, 7, y), want, 2e-6) << y;
    }
    // Size 199: only the middle of the ramp shows, about 0.249 to 0.751.
    auto wide = render({{"type", Value(std::int32_t(1))}, {"size", Value(199.0)}});
    EXPECT_NEAR(at(*wide, 0, 0), 0.5 - 0.5 / 1.99, 1e-5);
    EXPECT_NEAR(at(*wide, 0, kFrame.height - 1), 0.5 + (0.5 - 1.0 / kFrame.height) / 1.99, 1e-5);
}

TEST(Gradient, MovedCornersPinTheRamp) {
    // The quadrilateral shrunk to the middle half of the frame: the ramp runs over its rows.
    auto image = render({{"type", Value(std::int32_t(1))},
                         {"ul", Value(Point2D{-0.25f, -0.25f})},
                         {"ur", Value(Point2D{0.25f, -0.25f})},
                         {"lr", Value(Point2D{0.25f, 0.25f})},
                         {"ll", Value(Point2D{-0.25f, 0.25f})}});
    for (int y = 0; y < kFrame.height; ++y)
        ASSERT_NEAR(at(*image, 30, y), std::clamp((y / double(kFrame.height) - 0.25) * 2, 0.0, 1.0), 2e-5) << y;
}

// Pinned quadrilaterals (slanted, in perspective, smaller and larger than the frame), sizes and
// angles, every type, against the homography computed in double.
TEST(Gradient, FollowsTheProjectiveReference) {
    test::matte::GradientCase const pins[] = {
        {0, 100, 0, {{-0.4f, -0.45f}, {0.55f, -0.5f}, {0.45f, 0.4f}, {-0.5f, 0.5f}}},
        {0, 60, 25, {{-0.3f, -0.4f}, {0.3f, -0.35f}, {0.5f, 0.5f}, {-0.5f, 0.45f}}},
        {0, 170, -120, {{-0.7f, -0.6f}, {0.6f, -0.55f}, {0.65f, 0.7f}, {-0.6f, 0.6f}}},
    };
    double const W = kFrame.width, H = kFrame.height;
    for (test::matte::GradientCase c : pins)
        for (int type = 0; type < 6; ++type) {
            c.type = type;
            SCOPED_TRACE(testing::Message() << "type " << type << " size " << c.size << " angle " << c.angle);
            auto image = render({{"type", Value(std::int32_t(type))},
                                 {"size", Value(c.size)},
                                 {"angle", Value(float(c.angle))},
                                 {"ul", Value(c.corners[0])},
                                 {"ur", Value(c.corners[1])},
                                 {"lr", Value(c.corners[2])},
                                 {"ll", Value(c.corners[3])}});
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x)
                    ASSERT_NEAR(at(*image, x, y), test::matte::gradientAt(c, W, H, x, y), 1e-5) << x << "," << y;
        }
}

// A size of 0 would divide by zero: it counts as the declared minimum 1 (as do other values below
// it), so the matte stays finite and equals the one of size 1.
TEST(Gradient, SizeBelowTheMinimumCountsAsOne) {
    auto one = render({{"type", Value(std::int32_t(1))}, {"size", Value(1.0)}});
    for (double size : {0.0, 0.25, -3.0}) {
        auto image = render({{"type", Value(std::int32_t(1))}, {"size", Value(size)}});
        Box const all(0, 0, kFrame.width, kFrame.height);
        EXPECT_TRUE(test::allFinite(*image, all)) << size;
        EXPECT_EQ(test::maxDifference(*image, *one, all), 0.0) << size;
    }
}

TEST(Gradient, PrepareCoversWhateverIsAsked) {
    test::Harness h("gradient");
    Request r = Request::tile(kFrame, Box(3, 4, 20, 30));
    r.dod = Box();
    auto [ok, out] = h.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.dod.isInfinite());
    EXPECT_EQ(out.channelMask, std::uint32_t(Image::kChannelMask_A));
    auto tile = render({}, Request::tile(kFrame, Box(3, 4, 20, 30)));
    EXPECT_EQ(tile->dod, Box(3, 4, 20, 30));
    auto empty = render({}, Request::tile(kFrame, Box()));
    EXPECT_TRUE(empty->dod.isEmpty());
}

int const conformance = [] {
    test::Conformance c{"gradient",
                        {{"ramp", {}},
                         {"strip", {{"type", Value(std::int32_t(5))}, {"angle", Value(30.0f)}}},
                         {"pinned", {{"size", Value(60.0)}, {"ur", Value(Point2D{0.7f, -0.2f})}}}}};
    c.needsInput = false;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::gradient_test
