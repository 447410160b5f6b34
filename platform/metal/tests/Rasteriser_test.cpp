/*
 * Checks the software rasteriser directly, without a device: each test points a render target at
 * its own memory, draws into it and compares the pixels or bytes found there. Coverage tests read
 * the painted pixels back as a set, so order and repeated writes do not matter. Expected results
 * are pixel lists, counts or an independent geometric test. Clipping, the stored bytes of each
 * format and the full-texture clear have tests of their own.
 */
#include "platform/metal/Rasteriser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace fxx::Rasteriser_test {

namespace {

using namespace fxx::platform::metal;
using Pixels = std::set<std::pair<int, int>>;

// A float RGBA target with its own memory, every pixel clear (alpha 0).
struct Canvas {
    // Sixteen bytes per pixel is what RGBA32Float, the widest format used here, needs; narrower
    // formats use only the front. The vector starts zeroed, which is what makes every pixel clear.
    Canvas(int w, int h, MTLPixelFormat format = MTLPixelFormatRGBA32Float)
        : memory(std::size_t(w) * h * 16 + 64) {
        // The target points into this object's own vector, so a copied canvas would still draw
        // into the original's memory.
        target.base = memory.data();
        target.format = format;
        target.bytesPerRow = std::size_t(w) * MTLPixelFormatBytesPerPixel(format);
        target.width = w;
        target.height = h;
        target.clipX1 = w;
        target.clipY1 = h;
    }
    Pixels painted() const {
        Pixels out;
        for (int y = 0; y < target.height; ++y)
            for (int x = 0; x < target.width; ++x) {
                float c[4];
                readPixel(target, x, y, c);
                if (c[3] != 0) out.insert({x, y});
            }
        return out;
    }
    std::vector<std::uint8_t> memory;
    RasterTarget target;
};

float const kWhite[4] = {1, 1, 1, 1};

TEST(Rasteriser, SegmentsCoverTheirPixels) {
    struct Case {
        char const* name;
        FramebufferPoint a, b;
        Pixels expected;
    };
    // The horizontal case has n = 5 and so six points, 2 to 7. The single point has n = 0 and must
    // still paint one pixel. In the snapped case 1.9999999 × 256 rounds to 512, exactly 2; without
    // snapping the start would fall in column 1.
    Case const cases[] = {
        {"horizontal", {2, 3}, {7, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
        {"vertical, drawn upwards", {4.5, 6.5}, {4.5, 2.5}, {{4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}}},
        {"diagonal", {0.5, 0.5}, {3.5, 3.5}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"one point", {5.25, 1.75}, {5.25, 1.75}, {{5, 1}}},
        // Float rounding just below a pixel boundary still lands on the pixel it names.
        {"snapped to the grid", {1.9999999, 2.0000001}, {3.0000001, 1.9999999}, {{2, 2}, {3, 2}}},
    };
    for (Case const& c : cases) {
        Canvas canvas(10, 8);
        drawSegment(canvas.target, c.a, c.b, kWhite);
        EXPECT_EQ(canvas.painted(), c.expected) << c.name;
    }
}

TEST(Rasteriser, SteepSegmentHasOnePixelPerRowOnTheLine) {
    Canvas canvas(20, 40);
    FramebufferPoint const a{1.3, 2.2}, b{9.7, 37.6};
    // The height of 35.4 gives n = 36, so 37 points fall in the 36 rows from 2 to 37. One row
    // receives two of them, and they must share a column for the test to hold.
    drawSegment(canvas.target, a, b, kWhite);
    std::map<int, std::vector<int>> rows;
    for (auto [x, y] : canvas.painted()) rows[y].push_back(x);
    for (int y = 2; y <= 37; ++y) {
        ASSERT_EQ(rows[y].size(), 1u) << "row " << y;
        // The pixel lies within one pixel of the ideal line at that row's centre.
        double const t = (y + 0.5 - a.y) / (b.y - a.y);
        EXPECT_NEAR(rows[y][0] + 0.5, a.x + t * (b.x - a.x), 1.0) << "row " << y;
    }
    // Together with the loop, this shows that no row outside 2 to 37 was painted.
    EXPECT_EQ(rows.size(), 36u);
}

TEST(Rasteriser, TrianglesCoverPixelCentresInside) {
    // Vertices chosen so that no pixel centre lies on an edge: the oracle is a plain sign test.
    FramebufferPoint const tri[3] = {{0.3, 0.2}, {11.7, 1.1}, {4.1, 9.9}};
    // Cross product whose sign tells on which side of the line a–b the point lies. A point is
    // inside when all three signs agree, so the oracle works for either winding.
    auto side = [](FramebufferPoint a, FramebufferPoint b, double x, double y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    Pixels expected;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            double const s0 = side(tri[0], tri[1], x + 0.5, y + 0.5), s1 = side(tri[1], tri[2], x + 0.5, y + 0.5),
                         s2 = side(tri[2], tri[0], x + 0.5, y + 0.5);
            if ((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0)) expected.insert({x, y});
        }
    for (bool reversed : {false, true}) {
        Canvas canvas(12, 12);
        if (reversed) fillTriangle(canvas.target, tri[2], tri[1], tri[0], kWhite);
        else fillTriangle(canvas.target, tri[0], tri[1], tri[2], kWhite);
        EXPECT_EQ(canvas.painted(), expected) << (reversed ? "clockwise" : "counter-clockwise");
    }
}

TEST(Rasteriser, TwoTrianglesOfARectangleShareTheirDiagonalWithoutGapOrOverlap) {
    // Rectangle [2, 7) × [1, 4) as a triangle strip (x1,y0) (x0,y0) (x1,y1) (x0,y1).
    FramebufferPoint const v[4] = {{7, 1}, {2, 1}, {7, 4}, {2, 4}};
    // Separate canvases, because overlap could not be seen on a shared one.
    Canvas first(10, 6), second(10, 6), both(10, 6);
    // The two triangles wind in opposite directions, as in any strip. Their diagonal from (2, 1)
    // to (7, 4) passes exactly through the centre (4.5, 2.5), so pixel (4, 2) tests the edge rule.
    fillTriangle(first.target, v[0], v[1], v[2], kWhite);
    fillTriangle(second.target, v[1], v[2], v[3], kWhite);
    Pixels a = first.painted(), b = second.painted(), all = a;
    all.insert(b.begin(), b.end());
    Pixels expected;
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 7; ++x) expected.insert({x, y});
    EXPECT_EQ(all, expected);
    EXPECT_EQ(a.size() + b.size(), expected.size()) << "a pixel on the diagonal belongs to one triangle only";
}

TEST(Rasteriser, ClipRectangleLimitsEveryWrite) {
    Canvas canvas(10, 10);
    canvas.target.clipToViewport(MTLViewport{2, 3, 4, 5, 0, 1});
    EXPECT_EQ(canvas.target.clipX0, 2);
    EXPECT_EQ(canvas.target.clipY0, 3);
    EXPECT_EQ(canvas.target.clipX1, 6);
    EXPECT_EQ(canvas.target.clipY1, 8);
    drawSegment(canvas.target, {0, 5}, {9, 5}, kWhite);
    // The long edge runs along x + y = 50, far beyond the clip's corner at (6, 8), so the triangle
    // covers the whole clip rectangle.
    fillTriangle(canvas.target, {-50, -50}, {100, -50}, {-50, 100}, kWhite);
    for (auto [x, y] : canvas.painted()) {
        EXPECT_GE(x, 2);
        EXPECT_LT(x, 6);
        EXPECT_GE(y, 3);
        EXPECT_LT(y, 8);
    }
    // A huge triangle over the clip fills exactly the clip rectangle.
    EXPECT_EQ(canvas.painted().size(), 4u * 5u);
}

TEST(Rasteriser, PixelFormatsStoreTheirBytes) {
    float const colour[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    {
        Canvas c(2, 1, MTLPixelFormatBGRA8Unorm);
        writePixel(c.target, 1, 0, colour);
        // Green is 127.5 and rounds to 128; alpha is 63.75 and rounds to 64.
        std::uint8_t const expected[4] = {0, 128, 255, 64};  // B G R A, round(v × 255)
        EXPECT_EQ(std::memcmp(c.memory.data() + 4, expected, 4), 0);
        // Values outside 0..1 are clamped.
        float const out[4] = {-1.0f, 2.0f, NAN, 1.0f};
        writePixel(c.target, 0, 0, out);
        // In memory order: blue was NaN and becomes 0, green 2 is cut to 255, red −1 to 0.
        std::uint8_t const clamped[4] = {0, 255, 0, 255};
        EXPECT_EQ(std::memcmp(c.memory.data(), clamped, 4), 0);
    }
    {
        Canvas c(1, 1, MTLPixelFormatRGBA16Float);
        writePixel(c.target, 0, 0, colour);
        std::uint16_t bits[4];
        std::memcpy(bits, c.memory.data(), 8);
        // IEEE half: 1.0 = 0x3C00, 0.5 = 0x3800, 0 = 0, 0.25 = 0x3400.
        EXPECT_EQ(bits[0], 0x3C00);
        EXPECT_EQ(bits[1], 0x3800);
        EXPECT_EQ(bits[2], 0x0000);
        EXPECT_EQ(bits[3], 0x3400);
    }
    {
        Canvas c(1, 1, MTLPixelFormatRGBA32Float);
        writePixel(c.target, 0, 0, colour);
        // The float format keeps the four values unconverted in R, G, B, A order, so a bytewise
        // comparison is exact.
        EXPECT_EQ(std::memcmp(c.memory.data(), colour, 16), 0);
    }
}

TEST(Rasteriser, ClearIgnoresTheClipRectangle) {
    Canvas canvas(4, 3);
    // Equal bounds make the clip rectangle empty, yet all 4 × 3 pixels must be written.
    canvas.target.clipX0 = canvas.target.clipX1 = 2;
    float const red[4] = {1, 0, 0, 1};
    clear(canvas.target, red);
    EXPECT_EQ(canvas.painted().size(), 12u);
}

}  // namespace

}  // namespace fxx::Rasteriser_test
