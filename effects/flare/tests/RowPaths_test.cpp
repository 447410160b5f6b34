// The CPU row paths of the flare against the per-pixel paths they replace, to the bit: the polygon
// row's sums a row at a time (eight pixels at a time and one by one) against every polygon summed
// at every pixel (flare::sumAt and the edge fade), the eight-pixel cosines and lengths against the
// maths library's, the inline maximum and minimum against the maths library's, and the one-pass
// straighten-and-premultiply against the engine's two conversions, the lays of a finished image over
// a band eight pixels at a time against one by one, and the ellipse past its halo and the disc
// past its last radius against their pixels made in full; a mesh drawn a band of rows at a time
// against its triangles drawn one after another over the whole region.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/flare/FlareRandom.h"
#include "effects/flare/Lanes.h"
#include "effects/flare/PolygonRow.h"
#include "effects/flare/tests/FanReference.h"
#include "effects/flare/tests/RayReference.h"
#include "imaging/Triangle.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::RowPaths_test {
namespace {

using test::ImagePtr;

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// ---- the polygon row ----

struct RowCase {
    char const* name;
    int sides, count;
    float scale, softness, softnessSpread;  // size in pixels; softness + spread x u
    float angle, edgeFade;
    float colourScale = 1;  // applied to every colour (infinite: a polygon that cannot be skipped)
    // Every polygon but each seventh about one centre off the pixel grid, as wide as tall (a flare
    // whose light sits on its pivot): the rows' angles made once a pixel for them.
    bool concentric = false;
};
void PrintTo(RowCase const& c, std::ostream* os) { *os << c.name; }

constexpr int kWidth = 240, kHeight = 135;

// Polygons of a case scattered over and past a small frame from the flare's sequence.
flare::PolygonRow rowOf(RowCase const& c) {
    flare::PolygonRow row;
    row.centre = Point2D{kWidth * 0.5f, kHeight * 0.5f};
    row.b = c.sides > 0 ? 6.28319f / float(c.sides) : 0.0f;
    row.angle = c.angle;
    row.edgeFade = c.edgeFade;
    FlareRandom rnd(0.37f);
    for (int i = 0; i < c.count; ++i) {
        float const u1 = rnd.next(), u2 = rnd.next(), u3 = rnd.next(), u4 = rnd.next();
        flare::PolyInfo poly{};
        poly.pos[0] = (u1 * 1.4f - 0.2f) * kWidth;
        poly.pos[1] = (u2 * 1.4f - 0.2f) * kHeight;
        poly.size[0] = c.scale * (0.3f + u3) * (i % 5 == 4 ? -1.0f : 1.0f);  // some never drawn
        poly.size[1] = c.scale * (0.3f + u4);
        if (c.concentric && i % 7 != 3) {
            poly.pos[0] = kWidth * 0.43f + 0.3f;
            poly.pos[1] = kHeight * 0.55f + 0.1f;
            poly.size[1] = std::fabs(poly.size[0]);
        }
        poly.softness = c.softness + c.softnessSpread * u3;
        float const colour[4] = {0.8f * u4, 0.5f * u1 + 0.1f, 0.3f, 0.6f};
        for (int k = 0; k < 4; ++k) poly.color[k] = colour[k] * c.colourScale;
        row.polys.push_back(poly);
        row.reach.push_back(flare::reachOf(poly, row.b));
    }
    return row;
}

class PolygonRowValues : public ::testing::TestWithParam<RowCase> {};

TEST_P(PolygonRowValues, GiveThePerPixelSumsToTheBit) {
    flare::PolygonRow const row = rowOf(GetParam());
    std::vector<flare::ActivePolygon> active;
    // The whole width, and spans as tiles ask for them (a column, a span off the left edge).
    struct Span {
        int x0, x1;
    };
    // With the eight-pixel sums and without.
    for (bool const lanes : {true, false})
    for (Span const span : {Span{0, kWidth}, Span{97, 98}, Span{-30, 61}, Span{150, kWidth + 20}}) {
        std::vector<float> got(std::size_t(span.x1 - span.x0) * 4);
        for (int y = -5; y < kHeight + 5; ++y) {
            bool const was = flare::setLanes(lanes);
            flare::rowValues(row, y, span.x0, span.x1, got.data(), active);
            flare::setLanes(was);
            for (int x = span.x0; x < span.x1; ++x) {
                float sum[4];
                flare::sumAt(row, float(x), float(y), sum);
                float const l = flare::edgeFadeAt(row, float(x), float(y));
                float const* g = &got[std::size_t(x - span.x0) * 4];
                for (int c = 0; c < 4; ++c)
                    ASSERT_TRUE(sameBits(g[c], sum[c] * l))
                        << x << "," << y << " channel " << c << ": " << g[c] << " against " << sum[c] * l
                        << (lanes ? " (eight at a time)" : "");
            }
        }
    }
}

float const kInf = std::numeric_limits<float>::infinity();
float const kNaN = std::numeric_limits<float>::quiet_NaN();

// A round polygon (as wide as tall) takes its angle and length from the pixel's offset itself, the
// length divided by its size, so that polygons about one centre share them: against every polygon
// summed with the angle and length of the offset in units of its size (each quotient rounded, as
// the rows made them before), written out here, the sums move by float roundings only.
TEST_P(PolygonRowValues, RoundPolygonsStayWithinRoundingsOfTheOffsetsInUnits) {
    flare::PolygonRow const row = rowOf(GetParam());
    float worst = 0.0f;
    for (int y = -5; y < kHeight + 5; ++y)
        for (int x = -5; x < kWidth + 5; ++x) {
            float sum[4], before[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            flare::sumAt(row, float(x), float(y), sum);
            for (std::size_t j = 0; j < row.polys.size(); ++j) {
                flare::PolyInfo const& poly = row.polys[j];
                if (!(poly.size[0] > 0.0f) || !(poly.size[1] > 0.0f)) continue;
                if (std::fabs(poly.pos[1] - float(y)) > row.reach[j].y || std::fabs(poly.pos[0] - float(x)) > row.reach[j].x)
                    continue;
                float const gx = (poly.pos[0] - float(x)) / poly.size[0], gy = (poly.pos[1] - float(y)) / poly.size[1];
                float const phi = std::atan2(gx, gy) + row.angle;
                float const e = std::cos(std::floor(phi / row.b + 0.5f) * row.b - phi) * std::hypot(gx, gy);
                float const t = flare::minOf(flare::maxOf((e - 0.5f) / (poly.softness - 0.5f), 0.0f), 1.0f);
                for (int c = 0; c < 4; ++c) before[c] += poly.color[c] * (1.0f - t * t * (3.0f - 2.0f * t));
            }
            for (int c = 0; c < 4; ++c) {
                if (!std::isfinite(before[c]) || !std::isfinite(sum[c])) {
                    ASSERT_TRUE(sameBits(sum[c], before[c]) || (std::isnan(sum[c]) && std::isnan(before[c])))
                        << x << "," << y << " channel " << c << ": " << sum[c] << " against " << before[c];
                    continue;
                }
                worst = std::max(worst, std::fabs(sum[c] - before[c]));
            }
        }
    EXPECT_LE(worst, 2e-5f) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonRowValues,
    ::testing::Values(RowCase{"softCircles", 360, 24, 30, 0.65f, 0.3f, 0, 0},
                      RowCase{"verySoftCircles", 360, 12, 20, 1.01f, 0.32f, 0.4f, 0},
                      RowCase{"turnedPentagons", 5, 15, 25, 0.56f, 0.2f, 0.35f, 0},
                      RowCase{"triangles", 3, 10, 35, 0.8f, 0.1f, -2.0f, 0},
                      RowCase{"frameWideCircles", 360, 6, 150, 1.01f, 0.32f, 0, 0},  // soft edges over most pixels
                      RowCase{"manySides", 240, 10, 40, 0.9f, 0.3f, 0.2f, 0},
                      RowCase{"edgeFade", 360, 16, 30, 0.7f, 0.2f, 0, 0.35f},
                      RowCase{"hardEdges", 6, 12, 30, 0.3f, 0.1f, 0.1f, 0},        // no reach, no bounds
                      RowCase{"twoSides", 2, 8, 20, 0.9f, 0.2f, 0, 0},              // no bound on e
                      RowCase{"farTurned", 7, 8, 30, 0.7f, 0.2f, 1.0e5f, 0},        // an inexact angle sum
                      RowCase{"noAngle", 5, 8, 30, 0.7f, 0.2f, kNaN, 0},
                      RowCase{"infiniteColour", 360, 8, 30, 0.7f, 0.2f, 0, 0, kInf},
                      RowCase{"concentricCircles", 360, 21, 60, 0.66f, 0.3f, 0, 0, 1, true},
                      RowCase{"concentricFrameWide", 360, 12, 200, 1.01f, 0.3f, 0, 0.2f, 1, true},
                      RowCase{"concentricTurned", 240, 10, 40, 0.9f, 0.3f, 0.2f, 0, 1, true},
                      RowCase{"concentricPentagons", 5, 10, 40, 0.7f, 0.2f, 0.35f, 0, 1, true}),
    [](::testing::TestParamInfo<RowCase> const& info) { return std::string(info.param.name); });

// Rows about one centre drawn after one another, row by row, as a flare's circle rows draw a
// band: the cosines and lengths one row makes of the centre's offsets serve the next one's pixels
// only where they are the same (the same centre, sides and turn over the same pixels), and every
// row keeps the per-pixel sums' bits.
TEST(PolygonRowsAboutOneCentre, KeepTheirBitsDrawnAfterOneAnother) {
    RowCase const cases[] = {{"circles", 360, 21, 60, 0.66f, 0.3f, 0, 0, 1, true},
                             {"widerCircles", 360, 12, 200, 1.01f, 0.3f, 0, 0, 1, true},
                             {"turned", 360, 12, 90, 0.9f, 0.3f, 0.2f, 0, 1, true},
                             {"fewerSides", 240, 10, 40, 0.9f, 0.3f, 0, 0, 1, true}};
    std::vector<flare::PolygonRow> rows;
    for (RowCase const& c : cases) rows.push_back(rowOf(c));
    std::vector<flare::ActivePolygon> active;
    std::vector<float> got(std::size_t(kWidth) * 4);
    // Each row twice, so that every row meets values another made, and its own.
    for (int y = -5; y < kHeight + 5; ++y)
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t k = 0; k < rows.size(); ++k) {
                flare::rowValues(rows[k], y, 0, kWidth, got.data(), active);
                for (int x = 0; x < kWidth; ++x) {
                    float sum[4];
                    flare::sumAt(rows[k], float(x), float(y), sum);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_TRUE(sameBits(got[std::size_t(x) * 4 + c], sum[c]))
                            << cases[k].name << " at " << x << "," << y << " pass " << pass << " channel " << c;
                }
            }
}

// ---- the spiral rays, eight pixels at a time ----

bool sameImage(Image const& a, Image const& b, Box const& box) {
    for (int y = box.y0; y < box.y1; ++y)
        if (std::memcmp(a.pixel(box.x0, y), b.pixel(box.x0, y), std::size_t(box.width()) * 16) != 0) return false;
    return true;
}

// Long rays with and without their core (a wide spread, many rays, turned and stretched), softened
// or not, over the whole frame and a tile, against the pixel-by-pixel path.
TEST(SpiralRaysLanes, GiveThePixelPathsBits) {
    auto const cpu = test::cpuEngine();
    Size const frame{301, 170};
    struct Case {
        char const* name;
        test::Rays rays;
        double blur;
    };
    test::Rays wide;
    wide.scale = 400, wide.count = 40, wide.randomize = 37, wide.angle = 21, wide.aspect = 1.7, wide.brightness = 180;
    test::Rays thin;
    thin.scale = 90, thin.count = 12;
    test::Rays off;
    off.x = 0.45, off.y = -0.4, off.scale = 250, off.count = 25, off.randomize = 80;
    test::Rays dark = thin;
    dark.brightness = -60;  // a stored value past the range: -0 over the cleared +0, ties the library decides
    test::Rays huge = wide;
    huge.colour = Pixel{3e38f, 1e18f, 1.0f, 2.0f};  // screens past 2^60 and overflowing to infinities and NaN
    for (Case const& c : {Case{"wide", wide, 0}, Case{"thin", thin, 0}, Case{"offCentreSoft", off, 4}, Case{"dark", dark, 0},
                          Case{"huge", huge, 0}}) {
        for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(37, 11, 190, 97))}) {
            bool const was = flare::setLanes(false);
            ImagePtr const want = test::raysWith(c.rays, c.blur).eval(r, *cpu).image;
            flare::setLanes(true);
            ImagePtr const got = test::raysWith(c.rays, c.blur).eval(r, *cpu).image;
            flare::setLanes(was);
            ASSERT_TRUE(want && got);
            ASSERT_EQ(got->dod, want->dod);
            EXPECT_TRUE(sameImage(*got, *want, r.roi.intersect(want->dod))) << c.name << " " << r.roi.x0;
        }
    }
}

// ---- the fan rays, two pixels at a time ----

// Fans over one another (many, bright, turned and stretched), a stored brightness past the range
// (-0 over the cleared +0), colours whose screen overflows to infinities and NaN, and an alpha
// past 1, over the whole frame and a tile, softened or not, against the pixel-by-pixel path.
TEST(FanRaysLanes, GiveThePixelPathsBits) {
    auto const cpu = test::cpuEngine();
    Size const frame{257, 150};
    struct Case {
        char const* name;
        test::Fans fans;
        double blur;
    };
    test::Fans many;
    many.count = 50, many.scale = 180, many.brightness = 300, many.angle = 27, many.aspect = 1.6, many.randomize = 41;
    test::Fans dark;
    dark.brightness = -60;
    test::Fans huge = many;
    huge.colour = Pixel{3e38f, 1.0f, -2.0f, 1.5f};
    test::Fans off;
    off.x = 0.4, off.y = -0.35, off.scale = 260, off.count = 17, off.jitter = 30;
    for (Case const& c :
         {Case{"many", many, 0}, Case{"dark", dark, 0}, Case{"huge", huge, 0}, Case{"offSoft", off, 3}}) {
        for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(41, 9, 170, 101))}) {
            bool const was = flare::setLanes(false);
            ImagePtr const want = test::fansWith(c.fans, c.blur).eval(r, *cpu).image;
            flare::setLanes(true);
            ImagePtr const got = test::fansWith(c.fans, c.blur).eval(r, *cpu).image;
            flare::setLanes(was);
            ASSERT_TRUE(want && got);
            ASSERT_EQ(got->dod, want->dod);
            EXPECT_TRUE(sameImage(*got, *want, r.roi.intersect(want->dod))) << c.name << " " << r.roi.x0;
        }
    }
}

// ---- the soft edge's cosine and length, eight at a time ----

// Every float d with 2^-14 <= |d| <= 2^-6 and a sample of those below, against the library's cosf; the
// lengths against hypotf over magnitudes far apart, subnormal, huge and not finite.
TEST(PolygonSoftEdgeLanes, GiveTheLibrarysCosinesAndLengths) {
    float d[8] = {}, gx[8] = {}, cosines[8], lengths[8];
    if (!flare::softEdgeLanes(d, gx, 0.0f, cosines, lengths)) GTEST_SKIP() << "no AVX2";
    std::uint32_t const first = std::bit_cast<std::uint32_t>(0x1p-14f), last = std::bit_cast<std::uint32_t>(0x1p-6f);
    for (float const sign : {1.0f, -1.0f})
        for (std::uint32_t u = first; u <= last; u += 8) {
            for (int l = 0; l < 8; ++l) d[l] = sign * std::bit_cast<float>(u + std::uint32_t(l));
            flare::softEdgeLanes(d, gx, 0.0f, cosines, lengths);
            for (int l = 0; l < 8; ++l) ASSERT_TRUE(sameBits(cosines[l], std::cos(d[l]))) << std::hexfloat << d[l];
        }
    // Below it (zeros and subnormals included), a float in every 4,099 of either sign.
    for (float const sign : {1.0f, -1.0f})
        for (std::uint32_t u = 0; u < first; u += 8 * 4099) {
            for (int l = 0; l < 8; ++l)
                d[l] = sign * std::bit_cast<float>(std::min(u + std::uint32_t(l) * 4099, first));
            flare::softEdgeLanes(d, gx, 0.0f, cosines, lengths);
            for (int l = 0; l < 8; ++l) ASSERT_TRUE(sameBits(cosines[l], std::cos(d[l]))) << std::hexfloat << d[l];
        }
    // Past the range, and not finite: the library's own.
    float const odd[8] = {0.0f, -0.0f, 0.02f, -1.5f, 1e6f, kInf, kNaN, 1e-30f};
    flare::softEdgeLanes(odd, gx, 0.0f, cosines, lengths);
    for (int l = 0; l < 8; ++l) EXPECT_TRUE(sameBits(cosines[l], std::cos(odd[l]))) << odd[l];

    FlareRandom rnd(0.61f);
    float const ys[] = {0.0f, -0.0f, 0.37f, -2.5f, 1e-3f, 1e-41f, 3e38f, 1e20f, kInf, -kInf, kNaN};
    for (float const gy : ys)
        for (int run = 0; run < 20000; ++run) {
            for (int l = 0; l < 8; ++l) {
                float const u = rnd.next(), v = rnd.next();
                gx[l] = (u - 0.5f) * std::ldexp(1.0f, int(v * 60.0f) - 30);
            }
            if (run == 0) {
                float const special[8] = {0.0f, -0.0f, kInf, -kInf, kNaN, 1e-44f, 3.4e38f, -2.0f};
                std::copy(special, special + 8, gx);
            }
            std::fill(d, d + 8, 0.0f);
            flare::softEdgeLanes(d, gx, gy, cosines, lengths);
            for (int l = 0; l < 8; ++l)
                ASSERT_TRUE(sameBits(lengths[l], std::hypot(gx[l], gy))) << std::hexfloat << gx[l] << " " << gy;
        }
}

// The polygons the soft edge's lane tests take: circles, many-sided and few-sided ones (whose
// angles lie past the series: the library's chain), turned ones and a NaN turn.
struct EdgeShape {
    int sides;
    float angle;
};
EdgeShape const kEdgeShapes[] = {{360, 0.0f}, {360, 0.35f}, {240, -2.0f}, {1000, 0.0f}, {5, 0.35f}, {360, 1.0e5f}, {360, kNaN}};

// A direction at random for run `run` of sides b radians apart: every fourth run on a side's own
// direction, the next half-way between two, the others anywhere.
float directionAt(FlareRandom& rnd, float b, int run) {
    float const u = rnd.next();
    float theta = (u - 0.5f) * 6.2831853f;
    if (run % 4 == 1) theta = std::round(theta / b) * b;
    if (run % 4 == 2) theta = (std::round(theta / b) + 0.5f) * b;
    return theta;
}

// A row of eight pixels' offsets from a centre, dx, and the row's offset dy (given back), at about
// r from it in directions directionAt draws: whole pixels, some a quarter or a half off them, and
// the special offsets in the first run.
float pixelOffsets(FlareRandom& rnd, float b, int run, float r, float (&dx)[8]) {
    float dy = 0;
    for (int l = 0; l < 8; ++l) {
        float const theta = directionAt(rnd, b, run);
        if (l == 0) dy = std::round(r * std::cos(theta)) + (run % 3 == 0 ? 0.25f : 0.0f);
        dx[l] = std::round(dy * std::tan(theta)) + (run % 5 == 0 ? 0.5f : 0.0f);
    }
    if (dy == 0.0f) dy = 1.0f;
    if (run == 0) {
        float const special[8] = {0.0f, -0.0f, kInf, kNaN, 1e-30f, -1e30f, dy, -dy};
        std::copy(special, special + 8, dx);
    }
    return dy;
}

// The soft edge's cosine of the angle from the nearest side's normal against polygonCoverage's chain
// with the library's atan2f: offsets over many magnitudes and all directions, on the sides' own
// directions and half-way between them, for circles, many-sided and few-sided polygons (whose
// angles lie past the series: the library's chain) and turned ones.
TEST(PolygonSoftEdgeLanes, GiveTheChainsCosineOfTheAngle) {
    float gx[8] = {}, got[8];
    if (!flare::softEdgeCosLanes(gx, 1.0f, 0.0f, 1.0f, got)) GTEST_SKIP() << "no AVX2";
    FlareRandom rnd(0.29f);
    for (EdgeShape const shape : kEdgeShapes) {
        float const b = 6.28319f / float(shape.sides);
        for (int run = 0; run < 40000; ++run) {
            float const r = std::ldexp(0.5f + rnd.next(), int(rnd.next() * 16.0f) - 8);
            float gy = 0;
            for (int l = 0; l < 8; ++l) {
                float const theta = directionAt(rnd, b, run);
                if (l == 0) gy = r * std::cos(theta);
                gx[l] = l == 0 ? r * std::sin(theta) : gy * std::tan(theta);
            }
            if (run == 0) {
                float const special[8] = {0.0f, -0.0f, kInf, kNaN, 1e-30f, -1e30f, gy, -gy};
                std::copy(special, special + 8, gx);
            }
            flare::softEdgeCosLanes(gx, gy, shape.angle, b, got);
            for (int l = 0; l < 8; ++l) {
                float const phi = std::atan2(gx[l], gy) + shape.angle;
                float const want = std::cos(std::floor(phi / b + 0.5f) * b - phi);
                ASSERT_TRUE(sameBits(got[l], want)) << std::hexfloat << gx[l] << " " << gy << " sides " << shape.sides;
            }
        }
    }
}

// The same at pixel offsets from a round polygon's centre, as the rows hand them for such polygons
// (whole pixels, some a quarter or a half off them, up to a 4K frame's and past it, and the special
// offsets).
TEST(PolygonSoftEdgeLanes, AtPixelOffsetsGiveTheChainsCosine) {
    float dx[8] = {}, got[8];
    if (!flare::softEdgeCosLanes(dx, 1.0f, 0.0f, 1.0f, got)) GTEST_SKIP() << "no AVX2";
    FlareRandom rnd(0.61f);
    for (EdgeShape const shape : kEdgeShapes) {
        float const b = 6.28319f / float(shape.sides);
        for (int run = 0; run < 20000; ++run) {
            float const r = std::ldexp(0.5f + rnd.next(), int(rnd.next() * 16.0f) - 2);
            float const dy = pixelOffsets(rnd, b, run, r, dx);
            flare::softEdgeCosLanes(dx, dy, shape.angle, b, got);
            for (int l = 0; l < 8; ++l) {
                float const phi = std::atan2(dx[l], dy) + shape.angle;
                float const want = std::cos(std::floor(phi / b + 0.5f) * b - phi);
                ASSERT_TRUE(sameBits(got[l], want)) << std::hexfloat << dx[l] << " " << dy << " sides " << shape.sides;
            }
        }
    }
}

// Two pixels a vector over a background: every pair of special values in every channel, added
// and screened, against layPixel.
TEST(FlareLayLanes, GiveLayPixelsBits) {
    if (!flare::lanesOn()) GTEST_SKIP() << "no AVX2";
    float const values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-40f, 2.5f, kInf, -kInf, kNaN, 0.25f};
    std::vector<float> e, b;
    for (float x : values)
        for (float y : values)
            for (int c = 0; c < 4; ++c) e.push_back(x), b.push_back(y);
    int const pixels = int(e.size() / 4);
    for (bool const screen : {false, true}) {
        std::vector<float> got(e.size()), want(e.size());
        int const laid = flare::layLanes(b.data(), e.data(), screen, got.data(), pixels);
        ASSERT_EQ(laid, pixels / 2 * 2);
        for (int i = 0; i < laid; ++i) {
            float const px[4] = {e[4 * i], e[4 * i + 1], e[4 * i + 2], e[4 * i + 3]};
            flare::layPixel(&b[4 * std::size_t(i)], px, screen, &want[4 * std::size_t(i)]);
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(sameBits(got[4 * i + c], want[4 * i + c])) << e[4 * i + c] << " over " << b[4 * i + c] << " screen " << screen << " channel " << c << " got " << got[4 * i + c] << " want " << want[4 * i + c];
        }
    }
}

// Plain pairs take the vector maxima: values about the plain bound 2^60 (the largest float below it,
// 2^60 itself, sums and products of large ones overflowing to infinities and a NaN screen), zeros of
// both signs and subnormals, in every channel of either pixel of a pair and in one channel alone,
// added and screened, against layPixel.
TEST(FlareLayLanes, PlainPairsAndTheirBoundGiveLayPixelsBits) {
    if (!flare::lanesOn()) GTEST_SKIP() << "no AVX2";
    float const values[] = {0.0f, 1e-40f, 0.75f, 1.0f, 3.0f, 0x1.fffffep59f, 0x1p60f, 1e30f, 3.4e38f, -0.0f, -1e-40f, -2.0f};
    std::vector<float> e, b;
    for (float x : values)
        for (float y : values)
            for (int channel = -1; channel < 4; ++channel)  // every channel, then one alone over ordinary values
                for (int c = 0; c < 4; ++c) {
                    bool const here = channel < 0 || channel == c;
                    e.push_back(here ? x : 0.5f);
                    b.push_back(here ? y : 0.25f);
                }
    int const pixels = int(e.size() / 4);
    for (bool const screen : {false, true})
        for (int shift : {0, 1}) {  // each pixel paired with the one before it and with the one after
            std::vector<float> got(e.size()), want(e.size());
            int const n = pixels - shift;
            int const laid = flare::layLanes(b.data() + 4 * shift, e.data() + 4 * shift, screen, got.data(), n);
            ASSERT_EQ(laid, n / 2 * 2);
            for (int i = 0; i < laid; ++i) {
                std::size_t const at = 4 * std::size_t(i + shift);
                float const px[4] = {e[at], e[at + 1], e[at + 2], e[at + 3]};
                flare::layPixel(&b[at], px, screen, &want[4 * std::size_t(i)]);
                for (int c = 0; c < 4; ++c)
                    ASSERT_TRUE(sameBits(got[4 * i + c], want[4 * i + c]))
                        << std::hexfloat << e[at + c] << " over " << b[at + c] << " screen " << screen << " channel " << c
                        << " got " << got[4 * i + c] << " want " << want[4 * i + c];
            }
        }
}

// ---- maximum and minimum ----

// The library's bits for every pair but a tie of zeros of two signs, which the library (or the
// compiler for it) may answer with either: there the larger is +0 and the smaller -0.
TEST(FlareMaxMin, GiveTheLibrarysBitsForEveryPair) {
    float const sNaN = std::numeric_limits<float>::signaling_NaN();
    float const values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-40f, -1e-40f, 3.4e38f, kInf, -kInf, kNaN, -kNaN, sNaN,
                            std::bit_cast<float>(0x7fc12345u)};
    for (float x : values)
        for (float y : values) {
            if (x == 0.0f && y == 0.0f && std::signbit(x) != std::signbit(y)) {
                ASSERT_TRUE(sameBits(flare::maxOf(x, y), 0.0f)) << x << " " << y;
                ASSERT_TRUE(sameBits(flare::minOf(x, y), -0.0f)) << x << " " << y;
                continue;
            }
            ASSERT_TRUE(sameBits(flare::maxOf(x, y), std::fmax(x, y))) << x << " " << y;
            ASSERT_TRUE(sameBits(flare::minOf(x, y), std::fmin(x, y))) << x << " " << y;
        }
}

// ---- straighten, then premultiply ----

TEST(FlareStraightenedPremultiplied, IsTheEnginesTwoConversionsToTheBit) {
    auto const cpu = test::cpuEngine();
    Size const frame{64, 40};
    ImagePtr const image = test::picture(frame, 11, Box(-3, 2, 50, 40));
    // Alphas the straightening cannot divide (0, below 0.0001, negative, NaN), alpha above 1 and
    // colours beyond alpha, on the first rows.
    float const alphas[] = {0.0f, 0.00005f, 0.0001f, -0.5f, kNaN, 1.0f, 2.5f, 0.3f, -0.0f, kInf};
    for (int i = 0; i < 10; ++i) {
        float* p = reinterpret_cast<float*>(image->pixel(-3 + i, 2));
        p[0] = 0.7f, p[1] = -0.2f, p[2] = 3.0f, p[3] = alphas[i];
    }
    // Eight floats at a time and one pixel at a time.
    for (bool const lanes : {true, false})
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_UNKNOWN, Image::ALPHA_STRAIGHT}) {
        image->alphaType = alpha;
        ImagePtr const want = cpu->premultiply(cpu->straighten(image));
        bool const was = flare::setLanes(lanes);
        ImagePtr const got = flare::straightenedPremultiplied(*cpu, image);
        flare::setLanes(was);
        ASSERT_EQ(got->dod, want->dod);
        EXPECT_EQ(got->alphaType, want->alphaType);
        for (int y = want->dod.y0; y < want->dod.y1; ++y)
            ASSERT_EQ(std::memcmp(got->pixel(want->dod.x0, y), want->pixel(want->dod.x0, y),
                                  std::size_t(want->dod.width()) * 16),
                      0)
                << "row " << y << ", alpha type " << int(alpha) << (lanes ? " (eight at a time)" : "");
    }
}

// ---- laying a finished image over the background ----

// A float RGBA image over the box holding `values` pixel after pixel (four floats each), again and
// again.
ImagePtr imageOf(Box const& box, std::vector<float> const& values) {
    Image::Descriptor const d{Size{64, 48}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    ImagePtr const image(new Image(d));
    std::size_t k = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        float* p = reinterpret_cast<float*>(image->pixel(box.x0, y));
        for (int i = 0; i < box.width() * 4; ++i, k = (k + 1) % values.size()) p[i] = values[k];
    }
    return image;
}

// blend and colorize's lay of the image alone, eight pixels at a time against one by one: every
// pair of unusual values in every channel, images whose boxes differ (transparent black outside
// each) and rows whose width is not a multiple of eight.
TEST(FlareBlendLanes, GiveTheOnePixelRulesBits) {
    test::Harness disc("flare_disc");
    auto& element = dynamic_cast<FlareElement&>(disc.op());
    auto const cpu = test::cpuEngine();
    float const values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-40f, 2.5f, kInf, -kInf, kNaN, 0.25f, 0.75f};
    std::vector<float> top, under;
    for (float x : values)
        for (float y : values)
            for (int c = 0; c < 4; ++c) top.push_back(c == 1 ? y : x), under.push_back(c == 1 ? x : y);
    ImagePtr const fg = imageOf(Box(0, 0, 53, 20), top);
    ImagePtr const bg = imageOf(Box(-4, 3, 45, 26), under);
    Box const request(-2, -1, 51, 22);
    for (bool const colorized : {false, true})
    for (FlareElement::BlendMode const mode : {FlareElement::BlendMode::Add, FlareElement::BlendMode::Screen}) {
        ImagePtr images[2];
        for (bool const lanes : {false, true}) {
            Operator::EvalContext ctx;
            ctx.output = test::outputContext(test::Request::tile(Size{64, 48}, request), cpu.get());
            ctx.image = fg;
            bool const was = flare::setLanes(lanes);
            if (colorized)
                element.layColorized(bg, ctx, mode);
            else
                element.blend(bg, ctx, mode);
            flare::setLanes(was);
            images[lanes] = ctx.image;
        }
        ASSERT_TRUE(images[0] && images[1]);
        ASSERT_EQ(images[1]->dod, images[0]->dod);
        Box const box = images[0]->dod;
        for (int y = box.y0; y < box.y1; ++y) {
            float const* want = reinterpret_cast<float const*>(images[0]->pixel(box.x0, y));
            float const* got = reinterpret_cast<float const*>(images[1]->pixel(box.x0, y));
            for (int i = 0; i < box.width() * 4; ++i)
                ASSERT_TRUE(sameBits(got[i], want[i])) << (colorized ? "colorized" : "blend") << " mode " << int(mode)
                                                       << " at " << box.x0 + i / 4 << "," << y << ": " << got[i]
                                                       << " against " << want[i];
        }
    }
}

// ---- the ellipse past its halo ----

// An opaque picture of the frame (so that an element's straightened and premultiplied background
// is this one) with zeros of both signs, NaNs, negative, large and infinite colours in sixty pixels
// of rows `row` to `row + spread - 1`.
ImagePtr unusualBackground(Size frame, int seed, int row, int spread) {
    Box const all(0, 0, frame.width, frame.height);
    ImagePtr const background = test::picture(frame, seed, all);
    for (int y = all.y0; y < all.y1; ++y)
        for (int x = all.x0; x < all.x1; ++x) reinterpret_cast<float*>(background->pixel(x, y))[3] = 1.0f;
    float const unusual[] = {-0.0f, 0.0f, kNaN, -1.0f, 2.0f, kInf};
    for (int i = 0; i < 60; ++i) {
        float* p = reinterpret_cast<float*>(background->pixel(i * 2, row + i % spread));
        for (int c = 0; c < 3; ++c) p[c] = unusual[(i + c) % 6];
    }
    return background;
}

// Whether every float of `got` over its box has the bits of `want` (the frame's floats, `width`
// pixels a row), but where `open` lets two zeros or two NaNs stand for each other.
::testing::AssertionResult laidBits(Image const& got, std::vector<float> const& want, std::vector<bool> const& open,
                                    int width) {
    Box const box = got.dod;
    for (int y = box.y0; y < box.y1; ++y) {
        float const* g = reinterpret_cast<float const*>(got.pixel(box.x0, y));
        for (int i = 0; i < box.width() * 4; ++i) {
            std::size_t const at = std::size_t((y * width + box.x0) * 4 + i);
            if (open[at] && ((g[i] == 0.0f && want[at] == 0.0f) || (std::isnan(g[i]) && std::isnan(want[at])))) continue;
            if (!sameBits(g[i], want[at]))
                return ::testing::AssertionFailure() << "at " << box.x0 + i / 4 << "," << y << " channel " << i % 4
                                                     << ": " << g[i] << " against " << want[at];
        }
    }
    return ::testing::AssertionSuccess();
}

// The element the harness holds rendered over `r` with the eight-float lays on or off, held to
// `want` where the element lays its pixels (laidBits) over the frame `all`.
::testing::AssertionResult rendersLaid(test::Harness& h, test::Request const& r, Engine& cpu, bool lanes, Box const& all,
                                       std::vector<float> const& want, std::vector<bool> const& open) {
    bool const was = flare::setLanes(lanes);
    ImagePtr const got = h.eval(r, cpu).image;
    flare::setLanes(was);
    if (!got) return ::testing::AssertionFailure() << "no picture";
    if (got->dod != r.roi.intersect(all)) return ::testing::AssertionFailure() << "the picture's box";
    return laidBits(*got, want, open, all.width());
}

// The ellipse's pixels as its rows made them before they left out the edge fade past the halo
// (warp off, no pixel aspect): the colour times the ramp times the fade, laid by layPixel. `open`
// marks the channels whose screen meets a pick maxOf hands to the library (zeros of two signs, two
// NaNs), which the library or the compiler may answer with either operand.
void ellipseOracle(Image const& background, Size frame, Pixel colourIn, float brightness, float scale, Point2D pos,
                   float edgeFade, Box const& box, std::vector<float>& out, std::vector<bool>& open) {
    float const W = float(frame.width), H = float(frame.height), s = scale / 100.0f;
    Point2D const centre{(pos.x + 0.5f) * W, (pos.y + 0.5f) * H}, mid{W * 0.5f, H * 0.5f};
    Point2D const unit{1.0f * 1.0f * s * H, s * H};
    float const ri = 20.0f / 200.0f, ro = ri + 5.0f / 200.0f, g = 600.0f / 100.0f;
    float const maxD = std::sqrt(mid.x * mid.x + mid.y * mid.y) / (edgeFade / 100.0f);
    float const kb = brightness / 100.0f;
    Pixel const c{colourIn.r * kb, colourIn.g * kb, colourIn.b * kb, colourIn.a * kb};
    auto smooth = [](float u) {
        float const v = flare::minOf(flare::maxOf(u, 0.0f), 1.0f);
        return v * v * (3.0f - 2.0f * v);
    };
    out.assign(std::size_t(box.width()) * std::size_t(box.height()) * 4, 0.0f);
    open.assign(out.size(), false);
    float* o = out.data();
    auto tie = [](float p, float q) {
        return (p == 0.0f && q == 0.0f && std::signbit(p) != std::signbit(q)) || (std::isnan(p) && std::isnan(q));
    };
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float const dx = (centre.x - float(x)) / unit.x, dy = (centre.y - float(y)) / unit.y;
            float const wx = dx * 1.0f + dy * 0.0f, wy = (dx * 0.0f + dy * 1.0f) * 1.0f;
            float const r = std::sqrt(wx * wx + wy * wy);
            float k = 0.0f;
            if (r < ri)
                k = std::pow(smooth(r / ri), g);
            else if (r < ro)
                k = std::pow(1.0f - smooth((r - ri) / (ro - ri)), g);
            float const mx = float(x) - mid.x, my = float(y) - mid.y;
            float const e = flare::minOf(flare::maxOf(1.0f - std::sqrt(mx * mx + my * my) / maxD, 0.0f), 1.0f);
            float const v[4] = {c.r * k * e, c.g * k * e, c.b * k * e, c.a * k * e};
            float const* b = background.dod.contains(x, y) ? reinterpret_cast<float const*>(background.pixel(x, y)) : nullptr;
            float const zeros[4] = {0, 0, 0, 0};
            b = b ? b : zeros;
            flare::layPixel(b, v, true, o);
            for (int c = 0; c < 3; ++c) {
                float const sum = v[c] + b[c] - v[c] * b[c];
                open[std::size_t(o - out.data()) + std::size_t(c)] = tie(v[c], b[c]) || tie(flare::maxOf(v[c], b[c]), sum);
            }
        }
}

// Colours of both signs (zeros of both signs past the halo), infinite and NaN colours (the fade
// kept), with and without the edge fade, over a background with zeros of both signs and NaNs.
TEST(FlareEllipseRows, PastTheHaloGiveTheFadedPixelsBits) {
    auto const cpu = test::cpuEngine();
    Size const frame{120, 80};
    Box const all(0, 0, 120, 80);
    ImagePtr const background = unusualBackground(frame, 9, 40, 7);
    struct Case {
        Pixel colour;
        float edgeFade, scale;
        Point2D pos;
    };
    Point2D const near{0.1f, -0.15f}, edge{-0.45f, 0.3f};
    for (Case const& c : {Case{{1, 0.76f, 0.5f, 1}, 100, 80, near}, Case{{-0.5f, 0.7f, -0.0f, 1}, 100, 80, near},
                          Case{{-0.5f, 0.7f, 0.25f, 1}, 0, 80, near}, Case{{1, 0.76f, 0.5f, 1}, 100, 300, edge},
                          Case{{0.3f, 0.2f, 0.1f, 1}, 50, 25, edge}, Case{{kInf, 0.5f, 0.5f, 1}, 100, 80, near},
                          Case{{0.5f, kNaN, 0.5f, 1}, 40, 80, near}}) {
        std::vector<float> want;
        std::vector<bool> open;
        ellipseOracle(*background, frame, c.colour, 150.0f, c.scale, c.pos, c.edgeFade, all, want, open);
        // Eight floats at a time and one by one, over the frame and a tile.
        for (bool const lanes : {true, false})
        for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(13, 5, 101, 77))}) {
            test::Harness h("flare_ellipse");
            h.param("color", Value(c.colour)).param("brightness", Value(150.0f)).param("scale", Value(c.scale))
                .param("pos", Value(c.pos)).param("edgeFade", Value(c.edgeFade)).param("warp", Value(false));
            h.input("input", background);
            EXPECT_TRUE(rendersLaid(h, r, *cpu, lanes, all, want, open))
                << "colour " << c.colour.r << "," << c.colour.g << ", scale " << c.scale << (lanes ? " (eight at a time)" : "");
        }
    }
}

// ---- the disc past its last radius ----

struct DiscCase {
    Pixel colour;
    float scale, aspect, offset, inside, middle, outside;
    Point2D pos;
};

// The disc's pixels as its rows made them before they left out the distances past its last radius
// (no pixel aspect), with `open` as in ellipseOracle.
void discOracle(Image const& background, Size frame, DiscCase const& c, float brightness, float gammaIn,
                Box const& box, std::vector<float>& out, std::vector<bool>& open) {
    float const W = float(frame.width), H = float(frame.height);
    Point2D const centre{(c.pos.x + 0.5f) * W, (c.pos.y + 0.5f) * H};
    Point2D const unit{c.aspect * 1.0f * c.scale / 100.0f * H, c.scale / 100.0f * H};
    float const kb = brightness / 100.0f;
    Pixel const col{c.colour.r * kb, c.colour.g * kb, c.colour.b * kb, c.colour.a * kb};
    float const r0 = c.offset / 200.0f, r1 = (c.offset + c.inside) / 200.0f, r2 = (c.offset + c.inside + c.middle) / 200.0f;
    float const r3 = (c.offset + c.inside + c.middle + c.outside) / 200.0f, g = gammaIn / 100.0f;
    auto smooth = [](float u) {
        float const v = flare::minOf(flare::maxOf(u, 0.0f), 1.0f);
        return v * v * (3.0f - 2.0f * v);
    };
    auto tie = [](float p, float q) {
        return (p == 0.0f && q == 0.0f && std::signbit(p) != std::signbit(q)) || (std::isnan(p) && std::isnan(q));
    };
    out.assign(std::size_t(box.width()) * std::size_t(box.height()) * 4, 0.0f);
    open.assign(out.size(), false);
    float* o = out.data();
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float const qx = (centre.x - float(x)) / unit.x, qy = (centre.y - float(y)) / unit.y;
            float const d = std::sqrt(qx * qx + qy * qy);
            float k = 0.0f;
            bool drawn = true;
            if (d < r0)
                drawn = false;
            else if (d < r1)
                k = std::pow(smooth((d - r0) / (r1 - r0)), g);
            else if (d < r2)
                k = 1.0f;
            else if (d < r3)
                k = std::pow(1.0f - smooth((d - r2) / (r3 - r2)), g);
            float const e[4] = {col.r * k, col.g * k, col.b * k, flare::minOf(flare::maxOf(col.a * k, 0.0f), 1.0f)};
            float const* b = reinterpret_cast<float const*>(background.pixel(x, y));
            for (int ch = 0; ch < 4; ++ch) o[ch] = b[ch];
            if (!drawn) continue;
            for (int ch = 0; ch < 3; ++ch) {
                float const sum = e[ch] + b[ch] - e[ch] * b[ch];
                o[ch] = flare::maxOf(flare::maxOf(e[ch], b[ch]), sum);
                open[std::size_t(o - out.data()) + std::size_t(ch)] = tie(e[ch], b[ch]) || tie(flare::maxOf(e[ch], b[ch]), sum);
            }
            o[3] = e[3] + b[3] * (1.0f - e[3]);
            open[std::size_t(o - out.data()) + 3] = tie(col.a * k, 0.0f);
        }
}

// Discs across the frame's edges, stretched, small, with a hole, colours of both signs and not
// finite, over an opaque background with zeros of both signs and NaNs: eight floats at a time and
// one by one, over the frame and a tile, against the pixels with their distances.
TEST(FlareDiscRows, PastTheLastRadiusGiveThePixelsBits) {
    auto const cpu = test::cpuEngine();
    Size const frame{120, 80};
    Box const all(0, 0, 120, 80);
    ImagePtr const background = unusualBackground(frame, 5, 20, 9);
    Point2D const near{0.1f, -0.15f}, edge{-0.45f, 0.3f};
    for (DiscCase const& c : {DiscCase{{1, 0.9f, 0.7f, 1}, 100, 0.5f, 0, 0, 0, 50, near},
                              DiscCase{{-0.5f, 0.7f, -0.0f, 1}, 40, 1, 0, 0, 0, 50, edge},
                              DiscCase{{0.3f, 0.5f, 0.2f, 1}, 60, 1.5f, 10, 20, 15, 30, near},
                              DiscCase{{0.3f, 0.5f, 0.2f, -1}, 60, 1, 0, 0, 0, 50, near},
                              DiscCase{{kInf, 0.5f, 0.2f, 1}, 60, 1, 0, 0, 0, 50, near},
                              DiscCase{{0.5f, 0.5f, 0.2f, 1}, 500, 1, 0, 0, 0, 500, edge}}) {
        std::vector<float> want;
        std::vector<bool> open;
        discOracle(*background, frame, c, 150.0f, 300.0f, all, want, open);
        for (bool const lanes : {true, false})
        for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(13, 5, 101, 77))}) {
            test::Harness h("flare_disc");
            h.param("color", Value(c.colour)).param("brightness", Value(150.0f)).param("scale", Value(c.scale))
                .param("aspect", Value(c.aspect)).param("offset", Value(c.offset)).param("inside", Value(c.inside))
                .param("middle", Value(c.middle)).param("outside", Value(c.outside)).param("gamma", Value(300.0f))
                .param("pos", Value(c.pos));
            h.input("input", background);
            EXPECT_TRUE(rendersLaid(h, r, *cpu, lanes, all, want, open))
                << "colour " << c.colour.r << "," << c.colour.a << ", scale " << c.scale << (lanes ? " (eight at a time)" : "");
        }
    }
}

// ---- a mesh a band of rows at a time ----

// Triangles of every size over and beyond the box (both windings, some a row high, some wider than
// it), each drawn with an operation whose result depends on the order the triangles reach a pixel.
TEST(FlareMeshInRowBands, GivesTheTrianglesOneAfterAnotherToTheBit) {
    auto const cpu = test::cpuEngine();
    std::mt19937 draw(5);
    std::uniform_real_distribution<float> coordinate(-40.0f, 240.0f), size(0.3f, 120.0f), value(0.0f, 1.0f);
    std::vector<std::array<Triangle::Vertex, 3>> mesh;
    for (int i = 0; i < 300; ++i) {
        float const x = coordinate(draw), y = coordinate(draw), w = size(draw), h = i % 7 == 0 ? 0.8f : size(draw);
        std::array<Triangle::Vertex, 3> t{{{x, y, value(draw), 0}, {x + w, y + h * 0.3f, value(draw), 0},
                                           {x + w * 0.2f, y + h, value(draw), 0}}};
        if (i % 5 == 0) std::swap(t[1], t[2]);
        mesh.push_back(t);
    }
    auto const layer = [](float* d, float u, int x) {
        for (int c = 0; c < 4; ++c) d[c] = d[c] * 0.75f + u * float(c + 1) + float(x & 3) * 0.01f;
    };
    // Boxes a band high, of bands and a part, and one starting off the bands' grid.
    for (Box const box : {Box(0, 0, 200, 32), Box(-7, 3, 211, 190), Box(13, -21, 150, 77)}) {
        Size const frame{256, 256};
        ImagePtr const want = test::picture(frame, 3, box), got = test::picture(frame, 3, box);
        ImagePtr const wantSpans = test::picture(frame, 3, box), gotSpans = test::picture(frame, 3, box);
        for (auto const& t : mesh) {
            Triangle::Vertex const v[3] = {t[0], t[1], t[2]};
            renderTriangle(*want, box, v, [&](int x, int y, float u, float) { layer(flare::pixelOf(*want, x, y), u, x); });
            renderTriangleSpans(*wantSpans, box, v, [&](int y, int x0, int x1) {
                for (int x = x0; x < x1; ++x) layer(flare::pixelOf(*wantSpans, x, y), 0.5f, x);
            });
        }
        flare::eachRowBand(box, [&](Box const& band) {
            for (auto const& t : mesh) {
                Triangle::Vertex const v[3] = {t[0], t[1], t[2]};
                renderTriangle(*got, band, v, [&](int x, int y, float u, float) { layer(flare::pixelOf(*got, x, y), u, x); });
                renderTriangleSpans(*gotSpans, band, v, [&](int y, int x0, int x1) {
                    for (int x = x0; x < x1; ++x) layer(flare::pixelOf(*gotSpans, x, y), 0.5f, x);
                });
            }
        });
        for (int y = box.y0; y < box.y1; ++y) {
            std::size_t const bytes = std::size_t(box.width()) * 16;
            ASSERT_EQ(std::memcmp(got->pixel(box.x0, y), want->pixel(box.x0, y), bytes), 0) << "row " << y;
            ASSERT_EQ(std::memcmp(gotSpans->pixel(box.x0, y), wantSpans->pixel(box.x0, y), bytes), 0) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace fxx::RowPaths_test
