// "flare_starFilter": the matte by identifier (one 8-bit channel over the request), the documented
// rays of the default star on 1080 rows (their directions, 607.5-pixel reach and ramp to 0 at 241.5
// pixels), Angle turning them, the softness drawn wider and cut back (against fxx::Blur run on the
// sharp matte by hand), anamorphic rays, stored counts, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "imaging/Blur.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_starFilter_test {
namespace {

using test::ImagePtr;

Size const kHd{1920, 1080};

// A one-channel matte's value (8-bit or float, as the harness hands results back).
float valueAt(Image const& m, int x, int y) {
    if (!m.dod.contains(x, y)) return 0.0f;
    if (m.format == Image::kFormat_Float) return m.row<float>(y)[x - m.dod.x0];
    return float(m.row<std::uint8_t>(y)[x - m.dod.x0]) / 255.0f;
}

// The matte along a direction (degrees on the screen, y down) at a distance from the centre.
float along(Image const& m, double degrees, double distance, Point2D centre = Point2D{960, 540}) {
    double const a = degrees * M_PI / 180;
    return valueAt(m, int(std::lround(centre.x + distance * std::cos(a))), int(std::lround(centre.y + distance * std::sin(a))));
}

ImagePtr matte(std::initializer_list<std::pair<char const*, Value>> params, test::Request r = test::Request::whole(kHd)) {
    test::Harness h("flare_starFilter");
    for (auto const& [id, v] : params) h.param(id, v);
    test::Result const out = h.eval(r, *test::cpuEngine());
    EXPECT_TRUE(out.ok && out.image);
    return out.image;
}

TEST(FlareStarFilter, DefaultStarOn1080Rows) {
    ImagePtr const m = matte({});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(m->dod, Box(0, 0, 1920, 1080));
    EXPECT_NEAR(valueAt(*m, 960, 540), 1.0f, 1.0f / 255);
    // Twelve rays turned by 105 degrees from straight up: along 15 + 30 k degrees on the screen.
    for (int k = 0; k < 12; ++k) {
        double const ray = 15 + 30 * k;
        EXPECT_NEAR(along(*m, ray, 120), 1 - 120 / 241.5, 0.02) << ray;
        EXPECT_GT(along(*m, ray, 235), 0.0f) << ray;
        EXPECT_EQ(along(*m, ray, 244), 0.0f) << ray;
        // Between two rays, beyond the valleys (27 pixels out): nothing.
        EXPECT_EQ(along(*m, ray + 15, 60), 0.0f) << ray;
    }
    // Angle 10 turns the rays with it.
    ImagePtr const turned = matte({{"angle", Value(10.0f)}});
    EXPECT_NEAR(along(*turned, 25, 120), 1 - 120 / 241.5, 0.02);
    EXPECT_EQ(along(*turned, 15, 120), 0.0f);
    // Falloff 100 ends the ramp at the centre; falloff 20 lets it run to 0.8 x 607.5 pixels.
    EXPECT_GT(along(*matte({{"falloff", Value(20.0)}}), 15, 450), 0.0f);
    // Anamorphic: the horizontal reach doubles, so the ramp reaches twice as far along x.
    ImagePtr const wide = matte({{"anamorphic", Value(true)}, {"angle", Value(-15.0f)}});  // rays along 0, 30, ...
    EXPECT_GT(along(*wide, 0, 400), 0.0f);
    EXPECT_EQ(along(*wide, 90, 260), 0.0f);
}

TEST(FlareStarFilter, SoftnessDrawsWiderAndCutsBack) {
    // Softness 10 on 1080 rows: 10.8 pixels each way, the matte drawn 11 pixels wider (the element
    // blurs its 8-bit matte, here the float one: a step apart at most).
    Box const tile(700, 300, 1100, 700);
    ImagePtr const soft = matte({{"blur", Value(10.0)}}, test::Request::tile(kHd, tile));
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->dod, tile);
    ImagePtr const sharp = matte({}, test::Request::tile(kHd, Box(689, 289, 1111, 711)));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    ImagePtr const blurred = cpu->create(Image::Descriptor{kHd, sharp->format, sharp->channelMask, Image::ALPHA_OPAQUE,
                                                           sharp->dod},
                                         Image::kType_Host);
    Blur(10.8f, 10.8f).blur(*sharp, *blurred);
    for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x) ASSERT_NEAR(valueAt(*soft, x, y), valueAt(*blurred, x, y), 1.0 / 255) << x << "," << y;
    // Softened, the gaps between rays near the centre fill in.
    EXPECT_GT(valueAt(*soft, 960 + 30, 540), valueAt(*matte({}), 960 + 30, 540));
}

TEST(FlareStarFilter, StoredCounts) {
    Box const all(0, 0, 320, 180);
    Size const frame{320, 180};
    auto render = [&](Value const& count) { return matte({{"count", count}, {"scale", Value(4.0)}}, test::Request::whole(frame)); };
    EXPECT_TRUE(test::samePixels(*render(Value(std::int32_t(1 << 30))), *render(Value(std::int32_t(100))), all));
    for (Value const& n : {Value(std::int32_t(0)), Value(-3), Value(12.0)}) {
        ImagePtr const m = render(n);
        for (int y = 0; y < 180; y += 3)
            for (int x = 0; x < 320; x += 3) ASSERT_EQ(valueAt(*m, x, y), 0.0f) << x << "," << y;
    }
}

int const conformance = test::addConformance(
    {"flare_starFilter",
     {{"defaults", {{"scale", Value(3.0)}}},
      {"soft", {{"blur", Value(40.0)}, {"pos", Value(Point2D{0.2f, -0.1f})}, {"count", Value(std::int32_t(5))}, {"width", Value(30.0)}}},
      {"anamorphic", {{"anamorphic", Value(true)}, {"angle", Value(20.0f)}, {"falloff", Value(30.0)}}}},
     {},
     1e-4,
     1.0 / 255 + 1e-6,  // softened, each region's 8-bit matte is blurred over its own reach: a rounding step apart
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_starFilter_test
