// "grid", "X" and "checkerboard" against naive loops: grid spacing and line widths by size, render
// scale and pixel aspect (lines found by walking the multiples of the spacing, the line through 0
// mirrored), an "amount" of 0 leaving only the line through 0, the colour laid over the input or
// made on its own; the cross's centre in the full line colour and (50, 0) untouched, every pixel
// against the segment distances; checkerboard cells and alpha by channels; the conformance
// tables (OpenCL within 1e-6, the cross within 0.005 for its two line colours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::patterns_test {
namespace {

using test::Request;

float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

// On a line starting at a multiple of the spacing (mirrored below 0) and `width` wide; a spacing
// of 0 has only the line through 0.
bool onLine(int c, int spacing, int width) {
    int const a = std::abs(c);
    if (spacing == 0) return a < width;
    for (int start = 0; start <= a; start += spacing)
        if (a < start + width) return true;
    return false;
}

TEST(Grid, LinesFollowSpacingAndWidth) {
    struct Case {
        char const* name;
        Point2D amount;
        float size;
        Point2D scale;
        float pixelAspect;
        int spx, spy, wx, wy;
    } const cases[] = {
        {"defaults", {16, 16}, 1, {1, 1}, 1, 67, 67, 1, 1},
        {"size10", {16, 16}, 10, {1, 1}, 1, 67, 67, 5, 5},
        {"size10half", {16, 16}, 10, {0.5f, 0.5f}, 1, 67, 67, 3, 3},
        {"aspect2", {16, 16}, 4, {1, 1}, 2, 33, 67, 1, 2},
        {"amount0", {0, 16}, 2, {1, 1}, 1, 0, 67, 1, 1},
        {"amounts", {30, 7}, 3, {1, 1}, 1, 36, 154, 2, 2},
    };
    Pixel const colour{0.2f, 0.9f, 0.5f, 1.0f};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Box const roi(-80, -70, 220, 180);
        Request r = Request::tile(Size{1920, 1080}, roi);
        r.renderScale = c.scale;
        r.pixelAspect = c.pixelAspect;
        auto source = test::picture(r.frame, 9, roi);
        test::Harness h("grid");
        h.param("amount", Value(c.amount)).param("size", Value(c.size)).param("color", Value(colour));
        h.param("opacity", Value(70.0f)).input("input", source);
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(r, *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                float const a = (onLine(x, c.spx, c.wx) || onLine(y, c.spy, c.wy) ? 1.0f : 0.0f) * 0.7f;
                float const* in = px(*source, x, y);
                float const want[4] = {colour.r * a + in[0] * (1 - a), colour.g * a + in[1] * (1 - a),
                                       colour.b * a + in[2] * (1 - a), a + (1 - a) * in[3]};
                float const* got = px(*res.image, x, y);
                for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-5) << x << "," << y << " channel " << k;
            }
    }
}

// Without input the grid is the colour with alpha = its alpha x opacity on the lines, 0 between,
// over the frame when unbounded, in float even when the render's format is narrower.
TEST(Grid, WithoutInputMakesTheColour) {
    Request r = Request::whole(Size{320, 200});
    r.roi = Box::infiniteBox();
    test::Harness h("grid");
    h.param("color", Value(Pixel{0.3f, 0.6f, 0.9f, 0.8f})).param("opacity", Value(50.0f));
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(r, *cpu);
    ASSERT_TRUE(res.ok && res.image);
    EXPECT_EQ(res.image->dod, Box(0, 0, 320, 200));
    int const spacing = 200 / 16;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            float const* got = px(*res.image, x, y);
            bool const line = onLine(x, spacing, 1) || onLine(y, spacing, 1);
            ASSERT_NEAR(got[0], 0.3f, 1e-6);
            ASSERT_NEAR(got[1], 0.6f, 1e-6);
            ASSERT_NEAR(got[2], 0.9f, 1e-6);
            ASSERT_NEAR(got[3], line ? 0.4f : 0.0f, 1e-6) << x << "," << y;
        }
}

// The cross over a 100 x 100 region against the segment distances in double precision.
TEST(X, CrossFromCornerToCorner) {
    Size const frame{160, 120};
    Box const roi(0, 0, 100, 100);
    auto source = test::picture(frame, 4);
    test::Harness h("X");
    h.input("input", source);
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(Request::tile(frame, roi), *cpu);
    ASSERT_TRUE(res.ok && res.image);
    double const L[4] = {154 / 255.0, 64 / 255.0, 66 / 255.0, 1.0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(px(*res.image, 50, 50)[k], L[k], 1e-6);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(px(*res.image, 50, 0)[k], px(*source, 50, 0)[k]);
    auto distance = [](double ux, double uy, double ax, double ay, double bx, double by) {
        double const dx = bx - ax, dy = by - ay;
        double const t = std::clamp(((ux - ax) * dx + (uy - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(ux - ax - dx * t, uy - ay - dy * t);
    };
    auto weight = [](double d) {
        double const k = std::clamp((d - 0.0108) / 0.0024, 0.0, 1.0);
        return 1 - k * k * (3 - 2 * k);
    };
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) {
            double const ux = x / 100.0, uy = y / 100.0;
            double const v = std::max(weight(distance(ux, uy, 0, 0, 1, 1)), weight(distance(ux, uy, 1, 0, 0, 1)));
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(px(*res.image, x, y)[k], v * L[k] + (1 - v) * px(*source, x, y)[k], 1e-4) << x << "," << y;
        }
}

TEST(Checkerboard, CellsAndAlphaByChannels) {
    struct Case {
        char const* channels;
        double amount;
        Size frame;
        float pixelAspect;
        int cw, ch;
        float alpha;
    } const cases[] = {
        {"RGBA", 16, {1920, 1080}, 1, 67, 67, 1},
        {"RGB", 16, {1920, 1080}, 1, 67, 67, 0},
        {"RGBA", 10, {640, 480}, 2, 24, 48, 1},
        {"RGBA", 200, {200, 150}, 1, 0, 0, 1},  // no whole pixel: half intensity
    };
    Pixel const colour{0.8f, 0.4f, 0.2f, 0.5f};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.amount);
        Request r = Request::tile(c.frame, Box(0, 0, 200, 150));
        r.pixelAspect = c.pixelAspect;
        test::Harness h("checkerboard");
        h.param("amount", Value(c.amount)).param("color", Value(colour)).param("channels", Value(String(c.channels)));
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(r, *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                float const v = c.cw == 0 ? 0.5f : ((x / c.cw + y / c.ch) % 2 == 0 ? 1.0f : 0.0f);
                float const* got = px(*res.image, x, y);
                ASSERT_FLOAT_EQ(got[0], colour.r * v) << x << "," << y;
                ASSERT_FLOAT_EQ(got[1], colour.g * v);
                ASSERT_FLOAT_EQ(got[2], colour.b * v);
                ASSERT_EQ(got[3], c.alpha);
            }
    }
}

TEST(Checkerboard, UnboundedRequestCoversTheFrame) {
    Request r = Request::whole(Size{320, 200});
    r.roi = Box::infiniteBox();
    test::Harness h("checkerboard");
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(r, *cpu);
    ASSERT_TRUE(res.ok && res.image);
    EXPECT_EQ(res.image->dod, Box(0, 0, 320, 200));
}

int const conformance = [] {
    test::Conformance grid{"grid",
                           {{"defaults", {}},
                            {"wide", {{"amount", Value(Point2D{9, 5})}, {"size", Value(7.0f)}, {"opacity", Value(40.0f)}}},
                            {"amount0", {{"amount", Value(Point2D{0, 0})}}}}};
    grid.tolerance = 1e-6;
    grid.needsInput = false;
    test::addConformance(grid);
    test::Conformance x{"X", {{"defaults", {}}}};
    x.tolerance = 0.005;  // the two paths' line colours
    x.tilesMatch = false;  // the cross spans the region computed
    test::addConformance(x);
    test::Conformance board{"checkerboard",
                            {{"defaults", {}}, {"rgb", {{"channels", Value(String("RGB"))}, {"amount", Value(7.0)}}}}};
    board.tolerance = 1e-6;
    board.needsInput = false;
    return test::addConformance(board);
}();

}  // namespace
}  // namespace fxx::patterns_test
