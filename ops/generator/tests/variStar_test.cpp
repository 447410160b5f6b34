// "variStar": the star kernel (433 x 433, four spokes, at the defaults on a 1080-high frame; an X
// at 45 degrees; two needles); the glints against a direct convolution of the extract child's
// matte with that kernel, normalised to the brightness (small stars dimmed); spokes that draw
// nothing; size 0; the colour-only mask of straight-alpha hosts; the matte; no input; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Exception.h"
#include "ops/generator/tests/GlowReference.h"
#include "ops/generator/variStar.h"
#include "tests/support/Conformance.h"

namespace fxx::variStar_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

int coverage(Image const& star, int x, int y) { return star.row<std::uint8_t const>(y)[x]; }

TEST(VariStar, DefaultsDrawAFourSpokeCrossOf433Pixels) {
    // 1080 x 20 / 100 = 216 pixels each way from the middle.
    ImagePtr const star = op_variStar::starKernel(216.0f, 216.0f, 4, 0.0f);
    ASSERT_EQ(star->dod, Box(0, 0, 433, 433));
    EXPECT_EQ(star->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(star->format, Image::kFormat_UInt8);
    EXPECT_EQ(coverage(*star, 216, 216), 255);
    // The spokes reach the edges along both axes, nothing on the diagonals.
    for (auto [x, y] : {std::pair{216, 2}, {216, 430}, {2, 216}, {430, 216}}) EXPECT_GT(coverage(*star, x, y), 0) << x << "," << y;
    for (auto [x, y] : {std::pair{100, 100}, {330, 100}, {100, 330}, {330, 330}}) EXPECT_EQ(coverage(*star, x, y), 0) << x << "," << y;
    // Needles: thin near their tips.
    EXPECT_EQ(coverage(*star, 220, 10), 0);

    ImagePtr const x = op_variStar::starKernel(50.0f, 50.0f, 4, 45.0f);
    EXPECT_GT(coverage(*x, 50 + 30, 50 - 30), 0);
    EXPECT_EQ(coverage(*x, 50, 50 - 40), 0);
    ImagePtr const two = op_variStar::starKernel(50.0f, 50.0f, 2, 0.0f);
    EXPECT_GT(coverage(*two, 50, 5), 0);
    EXPECT_GT(coverage(*two, 50, 95), 0);
    EXPECT_EQ(coverage(*two, 95, 50), 0);
    EXPECT_EQ(coverage(*two, 5, 50), 0);
    ImagePtr const none = op_variStar::starKernel(50.0f, 50.0f, 0, 0.0f);
    EXPECT_EQ(coverage(*none, 50, 50), 0);
}

Size const kFrame{120, 80};
Box const kAll(0, 0, 120, 80);

// Bright dots of colour on a dim picture.
ImagePtr sparkles() {
    return test::pictureOf(kFrame, kAll, [](int x, int y) {
        bool const dot = (x % 37 == 11 && y % 29 == 9) || (x == 60 && y == 40);
        float const v = 0.15f + 0.1f * float((x * 3 + y) % 7) / 6.0f;
        return dot ? Pixel{1.0f, 0.9f, 0.6f, 1.0f} : Pixel{v, v, v, 1.0f};
    });
}

// The glints by their definition: the premultiplied highlights (extract at 90 and 15) convolved
// with the kernel, the matte repeated beyond its edges, normalised by the kernel's total to the
// strength u.
ImagePtr directGlints(ImagePtr const& input, Image const& star, float u) {
    auto const cpu = test::cpuEngine();
    test::Harness extract("extract");
    extract.input("input", input).param("position", Value(90.0)).param("range", Value(15.0)).param("premultiply", Value(true));
    ImagePtr const m = extract.eval(Request::whole(kFrame), *cpu).image;
    int const w = star.dodWidth(), h = star.dodHeight();
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) total += coverage(star, x, y) / 255.0;
    return test::pictureOf(kFrame, kAll, [&](int x, int y) {
        double sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                int const k = coverage(star, i, j);
                if (!k) continue;
                int const sx = std::clamp(x - (i - w / 2), 0, kFrame.width - 1), sy = std::clamp(y - (j - h / 2), 0, kFrame.height - 1);
                Pixel const v = pixelAt(*m, sx, sy);
                double const weight = k / 255.0;
                sum[0] += v.r * weight, sum[1] += v.g * weight, sum[2] += v.b * weight, sum[3] += v.a * weight;
            }
        double const s = u / total;
        return Pixel{float(sum[0] * s), float(sum[1] * s), float(sum[2] * s), float(sum[3] * s)};
    });
}

TEST(VariStar, GlintsEqualADirectConvolution) {
    struct Case {
        char const* name;
        double size, brightness, angle;
        int spokes;
    };
    // On an 80-pixel-high frame: size 20 gives half sizes of 16; size 6.25 of 5, dimmed to half.
    Case const cases[] = {{"four", 20, 200, 0, 4}, {"five turned", 20, 150, 20, 5}, {"small, dimmed", 6.25, 300, 0, 6}};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    for (Case const& c : cases) {
        float const half = float(kFrame.height) * float(c.size) / 100.0f;
        float const u = float(c.brightness) / 100.0f * (half < 10.0f ? half / 10.0f : 1.0f);
        ImagePtr const want = directGlints(input, *op_variStar::starKernel(half, half, c.spokes, float(c.angle)), u);
        test::Harness h("variStar");
        h.input("input", input)
            .param("size", Value(c.size))
            .param("brightness", Value(c.brightness))
            .param("angle", Value(c.angle))
            .param("spokes", Value(std::int32_t(c.spokes)));
        test::Result const got = h.eval(Request::whole(kFrame), *cpu, "stars");
        ASSERT_TRUE(got.ok && got.image) << c.name;
        // The glints' colour, and the source's alpha.
        EXPECT_LE(test::worstAgainst(*got.image, kAll,
                                     [&](int x, int y) {
                                         Pixel const g = pixelAt(*want, x, y);
                                         return Pixel{g.r, g.g, g.b, pixelAt(*input, x, y).a};
                                     }),
                  1e-4)
            << c.name;
    }
}

// Spokes that are not an integer draw no star and add no glints: the colour blend of nothing.
TEST(VariStar, AStarOfNoSpokesAddsNoGlints) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    for (Value spokes : {Value(4.0), Value(String("four")), Value(std::int32_t(0))}) {
        test::Harness h("variStar");
        h.input("input", input).param("spokes", spokes).param("blend", Value(std::int32_t(0)));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::allFinite(*r.image, kAll));
        EXPECT_LE(test::maxDifference(*r.image, *input, kAll), 1e-6);
    }
}

TEST(VariStar, SizeZeroHandsOnTheInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    test::Harness h("variStar");
    h.input("input", input).param("size", Value(0.0));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *input, kAll), 0.0);
}

// On a straight-alpha host without "affectAlpha" only the colour is convolved and blended: the
// output keeps the source's alpha.
TEST(VariStar, StraightHostsKeepTheSourcesAlpha) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 7);
    test::Harness h("variStar");
    h.input("input", input).param("brightness", Value(400.0)).param("matte.position", Value(60.0)).param("matte.range", Value(60.0));
    Request r = Request::whole(kFrame);
    test::Result const premultiplied = h.eval(r, *cpu);
    r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    test::Result const straight = h.eval(r, *cpu);
    ASSERT_TRUE(premultiplied.image && straight.image);
    double worstStraight = 0, worstPremultiplied = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const a = pixelAt(*input, x, y).a;
            worstStraight = std::max(worstStraight, double(std::fabs(pixelAt(*straight.image, x, y).a - a)));
            worstPremultiplied = std::max(worstPremultiplied, double(std::fabs(pixelAt(*premultiplied.image, x, y).a - a)));
        }
    EXPECT_EQ(worstStraight, 0.0);
    EXPECT_GT(worstPremultiplied, 0.01);
}

TEST(VariStar, TheMatteIsTheUnpremultipliedExtraction) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    test::Harness extract("extract");
    extract.input("input", input).param("position", Value(90.0)).param("range", Value(15.0));
    ImagePtr const want = extract.eval(Request::whole(kFrame), *cpu).image;
    test::Harness h("variStar");
    h.input("input", input);
    test::Result const got = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(got.ok && got.image && want);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(test::maxDifference(*got.image, *want, kAll), 0.0);
}

TEST(VariStar, NoInputGivesNoOutputAndAHugeStarAnError) {
    auto const cpu = test::cpuEngine();
    test::Harness none("variStar");
    test::Result const r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
    test::Harness huge("variStar");
    huge.input("input", sparkles()).param("size", Value(1e6));
    EXPECT_THROW(huge.eval(Request::whole(kFrame), *cpu), Exception);
}

int const conformance = test::addConformance(
    {"variStar",
     {{"defaults", {{"matte.position", Value(80.0)}, {"matte.range", Value(40.0)}}},
      // Screen: the colour blend's Add differs between its engines in the alpha it adds.
      {"turned", {{"angle", Value(30.0)}, {"spokes", Value(std::int32_t(6))}, {"size", Value(10.0)}, {"underSource", Value(40.0)}}}},
     {{"input"}},
     1e-5,
     1e-5});

}  // namespace
}  // namespace fxx::variStar_test
