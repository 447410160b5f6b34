/*
 * Draws paths into pixel buffers and checks the bytes that come out. A test typically wraps a
 * buffer in a fenced canvas, attaches it to a renderer in mask or colour mode, calls DrawPath with
 * a stencil and a fill rule, then reads pixels back. Simple rectangles are held to exact values,
 * while complicated shapes are compared with an exact-area oracle or with Cairo, within tolerances
 * that grow with the number of edges crossing a pixel. Attaching must come before drawing, and the
 * renderer writes straight into the canvas bytes, so the canvas has to stay alive while it draws.
 */
#include "ui/ZRenderer.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Exception.h"
#include "ui/tests/AreaOracle.h"

namespace fxx::ZRenderer_test {
namespace {

using test::Contour;
using test::Pt;
using test::Shape;

constexpr int kGuard = 8;          // untouched pixels around every canvas
constexpr std::uint8_t kFence = 0xA5;

// Pixels with a fence of guard bytes around them: writes outside the described buffer show up.
struct Canvas {
    // A 12-pixel row of 4 bytes per pixel takes (12 + 16) * 4 = 112 bytes with its guards. The
    // entire allocation starts as fence bytes, then the body overwrites the drawable part with the
    // fill.
    Canvas(int width, int height, int bytesPerPixel, std::uint8_t fill = 0)
        : width(width), height(height), bpp(bytesPerPixel), stride((width + 2 * kGuard) * bytesPerPixel),
          bytes(std::size_t(stride) * (height + 2 * kGuard), kFence) {
        for (int y = 0; y < height; ++y) std::memset(at(0, y), fill, std::size_t(width) * bpp);
    }
    // Takes coordinates from -kGuard up to the size plus kGuard - 1, so (-8, -8) is the first byte
    // of the allocation. fenceIntact depends on that reach into the guards.
    std::uint8_t* at(int x, int y) { return bytes.data() + std::ptrdiff_t(y + kGuard) * stride + (x + kGuard) * bpp; }
    std::uint8_t value(int x, int y, int channel = 0) { return at(x, y)[channel]; }
    // Notices stray writes up to eight pixels away on each side; a stray write of the fence value
    // itself leaves no trace.
    bool fenceIntact() {
        for (int y = -kGuard; y < height + kGuard; ++y) {
            for (int x = -kGuard; x < width + kGuard; ++x) {
                if (x >= 0 && x < width && y >= 0 && y < height) continue;
                for (int c = 0; c < bpp; ++c) {
                    if (at(x, y)[c] != kFence) return false;
                }
            }
        }
        return true;
    }
    // The stride spans both guards, so a renderer that stepped by width instead would land on the
    // wrong pixels or in the fence.
    void mask(ZRenderer& r) {
        r.SetMaskBuffer(at(0, 0), std::uint32_t(width), std::uint32_t(height), 1, stride);
        r.renderToMask = true;
    }
    void colour(ZRenderer& r) { r.SetBuffer(at(0, 0), std::uint32_t(width), std::uint32_t(height), 1, stride); }

    int width, height, bpp;
    // Must stay declared before bytes: members are initialised in declaration order, and the size
    // of bytes is computed from the stride.
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> bytes;
};

Pixel32 argb(std::uint32_t v) {
    Pixel32 p;
    p.a = std::uint8_t(v >> 24), p.r = std::uint8_t(v >> 16), p.g = std::uint8_t(v >> 8), p.b = std::uint8_t(v);
    return p;
}

// Closes a contour with a line back to its first point, not with a close element. Each contour
// needs at least one point, since c[0] is read first.
ZPath pathOf(Shape const& shape, bool close = true) {
    ZPath path;
    for (Contour const& c : shape) {
        path.AddMoveTo(ZPoint{float(c[0].x), float(c[0].y)});
        for (std::size_t k = 1; k < c.size(); ++k) path.AddLineTo(ZPoint{float(c[k].x), float(c[k].y)});
        if (close) path.AddLineTo(ZPoint{float(c[0].x), float(c[0].y)});
    }
    return path;
}

Shape const kRect = {{{2.5, 1.25}, {8.75, 1.25}, {8.75, 5.5}, {2.5, 5.5}}};

ZPath closedRect() {
    ZPath path;
    path.AddMoveTo({2.5f, 1.25f});
    path.AddLineTo({8.75f, 1.25f});
    path.AddLineTo({8.75f, 5.5f});
    path.AddLineTo({2.5f, 5.5f});
    path.AddClose();
    return path;
}

// Row 1 is covered from 1.25 down, which is 6 of 8 sub-scanlines at 32 each, giving 192; row 5 has
// 4 of them, giving 128. Full coverage is capped at 255. The side columns land one off the ideal
// 128 and 192, and the corner gives 95 instead of 96, so these numbers pin the rounding as well.
TEST(ZRenderer, RectangleInColourMode) {
    Canvas canvas(12, 8, 4);
    ZRenderer r;
    canvas.colour(r);
    ZColorStencil red(argb(0xFF204080));
    r.DrawPath(closedRect(), &red, 1);
    struct Cell {
        int x0, x1, y0, y1;
        int alpha;
    } const expected[] = {
        {3, 8, 1, 2, 192}, {3, 8, 2, 5, 255}, {3, 8, 5, 6, 128}, {2, 3, 2, 5, 127},
        {8, 9, 2, 5, 193}, {2, 3, 1, 2, 95},
    };
    for (Cell const& c : expected) {
        for (int y = c.y0; y < c.y1; ++y) {
            for (int x = c.x0; x < c.x1; ++x) EXPECT_EQ(canvas.value(x, y, 3), c.alpha) << x << "," << y;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            std::uint8_t const* p = canvas.at(x, y);
            bool const inside = x >= 2 && x <= 8 && y >= 1 && y <= 5;
            if (!inside) {
                EXPECT_EQ(p[3], 0) << x << "," << y;
            }
            if (p[3] == 0) continue;
            // Partial coverage lowers alpha alone. The colour channels are not multiplied by it,
            // so even the corner with alpha 95 holds the full 0x80, 0x40 and 0x20.
            EXPECT_EQ(p[0], 0x80) << x << "," << y;  // blue, green, red in memory
            EXPECT_EQ(p[1], 0x40);
            EXPECT_EQ(p[2], 0x20);
        }
    }
    EXPECT_TRUE(canvas.fenceIntact());
}

// Mask values are coverage times the stencil's alpha 128 over 255, rounded down: 192 * 128 / 255 =
// 96 in row 1 and 127 * 128 / 255 = 63 in column 2. The old value is kept in proportion to what
// remains, so over 100 the interior becomes 128 + 100 * 127 / 255 = 177.
TEST(ZRenderer, RectangleInMaskMode) {
    struct Case {
        std::uint8_t before;
        bool antialias;
        int row1, interior, row5, col2, col8;
    } const cases[] = {
        {0, true, 96, 128, 64, 63, 96},
        {100, true, 96 + 100 * 159 / 255, 177, 64 + 100 * 191 / 255, 63 + 100 * 192 / 255, 96 + 100 * 159 / 255},
        {0, false, 128, 128, 128, 128, 128},  // every touched pixel, edges included
    };
    for (Case const& c : cases) {
        Canvas canvas(12, 8, 1, c.before);
        ZRenderer r;
        canvas.mask(r);
        r.antialias = c.antialias;
        ZColorStencil half(argb(0x80FFFFFF));
        r.DrawPath(closedRect(), &half, 1);
        EXPECT_EQ(canvas.value(5, 1), c.row1);
        EXPECT_EQ(canvas.value(5, 3), c.interior);
        EXPECT_EQ(canvas.value(5, 5), c.row5);
        EXPECT_EQ(canvas.value(2, 3), c.col2);
        EXPECT_EQ(canvas.value(8, 3), c.col8);
        EXPECT_EQ(canvas.value(1, 3), c.before);
        EXPECT_EQ(canvas.value(9, 3), c.before);
        EXPECT_TRUE(canvas.fenceIntact());
    }
}

TEST(ZRenderer, FillRulesOnTheSameRectangle) {
    // Rule 2 gives the same pixels as rule 1. Rule 0, even-odd, comes out one lower where a pixel
    // is partly covered, while full pixels still reach 255.
    struct Case {
        int rule;
        int col2, interior, col8, row5;
    } const cases[] = {{1, 127, 255, 193, 128}, {2, 127, 255, 193, 128}, {0, 126, 255, 192, 127}};
    for (Case const& c : cases) {
        Canvas canvas(12, 8, 1);
        ZRenderer r;
        canvas.mask(r);
        ZColorStencil opaque(argb(0xFFFFFFFF));
        r.DrawPath(closedRect(), &opaque, c.rule);
        for (int y = 2; y <= 4; ++y) {
            EXPECT_EQ(canvas.value(2, y), c.col2) << c.rule;
            EXPECT_EQ(canvas.value(5, y), c.interior) << c.rule;
            EXPECT_EQ(canvas.value(8, y), c.col8) << c.rule;
        }
        EXPECT_EQ(canvas.value(5, 5), c.row5) << c.rule;
    }
}

TEST(ZRenderer, OverlapUnderBothRules) {
    // Two squares of the same orientation overlapping in [6, 10) x [6, 10).
    Shape const squares = {{{2, 2}, {10, 2}, {10, 10}, {2, 10}}, {{6, 6}, {14, 6}, {14, 14}, {6, 14}}};
    // The overlap has winding 2, which is even and so empty under rule 0 but filled under rule 1.
    // Pixel (12, 4) lies in neither square.
    for (int rule : {0, 1}) {
        Canvas canvas(16, 16, 1);
        ZRenderer r;
        canvas.mask(r);
        ZColorStencil opaque(argb(0xFFFFFFFF));
        r.DrawPath(pathOf(squares), &opaque, rule);
        EXPECT_EQ(canvas.value(8, 8), rule ? 255 : 0) << rule;
        EXPECT_EQ(canvas.value(4, 4), 255);
        EXPECT_EQ(canvas.value(12, 12), 255);
        EXPECT_EQ(canvas.value(12, 4), 0);
    }
}

TEST(ZRenderer, ColourBlendsOverThePixels) {
    struct Case {
        std::uint32_t below;
        std::uint8_t alpha, red, blue;
    } const cases[] = {{0xFF0000FF, 255, 128, 127}, {0x400000FF, 159, 205, 49}, {0x00000000, 128, 255, 0}};
    // Over blue with alpha 0x40 = 64, the kept part is 64 * 127 / 255 = 31 and the new alpha 128 +
    // 31 = 159. Red is then 255 * 128 / 159 = 205 and blue 255 * 31 / 159 = 49, each rounded down.
    // Over a transparent pixel the paint colour is stored unchanged.
    for (Case const& c : cases) {
        Canvas canvas(4, 4, 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                Pixel32 const p = argb(c.below);
                std::memcpy(canvas.at(x, y), &p, 4);
            }
        }
        ZRenderer r;
        canvas.colour(r);
        ZColorStencil red(argb(0x80FF0000));
        r.DrawPath(pathOf({{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}), &red, 1);
        std::uint8_t const* p = canvas.at(2, 2);
        EXPECT_EQ(p[3], c.alpha) << std::hex << c.below;
        EXPECT_EQ(p[2], c.red) << std::hex << c.below;
        EXPECT_EQ(p[0], c.blue) << std::hex << c.below;
        EXPECT_EQ(canvas.at(0, 0)[3], c.below >> 24);
    }
}

// Every pixel of a fully covered area against the blend written out with integer division, over
// rows of runs of equal pixels (of lengths 1 to 9, so runs start and end at every offset of a group
// of four) and of distinct ones, transparent ones among them, for colours of several alphas.
TEST(ZRenderer, ColourBlendOfEveryPixelMatchesTheDirectFormula) {
    // Returns blue, green, red, alpha, as they lie in memory. The order of the divisions matters:
    // m is rounded down before it enters both the sum o and the channels, so one combined division
    // could give another result. The divisor o is at least f, which is 1 or more for the colours
    // below.
    auto direct = [](std::uint8_t const* below, Pixel32 c) {
        std::array<std::uint8_t, 4> out;
        int const f = c.a, h = below[3];
        if (h == 0) return std::array<std::uint8_t, 4>{c.b, c.g, c.r, std::uint8_t(f)};
        int const m = h * (255 - f) / 255, o = f + m;
        out[0] = std::uint8_t((c.b * f + below[0] * m) / o);
        out[1] = std::uint8_t((c.g * f + below[1] * m) / o);
        out[2] = std::uint8_t((c.r * f + below[2] * m) / o);
        out[3] = std::uint8_t(o);
        return out;
    };
    int const W = 61, H = 6;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::uint32_t const colour : {0x01FF8040u, 0x4D10E0C0u, 0x80FF0000u, 0xFE336699u}) {
        SCOPED_TRACE(colour);
        Canvas canvas(W, H, 4);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W;) {
                std::uint32_t pixel = next();
                if (next() % 5 == 0) pixel &= 0x00FFFFFFu;  // transparent
                // Odd rows draw a new pixel at each step; even rows hold runs of 1 to 9, cut short
                // at the row's end by the x < W test.
                int const run = y % 2 ? 1 : 1 + int(next() % 9);
                for (int k = 0; k < run && x < W; ++k, ++x) std::memcpy(canvas.at(x, y), &pixel, 4);
            }
        }
        Canvas const before = canvas;
        ZRenderer r;
        canvas.colour(r);
        ZColorStencil paint(argb(colour));
        r.DrawPath(pathOf({{{0, 0}, {double(W), 0}, {double(W), double(H)}, {0, double(H)}}}), &paint, 1);
        int wrong = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                std::array<std::uint8_t, 4> const want = direct(const_cast<Canvas&>(before).at(x, y), argb(colour));
                // The comparison is tested first, so wrong counts every mismatch while only the
                // first five are printed.
                if (std::memcmp(canvas.at(x, y), want.data(), 4) != 0 && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(canvas.fenceIntact());
    }
}

TEST(ZRenderer, WhatDrawsNothing) {
    Canvas canvas(12, 8, 1);
    ZRenderer r;
    canvas.mask(r);
    ZColorStencil opaque(argb(0xFFFFFFFF));
    // Horizontal lines only.
    ZPath flat;
    flat.AddMoveTo({1, 2});
    flat.AddLineTo({9, 2});
    flat.AddLineTo({3, 2});
    r.DrawPath(flat, &opaque, 1);
    // A horizontal line has no height and adds nothing to coverage, so no cells are made.
    EXPECT_EQ(r.PeakCells(), 0u);
    // A transparent colour leaves the bounds reset.
    ZColorStencil clear(argb(0x00FFFFFF));
    r.DrawPath(closedRect(), &clear, 1);
    EXPECT_GT(r.RasterBounds().minX, r.RasterBounds().maxX);
    // A null stencil.
    r.DrawPath(closedRect(), nullptr, 1);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) ASSERT_EQ(canvas.value(x, y), 0);
    }
    // With antialiasing off the transparent colour replaces the pixels it covers.
    Canvas filled(12, 8, 1, 200);
    filled.mask(r);
    r.antialias = false;
    r.DrawPath(closedRect(), &clear, 1);
    EXPECT_EQ(filled.value(5, 3), 0);
    EXPECT_EQ(filled.value(0, 0), 200);

    // A half-float target is left untouched.
    std::vector<std::uint16_t> half(16 * 8 * 4, 0x3C00);
    ZRenderer h;
    // Four 16-bit channels make 8 bytes per pixel, so the stride is 16 * 8, counted in bytes and
    // not in elements.
    h.SetBuffer(reinterpret_cast<std::uint8_t*>(half.data()), 16, 8, 2, 16 * 8);
    h.DrawPath(closedRect(), &opaque, 1);
    for (std::uint16_t v : half) ASSERT_EQ(v, 0x3C00);
}

TEST(ZRenderer, OpenSubpathsAreNotClosed) {
    Canvas canvas(12, 8, 1);
    ZRenderer r;
    canvas.mask(r);
    ZColorStencil opaque(argb(0xFFFFFFFF));
    // Without the closing line the only edge with height is the one at x = 6, rows 1 to 3. Its
    // coverage stays in that single column: nothing is filled to its left, and nothing runs on to
    // the right border of the buffer.
    r.DrawPath(pathOf({{{2, 1}, {6, 1}, {6, 4}, {2, 4}}}, false), &opaque, 1);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(canvas.value(x, y), (x == 6 && y >= 1 && y <= 3) ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(ZRenderer, ShapesBeyondTheEdgesClampToTheBorderColumns) {
    Canvas canvas(12, 8, 1);
    ZRenderer r;
    canvas.mask(r);
    ZColorStencil opaque(argb(0xFFFFFFFF));
    r.DrawPath(pathOf({{{-5, -3}, {20, -3}, {20, 3}, {-5, 3}}}), &opaque, 1);
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 3; ++y) EXPECT_EQ(canvas.value(x, y), 255) << x << "," << y;
        EXPECT_EQ(canvas.value(x, 3), 0);
    }
    EXPECT_TRUE(canvas.fenceIntact());
}

// Coverage against the exact horizontal coverage of the oracle: pixels no edge passes through
// match exactly; a pixel that k edges cross is within k sub-scanlines (32 of 256 each) plus
// rounding, since the renderer samples 8 sub-scanlines per row; and the total area agrees within
// an eighth of a pixel per unit of edge length. A pixel holding a point where two edges cross is
// only counted in the total: the fill rule applies to the pixel's summed winding area, not to its
// parts, so such pixels are approximations by design (up to one pixel of area each).
void expectCoverage(std::vector<std::uint8_t> const& got, Shape const& shape, int width, int height, bool nonZero,
                    char const* name) {
    std::vector<double> const exact = test::coverage(shape, width, height, nonZero);
    double sumGot = 0, sumExact = 0, edgeLength = 0;
    for (Contour const& c : shape) {
        for (std::size_t k = 0; k < c.size(); ++k) {
            Pt const a = c[k], b = c[(k + 1) % c.size()];
            edgeLength += std::fabs(b.x - a.x) + std::fabs(b.y - a.y);
        }
    }
    std::vector<Pt> const crossings = test::crossingPoints(shape);
    int failures = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double const want = exact[std::size_t(y) * width + x] * 255;
            double const have = got[std::size_t(y) * width + x];
            sumGot += have / 255;
            sumExact += want / 255;
            bool crossed = false;
            for (Pt const& p : crossings) crossed = crossed || (p.x >= x && p.x < x + 1 && p.y >= y && p.y < y + 1);
            // The sums above are updated before this skip, so a crossed pixel still counts towards
            // the total area.
            if (crossed) continue;
            int const edges = test::edgesThrough(shape, x, y);
            // One edge allows a difference of 37 out of 255 and two allow 71; with no edge only a
            // single step of rounding is accepted.
            double const tolerance = edges == 0 ? 1.0 : 34.0 * edges + 3;
            if (std::fabs(have - want) > tolerance && failures++ < 10) {
                ADD_FAILURE() << name << (nonZero ? " non-zero" : " even-odd") << " pixel " << x << "," << y << ": "
                              << have << " for " << want << " (" << edges << " edges)";
            }
        }
    }
    // A rectangle of 38.3 by 16.45 has an edge length of 109.5, which allows 109.5 / 32 + 1 = 4.4
    // pixels of total error when nothing crosses.
    EXPECT_NEAR(sumGot, sumExact, edgeLength / 8 / 4 + 1 + double(crossings.size())) << name;
}

// Returns the mask packed, width bytes per row with the guards left out, which is the layout
// expectCoverage indexes. The stencil is opaque white, so the bytes are plain coverage. A null
// matrix leaves the path in its own coordinates.
std::vector<std::uint8_t> renderMask(ZPath const& path, int width, int height, int rule,
                                     ZMatrix const* matrix = nullptr) {
    Canvas canvas(width, height, 1);
    ZRenderer r;
    canvas.mask(r);
    ZColorStencil opaque(argb(0xFFFFFFFF));
    r.DrawPath(path, matrix, &opaque, rule);
    EXPECT_TRUE(canvas.fenceIntact());
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) out.insert(out.end(), canvas.at(0, y), canvas.at(0, y) + width);
    return out;
}

struct ShapeCase {
    char const* name;
    Shape shape;
};

std::vector<ShapeCase> coverageCases() {
    Contour circle;
    // A circle of radius 20 about (32, 30) from four cubics, flattened finely for the oracle.
    double const k = 0.5522847498 * 20;
    Pt const c{32, 30};
    Pt p0{c.x + 20, c.y};
    Pt const ends[4] = {{c.x, c.y + 20}, {c.x - 20, c.y}, {c.x, c.y - 20}, {c.x + 20, c.y}};
    Pt const c1[4] = {{c.x + 20, c.y + k}, {c.x - k, c.y + 20}, {c.x - 20, c.y - k}, {c.x + k, c.y - 20}};
    Pt const c2[4] = {{c.x + k, c.y + 20}, {c.x - 20, c.y + k}, {c.x - k, c.y - 20}, {c.x + 20, c.y - k}};
    circle.push_back(p0);
    for (int i = 0; i < 4; ++i) {
        test::appendCubic(circle, p0, c1[i], c2[i], ends[i]);
        p0 = ends[i];
    }
    circle.pop_back();  // the end repeats the start
    return {
        {"rectangle", {{{3.3, 2.7}, {41.6, 2.7}, {41.6, 19.15}, {3.3, 19.15}}}},
        {"tilted rectangle", {{{10, 4}, {50, 14}, {44.5, 38}, {4.5, 28}}}},
        {"triangle", {{{5.2, 50.9}, {33.7, 3.1}, {60.3, 44.4}}}},
        {"pentagram", {test::star(32, 32, 28, 28 * 0.381966, 5, 0.3)}},
        {"self-crossing star", {[] {
             // Stepping three sevenths of a turn visits the seven vertices once each and winds
             // three times round the centre. Zones of winding 2 between centre and tips are filled
             // by the non-zero rule and left empty by even-odd.
             Contour s;
             for (int i = 0; i < 7; ++i) {
                 double const a = 0.2 + 2 * M_PI * 3 * i / 7;
                 s.push_back({32 + 27 * std::cos(a), 32 + 27 * std::sin(a)});
             }
             return s;
         }()}},
        {"ring, opposite orientations", {{{4, 4}, {60, 4}, {60, 60}, {4, 60}}, {{16.5, 16.5}, {16.5, 47.5}, {47.5, 47.5}, {47.5, 16.5}}}},
        {"ring, same orientation", {{{4, 4}, {60, 4}, {60, 60}, {4, 60}}, {{16.5, 16.5}, {47.5, 16.5}, {47.5, 47.5}, {16.5, 47.5}}}},
        {"circle", {circle}},
        {"partly outside", {{{-20.5, 10.3}, {40.2, -15.7}, {90, 40}, {30, 80}}}},
    };
}

// The two rings separate the rules: with opposite orientations the hole has winding 0 and is empty
// under both, with the same orientation it has winding 2 and is empty under even-odd only.
TEST(ZRenderer, CoverageMatchesExactAreaUnderBothRules) {
    for (ShapeCase const& c : coverageCases()) {
        for (int rule : {0, 1}) {
            ZPath path;
            if (std::string(c.name) == "circle") {
                // Drawn from its curves, not from the oracle's polygon.
                double const k = 0.5522847498 * 20;
                path.AddMoveTo({52, 30});
                path.AddCurveTo({52, float(30 + k)}, {float(32 + k), 50}, {32, 50});
                path.AddCurveTo({float(32 - k), 50}, {12, float(30 + k)}, {12, 30});
                path.AddCurveTo({12, float(30 - k)}, {float(32 - k), 10}, {32, 10});
                path.AddCurveTo({float(32 + k), 10}, {52, float(30 - k)}, {52, 30});
                path.AddClose();
            } else {
                path = pathOf(c.shape);
            }
            expectCoverage(renderMask(path, 64, 64, rule), c.shape, 64, 64, rule != 0, c.name);
        }
    }
}

// Thousands of edges: the cells are made and sorted in many bands of rows.
TEST(ZRenderer, DenseShapesAcrossManyBands) {
    Shape const dense = {test::star(96, 96, 90, 45, 400, 0.01)};
    for (int rule : {0, 1}) {
        std::vector<std::uint8_t> const got = renderMask(pathOf(dense), 192, 192, rule);
        expectCoverage(got, dense, 192, 192, rule != 0, "dense star");
    }
}

TEST(ZRenderer, MatrixMapsThePathBeforeCellsAreMade) {
    Shape const shape = {{{3.3, 2.7}, {21.6, 5.1}, {15.15, 19.15}}};
    ZMatrix m;
    m.SetScaling({1.5f, 2});
    m.SetRotation(0.4f);
    m.SetTranslation({20, 3});
    // Scaling, rotation and translation keep straight edges straight, so mapping the three corners
    // gives the expected shape. The corners go through the same ZMatrix product, so what is tested
    // is how the renderer applies the matrix, not the matrix arithmetic.
    Shape mapped = shape;
    for (Pt& p : mapped[0]) {
        ZPoint const q = ZPoint{float(p.x), float(p.y)} * m;
        p = {q.x, q.y};
    }
    expectCoverage(renderMask(pathOf(shape), 64, 64, 1, &m), mapped, 64, 64, true, "mapped triangle");
}

// Cairo's A8 fill of the same star agrees within the same bounds (both sample edges, differently).
TEST(ZRenderer, StarAgreesWithCairo) {
    int const size = 200;
    for (int rule : {0, 1}) {
        Contour const star = test::star(100, 100, 90, 30, 37, 0.05);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
        cairo_t* cr = cairo_create(surface);
        cairo_set_fill_rule(cr, rule ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_move_to(cr, star[0].x, star[0].y);
        for (std::size_t k = 1; k < star.size(); ++k) cairo_line_to(cr, star[k].x, star[k].y);
        cairo_close_path(cr);
        cairo_fill(cr);
        // Cairo may hold drawing back; the flush completes it before the pixel data is read
        // directly.
        cairo_surface_flush(surface);
        unsigned char const* data = cairo_image_surface_get_data(surface);
        int const stride = cairo_image_surface_get_stride(surface);
        std::vector<std::uint8_t> const ours = renderMask(pathOf({star}), size, size, rule);
        double sumCairo = 0, sumOurs = 0;
        int failures = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                int const theirs = data[y * stride + x], mine = ours[std::size_t(y) * size + x];
                sumCairo += theirs;
                sumOurs += mine;
                int const edges = test::edgesThrough({star}, x, y);
                // Wider than the bound used against the oracle, since both sides approximate here:
                // one edge allows 46 and two allow 86.
                if (std::abs(theirs - mine) > (edges ? 40 * edges + 6 : 1) && failures++ < 10) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << mine << " against " << theirs;
                }
            }
        }
        EXPECT_NEAR(sumOurs / 255, sumCairo / 255, 0.002 * sumCairo / 255);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// From (10, 10) to (1e9, 20) the edge is almost flat across the 64 columns, so rows 10 to 29 are
// filled from column 10 to the right border. Cutting a long edge must keep its slope, or the
// oracle disagrees. 1e38 still fits a float, whose limit is about 3.4e38, but the product of two
// such numbers does not.
TEST(ZRenderer, FarCoordinatesAreClippedNotWrapped) {
    struct Case {
        char const* name;
        Shape shape;
    } const cases[] = {
        {"far right", {{{10, 10}, {1e9, 20}, {10, 30}}}},
        {"far left and up", {{{50, 40}, {-3e7, -1e8}, {40, 60}}}},
        {"beyond float range", {{{20, 20}, {1e38, 25}, {20, 30}}}},
    };
    for (Case const& c : cases) {
        expectCoverage(renderMask(pathOf(c.shape), 64, 64, 1), c.shape, 64, 64, true, c.name);
    }
    // Infinite and not-a-number points draw nothing wrong and nothing outside.
    ZPath odd;
    odd.AddMoveTo({10, 10});
    odd.AddLineTo({INFINITY, 20});
    odd.AddLineTo({10, NAN});
    odd.AddLineTo({10, 30});
    odd.AddClose();
    // The result is dropped: what counts is that drawing ends and that the fence check inside
    // renderMask passes.
    renderMask(odd, 64, 64, 1);
}

TEST(ZRenderer, WideBuffersDoNotWrapColumnsOrRows) {
    // Wider and taller than 14 bits of cell could address.
    int const width = 20000, height = 20;
    Canvas canvas(width, height, 1);
    ZRenderer r;
    canvas.mask(r);
    ZColorStencil opaque(argb(0xFFFFFFFF));
    r.DrawPath(pathOf({{{17000, 2}, {17010, 2}, {17010, 5}, {17000, 5}}}), &opaque, 1);
    for (int x = 16990; x < 17020; ++x) EXPECT_EQ(canvas.value(x, 3), (x >= 17000 && x < 17010) ? 255 : 0) << x;
    // A column cut to 14 bits would land at 17000 - 16384 = 616, inside the range checked here.
    for (int x = 0; x < 1000; ++x) ASSERT_EQ(canvas.value(x, 3), 0) << x;
    EXPECT_TRUE(canvas.fenceIntact());

    std::vector<std::uint8_t> tall(std::size_t(2) * 17000, 0);
    r.SetMaskBuffer(tall.data(), 2, 17000, 1, 2);
    r.DrawPath(pathOf({{{0, 16990}, {2, 16990}, {2, 16995}, {0, 16995}}}), &opaque, 1);
    EXPECT_EQ(tall[2 * 16992], 255);
    EXPECT_EQ(tall[2 * (16992 - 16384)], 0);

    // Beyond the renderer's limit the buffer is refused.
    EXPECT_THROW(r.SetMaskBuffer(tall.data(), 5000000, 1, 1, 5000000), Exception);
}

TEST(ZRenderer, GradientStencilsSpanTheGeometry) {
    // A linear ramp, opaque black to opaque white, across a 64 x 8 rectangle: every covered pixel
    // takes the ramp entry of its x (16 entries per pixel), with no half-pixel offset.
    Canvas canvas(64, 8, 4);
    ZRenderer r;
    canvas.colour(r);
    ZLinearGradientStencil ramp;
    ramp.SetColor(argb(0xFF000000), 0.0f, 0.5f);
    ramp.SetColor(argb(0xFFFFFFFF), 1.0f, 0.5f);
    r.DrawPath(pathOf({{{0, 0}, {64, 0}, {64, 8}, {0, 8}}}), &ramp, 1);
    // 64 pixels at 16 entries each span 1024 entries; the first pixel takes entry 0 and the last
    // takes entry 1008, not the final one.
    for (int x = 0; x < 64; ++x) {
        Pixel32 const e = ramp.Entry(16 * x);
        std::uint8_t const* p = canvas.at(x, 4);
        EXPECT_EQ(p[0], e.b) << x;
        EXPECT_EQ(p[2], e.r) << x;
        EXPECT_EQ(p[3], 255) << x;
    }

    // In mask mode the ramp's alpha is composited: a radial fade from opaque at the centre.
    Canvas mask(64, 64, 1);
    ZRenderer m;
    mask.mask(m);
    ZRadialGradientStencil fade;
    fade.SetColor(argb(0xFFFFFFFF), 0.0f, 0.5f);
    fade.SetColor(argb(0x00FFFFFF), 1.0f, 0.5f);
    // Through a matrix that halves the path: the stencil follows it back into path space.
    ZMatrix half;
    half.SetScaling({0.5f, 0.5f});
    // The path spans 128 units, centred on (64, 64), and lands on 64 pixels. Pixel (48, 32) goes
    // back to path (96, 64), 32 of 64 units from the centre, hence entry 512 of 1024; pixel (0,
    // 32) lies at the bound, where alpha is 0.
    m.DrawPath(pathOf({{{0, 0}, {128, 0}, {128, 128}, {0, 128}}}), &half, &fade, 1);
    EXPECT_EQ(mask.value(32, 32), 255);
    EXPECT_EQ(mask.value(48, 32), fade.Entry(512).a);  // path (96, 64): halfway to the bound
    EXPECT_EQ(mask.value(0, 32), 0);

    // A stencil rect instead of the geometry: the ramp spans [0, 32) only.
    Canvas rect(64, 8, 4);
    ZRenderer s;
    rect.colour(s);
    // The mode picks the rect as the span, so x = 16 is halfway through its 32 units and takes
    // entry 512, while x = 40 is past its end and keeps the last colour.
    s.SetStencilMapMode(ZRenderer::kMapStencilRect);
    s.SetStencilRect(0, 0, 32, 8);
    s.DrawPath(pathOf({{{0, 0}, {64, 0}, {64, 8}, {0, 8}}}), &ramp, 1);
    EXPECT_EQ(rect.at(16, 4)[2], ramp.Entry(512).r);
    EXPECT_EQ(rect.at(40, 4)[2], 255);
}

}  // namespace
}  // namespace fxx::ZRenderer_test
