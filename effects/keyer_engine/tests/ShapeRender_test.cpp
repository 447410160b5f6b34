// The shape rasteriser against exact geometry: pixel coverage of a polygon computed by clipping,
// boxes from the shapes' extents, and the composite rules applied by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "effects/keyer_engine/CorvaleShapes.h"

using namespace fxx::corvale;

namespace render_test {

using P2 = std::array<double, 2>;

// Area of the polygon clipped to the unit square of pixel (px, py).
double pixelCoverage(std::vector<P2> poly, int px, int py) {
    auto clip = [](std::vector<P2> const& in, int axis, double bound, bool keepBelow) {
        std::vector<P2> out;
        for (size_t i = 0; i < in.size(); ++i) {
            P2 a = in[i], b = in[(i + 1) % in.size()];
            bool ia = keepBelow ? a[axis] <= bound : a[axis] >= bound;
            bool ib = keepBelow ? b[axis] <= bound : b[axis] >= bound;
            if (ia) out.push_back(a);
            if (ia != ib) {
                double t = (bound - a[axis]) / (b[axis] - a[axis]);
                out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
            }
        }
        return out;
    };
    poly = clip(poly, 0, px, false);
    poly = clip(poly, 0, px + 1, true);
    poly = clip(poly, 1, py, false);
    poly = clip(poly, 1, py + 1, true);
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        P2 p = poly[i], q = poly[(i + 1) % poly.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return std::fabs(a) / 2;
}

Shape* cornerShape(std::vector<P2> const& pts, int mode = 0, float alpha = 1.0f, float blur = 0.0f,
                   bool inverted = false) {
    Shape* s = allocateShape();
    setInverted(s, inverted);
    setAlpha(s, alpha);
    setBlurRadius(s, blur);
    setCompMode(s, mode);
    for (auto const& p : pts) addPoint(s, getNumPoints(s), float(p[0]), float(p[1]), true);
    return s;
}

std::array<int, 4> boxOf(RenderList const* list) {
    std::array<int, 4> b{};
    getBoundingBox(list, b.data());
    return b;
}

}  // namespace render_test

using namespace render_test;

TEST(ShapeRender, CornerTriangleMatchesExactCoverage) {
    int const W = 64, H = 48;
    std::vector<P2> const frac = {{0.1, 0.1}, {0.9, 0.2}, {0.4, 0.95}};
    std::vector<P2> pix;
    for (auto const& p : frac) pix.push_back({double(float(p[0])) * W, double(float(p[1])) * H});
    Shape* s = cornerShape(frac);
    RenderList* list = render_begin(W, H);
    render_addShape(list, s);
    std::vector<unsigned char> out8(size_t(W * H), 0);
    render_A8(list, out8.data());
    std::vector<unsigned short> out16(size_t(W * H), 0);
    render_A16(list, out16.data());
    double worst8 = 0, worst16 = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double const c = pixelCoverage(pix, x, y);
            worst8 = std::max(worst8, std::fabs(out8[size_t(y * W + x)] / 255.0 - c));
            worst16 = std::max(worst16, std::fabs(out16[size_t(y * W + x)] / 65535.0 - c));
        }
    // The rasteriser counts coverage in 256 steps on a 1/256-pixel grid and shows a full 256 as
    // 255, and the gray blender rounds once more: one code value each, three in all.
    EXPECT_LE(worst8, 3.0 / 255.0);
    EXPECT_LE(worst16, 3.0 / 255.0);
    // The box is the extent of the corners, truncated.
    EXPECT_EQ(boxOf(list), (std::array<int, 4>{int(pix[0][0]), int(pix[0][1]), int(pix[1][0]), int(pix[2][1])}));
    render_finish(list);
    freeShape(s);
}

TEST(ShapeRender, CompositeModes) {
    int const W = 40, H = 20;
    // Two squares; a pixel fully inside both reads the mode's result, one inside only the first
    // keeps the first where the second's box does not reach.
    std::vector<P2> const left = {{0.1, 0.2}, {0.6, 0.2}, {0.6, 0.8}, {0.1, 0.8}};
    std::vector<P2> const right = {{0.4, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.4, 0.8}};
    int const both = 10 * W + 20, onlyLeft = 10 * W + 8, onlyRight = 10 * W + 32, outside = 2 * W + 2;
    struct Case {
        int mode;
        int both, onlyLeft, onlyRight;
    } const cases[] = {
        {0, 255, 255, 255},  // add saturates
        {1, 0, 255, 0},      // subtract stops at 0
        {2, 255, 255, 7},    // minimum: left survives outside the second box, and what was there
        {3, 255, 255, 255},
        {7, 255, 255, 255},  // an unknown mode adds
    };
    for (auto const& c : cases) {
        Shape* a = cornerShape(left, c.mode == 1 ? 1 : 3, 1.0f);
        Shape* b = cornerShape(right, c.mode, 1.0f);
        RenderList* list = render_begin(W, H);
        render_addShape(list, a);
        render_addShape(list, b);
        std::vector<unsigned char> out(size_t(W * H) * 4, 7);
        render_RGBA8(list, out.data());
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(out[size_t(both) * 4 + ch], c.both) << c.mode;
            EXPECT_EQ(out[size_t(onlyLeft) * 4 + ch], c.onlyLeft) << c.mode;
            EXPECT_EQ(out[size_t(onlyRight) * 4 + ch], c.onlyRight) << c.mode;
            EXPECT_EQ(out[size_t(outside) * 4 + ch], 7) << c.mode;  // outside every box
        }
        render_finish(list);
        freeShape(a);
        freeShape(b);
    }
    // Add at 16 bits saturates at 65535 with half-opaque shapes adding up.
    Shape* a = cornerShape(left, 0, 0.5f);
    Shape* b = cornerShape(left, 0, 0.75f);
    RenderList* list = render_begin(W, H);
    render_addShape(list, a);
    render_addShape(list, b);
    std::vector<unsigned short> out(size_t(W * H), 0);
    render_A16(list, out.data());
    EXPECT_EQ(out[size_t(onlyLeft)], 65535);
    setAlpha(b, 0.25f);
    render_A16(list, out.data());
    EXPECT_NEAR(out[size_t(onlyLeft)], 32768 + 16384, 1);  // the blender's rounding
    render_finish(list);
    freeShape(a);
    freeShape(b);
}

TEST(ShapeRender, FirstShapeCopiesWhateverItsMode) {
    int const W = 20, H = 20;
    for (int mode : {0, 1, 2, 3}) {
        Shape* s = cornerShape({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}, mode, 0.5f);
        RenderList* list = render_begin(W, H);
        render_addShape(list, s);
        std::vector<unsigned char> out(size_t(W * H), 200);
        render_A8(list, out.data());
        EXPECT_EQ(out[size_t(10 * W + 10)], 128) << mode;
        EXPECT_EQ(out[size_t(1 * W + 1)], 200) << mode;
        render_finish(list);
        freeShape(s);
    }
}

TEST(ShapeRender, BoxesAndBlurRadius) {
    // blurRadius 0.05 at width 1920: 9.6 + 0.5 truncated, a 10-pixel margin.
    int const W = 1920, H = 40;
    Shape* s = cornerShape({{0.5, 0.25}, {0.51, 0.25}, {0.51, 0.75}, {0.5, 0.75}}, 0, 1.0f, 0.05f);
    RenderList* list = render_begin(W, H);
    EXPECT_EQ(boxOf(list), (std::array<int, 4>{0, 0, -1, -1}));
    std::vector<unsigned char> untouched(size_t(W * H), 9), out = untouched;
    render_A8(list, out.data());  // an empty list changes nothing
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(boxOf(list), (std::array<int, 4>{0, 0, -1, -1}));
    render_addShape(list, s);
    render_A8(list, out.data());
    int const x1 = int(float(0.5f) * 1920.0) - 10, x2 = int(double(0.51f) * 1920.0) + 10;
    EXPECT_EQ(boxOf(list), (std::array<int, 4>{x1, 0, x2, 39}));
    EXPECT_GT(out[size_t(20 * W + x1 + 2)], 0);  // the blur reaches into the margin
    EXPECT_LT(out[size_t(20 * W + 965)], 255);
    EXPECT_EQ(out[size_t(20 * W + x1 - 1)], 9);  // beyond the box: untouched
    render_A8(list, out.data());  // a second render keeps the box
    EXPECT_EQ(boxOf(list), (std::array<int, 4>{x1, 0, x2, 39}));
    // Below 0.5 / (width x 0.1): no blur and no margin.
    setBlurRadius(s, 0.5f / 192.0f - 1e-6f);
    RenderList* sharp = render_begin(W, H);
    render_addShape(sharp, s);
    render_A8(sharp, out.data());
    EXPECT_EQ(boxOf(sharp), (std::array<int, 4>{x1 + 10, 10, x2 - 10, 30}));
    // An inverted shape's box is the frame.
    setInverted(s, true);
    RenderList* inv = render_begin(W, H);
    render_addShape(inv, s);
    render_A8(inv, out.data());
    EXPECT_EQ(boxOf(inv), (std::array<int, 4>{0, 0, W - 1, H - 1}));
    EXPECT_EQ(out[0], 255);
    render_finish(list);
    render_finish(sharp);
    render_finish(inv);
    freeShape(s);
}

TEST(ShapeRender, BadInputWritesNothing) {
    Shape* s = cornerShape({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}, 0, 1.0f);
    std::vector<unsigned short> out(16, 5);
    // Frames of more than 2^31 - 1 pixels or a side beyond 2^21, negative or non-finite sizes:
    // nothing is rendered.
    for (auto size : std::vector<std::array<double, 2>>{
             {65536, 65536}, {-4, 4}, {4, -4}, {NAN, 4}, {INFINITY, 4}, {3e9, 1}, {4194304, 1}}) {
        RenderList* list = render_begin(size[0], size[1]);
        render_addShape(list, s);
        render_A16(list, out.data());
        render_RGBA16(list, out.data());
        EXPECT_EQ(out, std::vector<unsigned short>(16, 5)) << size[0] << " x " << size[1];
        EXPECT_EQ(boxOf(list), (std::array<int, 4>{0, 0, -1, -1}));
        render_finish(list);
    }
    // Alpha is taken within 0..1.
    RenderList* list = render_begin(4, 4);
    render_addShape(list, s);
    for (auto [alpha, expected] : std::vector<std::pair<float, int>>{{1.5f, 65535}, {-0.5f, 0}, {NAN, 0}}) {
        setAlpha(s, alpha);
        render_A16(list, out.data());
        EXPECT_EQ(out[5], expected) << alpha;
    }
    // Null lists, outputs and shapes.
    render_A16(nullptr, out.data());
    render_A8(list, nullptr);
    render_addShape(list, nullptr);
    render_addShape(nullptr, s);
    getBoundingBox(list, nullptr);
    getBoundingBox(nullptr, nullptr);
    render_finish(nullptr);
    // A square whose corners lie a million frames out covers every pixel: its corners are pulled
    // in to where the clipper's differences of coordinates still fit in an int.
    {
        Shape* far = cornerShape({{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}});
        RenderList* wide = render_begin(4, 4);
        render_addShape(wide, far);
        render_A16(wide, out.data());
        EXPECT_EQ(out, std::vector<unsigned short>(16, 65535));
        render_finish(wide);
        freeShape(far);
    }
    // Points far outside the frame or not numbers do not upset the rasteriser.
    addPoint(s, 1, 1e30f, NAN, false);
    addPoint(s, 2, -1e30f, INFINITY, true);
    setAlpha(s, 1.0f);
    setBlurRadius(s, 1e30f);
    render_A16(list, out.data());
    render_finish(list);
    freeShape(s);
}
