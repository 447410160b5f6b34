#include "ui/ZStencil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace fxx::ZStencil_test {
namespace {

Pixel32 argb(std::uint32_t v) {
    Pixel32 p;
    p.a = std::uint8_t(v >> 24), p.r = std::uint8_t(v >> 16), p.g = std::uint8_t(v >> 8), p.b = std::uint8_t(v);
    return p;
}

std::uint32_t argbOf(Pixel32 p) { return std::uint32_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b; }

constexpr std::uint32_t kBlack = 0xFF000000, kSecond = 0x80FF8040, kWhite = 0xFFFFFFFF;

TEST(ZGradient, LinearTransitionBetweenTwoStops) {
    for (bool reversed : {false, true}) {
        ZGradient g;
        if (reversed) {
            g.SetColor(argb(kSecond), 0.75f, 0.5f);
            g.SetColor(argb(kBlack), 0.25f, 0.5f);
        } else {
            g.SetColor(argb(kBlack), 0.25f, 0.5f);
            g.SetColor(argb(kSecond), 0.75f, 0.5f);
        }
        g.Prepare();
        for (int k = 0; k <= 255; ++k) ASSERT_EQ(argbOf(g.Entry(k)), kBlack) << k;
        for (int k = 767; k <= 1023; ++k) ASSERT_EQ(argbOf(g.Entry(k)), kSecond) << k;
        EXPECT_EQ(argbOf(g.Entry(300)), 0xF5160B05u);
        EXPECT_EQ(argbOf(g.Entry(500)), 0xC37A3D1Eu);
        // In between every channel moves monotonically from one colour to the other.
        for (int k = 256; k <= 767; ++k) {
            EXPECT_GE(g.Entry(k).r, g.Entry(k - 1).r);
            EXPECT_LE(g.Entry(k).a, g.Entry(k - 1).a);
        }
    }
}

TEST(ZGradient, StopsReplacedCutAndShaped) {
    // A stop at an existing position replaces its colour.
    ZGradient g;
    g.SetColor(argb(kBlack), 0.25f, 0.5f);
    g.SetColor(argb(kSecond), 0.75f, 0.5f);
    g.SetColor(argb(kWhite), 0.75f, 0.5f);
    g.Prepare();
    EXPECT_EQ(g.Stops().size(), 2u);
    EXPECT_EQ(argbOf(g.Entry(1023)), kWhite);

    // A single stop fills the table wherever it is.
    ZGradient single;
    single.SetColor(argb(kSecond), 3.0f, 0.5f);
    single.Prepare();
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(argbOf(single.Entry(k)), kSecond);

    // A transition to a stop beyond the table is cut at its end.
    ZGradient cut;
    cut.SetColor(argb(kBlack), 0.5f, 0.5f);
    cut.SetColor(argb(kWhite), 1.5f, 0.5f);
    cut.Prepare();
    for (int k = 0; k <= 511; ++k) ASSERT_EQ(argbOf(cut.Entry(k)), kBlack) << k;
    EXPECT_EQ(argbOf(cut.Entry(1023)), 0xFF7F7F7Fu);

    // A stop before the table starts no transition: the entries below the next stop keep their
    // previous values (zero in a new ramp).
    ZGradient before;
    before.SetColor(argb(kBlack), -0.5f, 0.5f);
    before.SetColor(argb(kSecond), 0.5f, 0.5f);
    before.Prepare();
    for (int k = 0; k <= 510; ++k) ASSERT_EQ(argbOf(before.Entry(k)), 0u) << k;
    for (int k = 511; k <= 1023; ++k) ASSERT_EQ(argbOf(before.Entry(k)), kSecond) << k;

    // Handles of 0.3 shift the transition towards the second colour.
    ZGradient shaped;
    shaped.SetColor(argb(kBlack), 0.25f, 0.3f);
    shaped.SetColor(argb(kSecond), 0.75f, 0.5f);
    shaped.Prepare();
    EXPECT_EQ(argbOf(shaped.Entry(511)), 0xABAA552Au);

    // Clear empties the stops and the table; a not-a-number position is refused.
    shaped.Clear();
    shaped.SetColor(argb(kBlack), NAN, 0.5f);
    EXPECT_TRUE(shaped.Stops().empty());
    EXPECT_EQ(argbOf(shaped.Entry(511)), 0u);
}

TEST(ZStencil, RadialRampRunsFromTheCentreToTheInscribedEllipse) {
    ZRadialGradientStencil s;
    s.SetColor(argb(0xFF000000), 0.0f, 0.5f);
    s.SetColor(argb(0xFFFFFFFF), 1.0f, 0.5f);
    s.SetBounds(0, 0, 100, 100);
    EXPECT_FALSE(s.IsSolid());
    struct Case {
        int x, y;
        int index;
    } const cases[] = {{50, 50, 0}, {100, 50, 1023}, {150, 20, 1023}, {50, 0, 1023}, {80, 90, 1023}};
    for (Case const& c : cases) {
        s.SetPosition(c.x, c.y);
        EXPECT_EQ(s.GetPixel(), s.Entry(c.index)) << c.x << "," << c.y;
    }
    // Along a row: index = floor(|1024 u|) with u = 2 (x / 100 - 0.5), computed directly; the
    // stencil steps from pixel to pixel.
    s.SetPosition(0, 50);
    for (int x = 0; x <= 100; ++x) {
        Pixel32 const p = s.GetPixel();
        double const v = std::fabs(1024 * (2 * (x / 100.0) - 1));
        if (std::fabs(v - std::round(v)) < 1e-6) continue;  // exact steps: rounding decides
        int const expected = std::min(int(std::floor(v)), 1023);
        EXPECT_EQ(p, s.Entry(expected)) << x;
    }
    // A diagonal point: index floor(sqrt(a^2 + b^2)).
    s.SetPosition(70, 65);
    int const a = int(1024 * 2 * (0.70 - 0.5)), b = int(1024 * 2 * (0.65 - 0.5));
    EXPECT_EQ(s.GetPixel(), s.Entry(int(std::floor(std::sqrt(double(a * a + b * b))))));
}

TEST(ZStencil, LinearRampAndPixelToPathMatrix) {
    ZLinearGradientStencil s;
    s.SetColor(argb(0xFF000000), 0.0f, 0.5f);
    s.SetColor(argb(0xFFFFFFFF), 1.0f, 0.5f);
    s.SetBounds(10, 0, 110, 40);
    struct Case {
        int x;
        int index;
    } const cases[] = {{10, 0}, {0, 0}, {110, 1023}, {500, 1023}, {60, 512}, {35, 256}};
    for (Case const& c : cases) {
        s.SetPosition(c.x, 7);
        EXPECT_EQ(s.GetPixel(), s.Entry(c.index)) << c.x;
    }
    // Pixels map through the pixel-to-path matrix: scaling by 2 halves the ramp's extent in pixels.
    s.PixelToPath().SetScaling({2, 2});
    s.SetPosition(30, 3);  // path x 60: the middle
    EXPECT_EQ(s.GetPixel(), s.Entry(512));
    Pixel32 row[3];
    s.SetPosition(5, 0);  // path x 10, 12, 14
    s.GetRow(row, 3);
    EXPECT_EQ(row[0], s.Entry(0));
    EXPECT_EQ(row[1], s.Entry(20));
    EXPECT_EQ(row[2], s.Entry(40));

    auto clone = s.Clone();
    auto* copy = dynamic_cast<ZLinearGradientStencil*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Stops().size(), 2u);
    EXPECT_EQ(copy->BoundsX0(), 1073741824.0f);  // default bounds until the renderer sets them
}

TEST(ZStencil, ColourStencilAndWidePixels) {
    ZColorStencil s(argb(0x80FF4020));
    EXPECT_TRUE(s.IsSolid());
    EXPECT_TRUE(s.IsUsable());
    s.SetPosition(5, 5);
    EXPECT_EQ(argbOf(s.GetPixel()), 0x80FF4020u);
    // Red in the low 16 bits, then green, blue, alpha; each byte times 257.
    EXPECT_EQ(s.GetPixel64(), 0x808020204040FFFFull);
    auto clone = s.Clone();
    EXPECT_EQ(argbOf(clone->GetPixel()), 0x80FF4020u);
}

TEST(ZStencil, IntegerSquareRootIsTheFloor) {
    std::mt19937 random(7);
    std::vector<std::uint32_t> values = {0, 1, 2, 3, 4, 15, 16, 17, 65535, 65536, 0xFFFE0000u, 0xFFFE0001u, 0xFFFFFFFFu};
    for (std::uint32_t r = 1; r < 65536; r += 97) {
        values.push_back(r * r);
        values.push_back(r * r - 1);
    }
    for (int k = 0; k < 10000; ++k) values.push_back(random());
    for (std::uint32_t v : values) {
        std::uint64_t const r = isqrt32(v);
        EXPECT_LE(r * r, v) << v;
        EXPECT_GT((r + 1) * (r + 1), v) << v;
    }
}

}  // namespace
}  // namespace fxx::ZStencil_test
