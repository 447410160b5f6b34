// The polygon family: "flare_polygon" (its documented pixels, every pixel of small frames against
// the polygon's definition in double precision, alone and over a background, softened in tiles),
// "flare_circle" and "flare_circles" (the polygon and the row with "sides" hidden at 360),
// "flare_polygons" (every pixel against the row's records drawn from the sequence and summed here)
// and the stored-value rules; the conformance tables.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/FlareRandom.h"
#include "effects/flare/tests/RoundReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_polygon_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// Checks a family of drawn shapes by computing the expected pixels a second time, in double
// precision, from the geometry. coverage gives the mask of one polygon, and rowPixel draws a row's
// random records, adds up their light and fades the sum towards the frame's edge. Both yield four
// unblended channels, which test::laid then puts over a background or leaves alone before the
// comparison. The circle operators get no geometry of their own here: they are compared with the
// polygon operators at 360 sides. The random sequence is shared state inside a row, so the order
// of its draws is part of what is checked.
Size const kHd{1920, 1080};
Size const kSmall{160, 90};

// Expects q in shape units, where a side lies 0.5 from the centre, and sigma above 0.5, since the
// ramp divides by sigma - 0.5.
double coverage(double qx, double qy, double sides, double sigma) {
    double const b = 6.28319 / sides, phi = std::atan2(qx, qy);
    // Rounding phi / b picks the nearest side, and the cosine projects the point onto that side's
    // normal. So e is the distance towards the side rather than to the centre, which makes the
    // edges straight.
    double const e = std::cos(std::floor(phi / b + 0.5) * b - phi) * std::hypot(qx, qy);
    // A smoothstep runs from full at 0.5 to zero at sigma. With sigma 0.61, e = 0.555 gives t =
    // 0.5 and a coverage of 0.5.
    double const t = std::fmin(std::fmax((e - 0.5) / (sigma - 0.5), 0.0), 1.0);
    return 1 - t * t * (3 - 2 * t);
}

TEST(FlarePolygon, DefaultPentagonOnAnHdFrame) {
    test::Harness h("flare_polygon");
    // The tile is a single column through the centre, enough to cross the upper side without
    // rendering an HD frame.
    ImagePtr const r = h.eval(test::Request::tile(kHd, Box(960, 400, 961, 680)), *test::cpuEngine()).image;
    Pixel const kc{0.25f, 0.19607843f, 0.14705883f, 0.25f};
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540), kc, 1e-6));
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540 - 67), kc, 1e-6));  // inside the side at 67.5
    // 75 px above the centre lies in the soft edge: 75 / 135 = 0.556, between 0.5 and 0.61. At 83
    // px the ratio is 0.615, past the end of the ramp.
    EXPECT_GT(pixelAt(*r, 960, 540 - 75).r, 0.0f);
    EXPECT_LT(pixelAt(*r, 960, 540 - 75).r, 0.25f);
    for (int y : {540 - 83, 540 - 100, 400}) EXPECT_TRUE(test::near(pixelAt(*r, 960, y), Pixel{0, 0, 0, 0})) << y;
}

struct PolygonCase {
    // Position and pivot are fractions of the frame measured from its middle, the angle is in
    // degrees, and scale, softness and brightness are percentages.
    char const* name;
    double x, y, scale, aspect, softness, angle, sides, brightness;
    bool match;
    double pivotX, pivotY;
};
void PrintTo(PolygonCase const& c, std::ostream* os) { *os << c.name; }

class FlarePolygonShapes : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(FlarePolygonShapes, EveryPixelMatchesTheDefinition) {
    PolygonCase const& c = GetParam();
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(kSmall, 4, Box(12, -3, 170, 75));
    Pixel const colour{1, 200 / 255.0f, 150 / 255.0f, 1};
    // Pass 0 draws alone, pass 1 screens over the background and pass 2 adds to it; the stored
    // blend is 1 for screen and 0 for add.
    for (int pass = 0; pass < 3; ++pass) {
        bool const over = pass > 0, screen = pass == 1;
        SCOPED_TRACE(over ? (screen ? "screen" : "add") : "alone");
        test::Harness h("flare_polygon");
        h.param("pos", Value(Point2D{float(c.x), float(c.y)})).param("pivot", Value(Point2D{float(c.pivotX), float(c.pivotY)}));
        h.param("scale", Value(c.scale)).param("aspect", Value(c.aspect)).param("softness", Value(c.softness));
        h.param("angle", Value(float(c.angle))).param("sides", Value(std::int32_t(c.sides))).param("brightness", Value(c.brightness));
        h.param("matchFlare", Value(c.match)).param("blend", Value(std::int32_t(screen ? 1 : 0)));
        if (over) h.input("input", under);
        ImagePtr const r = h.eval(test::Request::whole(kSmall), *cpu).image;
        // The size follows the frame's height on both axes, and aspect widens only x. Scale 80 on
        // 90 rows gives sy = 36, so an unstretched side lies 18 px from the centre.
        double const sy = c.scale / 200 * kSmall.height, sx = c.aspect * sy;
        double const a = c.angle * M_PI / 180;
        // With matchFlare the shape turns with the direction from the pivot to its position. That
        // case has the offset (0.3, 0.05), so atan2 gives 80.5 degrees, less its own angle of 10.
        double const th = c.match ? std::atan2(c.x - c.pivotX, c.y - c.pivotY) - a : -a;
        double const px = (c.x + 0.5) * kSmall.width, py = (c.y + 0.5) * kSmall.height;
        for (int y = 0; y < kSmall.height; ++y)
            for (int x = 0; x < kSmall.width; ++x) {
                double const dx = px - x, dy = py - y;
                // The offset is rotated first and divided by the sizes afterwards, so aspect
                // stretches the shape along its own turned axes.
                double const m = coverage((dx * std::cos(th) - dy * std::sin(th)) / sx, (dy * std::cos(th) + dx * std::sin(th)) / sy,
                                          c.sides, c.softness / 200 + 0.51);
                double const k = c.brightness / 100 * m;
                double const e[4] = {colour.r * k, colour.g * k, colour.b * k, colour.a * k};
                // The background's box stops short of the frame on the left and at the bottom;
                // pixels there count as transparent black.
                Pixel const b = under->dod.contains(x, y) ? pixelAt(*under, x, y) : Pixel{0, 0, 0, 0};
                // A hard edge (0.01 of the inradius wide) magnifies float rounding in e a hundredfold.
                Pixel const want = test::laid(e, over ? &b : nullptr, screen);
                // Brightness 400 takes values above 1, so the bound grows with the expected red to
                // stay relative.
                double const tolerance = (c.softness < 1 ? 2e-3 : 5e-5) * std::max(1.0f, want.r);
                ASSERT_TRUE(test::near(pixelAt(*r, x, y), want, tolerance)) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlarePolygonShapes,
                         ::testing::Values(PolygonCase{"pentagon", 0.05, -0.1, 80, 1, 20, 0, 5, 100, false, 0, 0},
                                           PolygonCase{"wideSquareTurned", -0.1, 0.05, 70, 2, 5, 30, 4, 150, false, 0, 0},
                                           PolygonCase{"matchFlare", 0.2, 0.1, 90, 1.3, 35, 10, 7, 200, true, -0.1, 0.05},
                                           PolygonCase{"hard", 0, 0, 120, 1, 0, 0, 3, 400, false, 0, 0}),
                         [](::testing::TestParamInfo<PolygonCase> const& info) { return std::string(info.param.name); });

TEST(FlarePolygon, SidesThatCannotBeDrawnDrawNothing) {
    auto const cpu = test::cpuEngine();
    // The last value is a valid number of sides stored as a double: the stored kind decides, and
    // it is not converted.
    for (Value const& sides : {Value(std::int32_t(0)), Value(-4), Value(5.0)}) {
        test::Harness h("flare_polygon");
        h.param("sides", sides).param("scale", Value(200.0));
        ImagePtr const r = h.eval(test::Request::whole(kSmall), *cpu).image;
        for (int y = 0; y < kSmall.height; y += 3)
            for (int x = 0; x < kSmall.width; x += 3) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0, 0, 0, 0})) << x << "," << y;
    }
}

TEST(FlareCircle, IsThePolygonWithThreeHundredSixtySides) {
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(kSmall, 3, Box(0, 0, 160, 90));
    test::Harness circle("flare_circle"), polygon("flare_polygon");
    for (test::Harness* h : {&circle, &polygon})
        h->param("scale", Value(90.0)).param("aspect", Value(1.5)).param("pos", Value(Point2D{0.1f, -0.05f})).input("input", under);
    // At 360 sides a sector is one degree, and a corner lies only 1 / cos(0.5 degrees), about
    // 1.00004 times, further out than a side.
    polygon.param("sides", Value(std::int32_t(360)));
    EXPECT_EQ(circle.adapter().getParam(ID("sides")).toInt(), 360);
    ImagePtr const a = circle.eval(test::Request::whole(kSmall), *cpu).image, b = polygon.eval(test::Request::whole(kSmall), *cpu).image;
    EXPECT_TRUE(test::samePixels(*a, *b, Box(0, 0, 160, 90)));
    // The default circle: radius 67.5 px on an HD frame, zero from 82.35 px in every direction.
    test::Harness fresh("flare_circle");
    ImagePtr const hd = fresh.eval(test::Request::tile(kHd, Box(860, 440, 1060, 640)), *cpu).image;
    for (double ang = 0; ang < 6.28; ang += 0.3) {
        // Truncation moves the sample towards the centre, so it cannot leave the 66 px circle. The
        // outer samples are rounded instead, because truncation could pull them back into the soft
        // edge.
        EXPECT_NEAR(pixelAt(*hd, 960 + int(66 * std::cos(ang)), 540 + int(66 * std::sin(ang))).a, 0.25f, 1e-5) << ang;
        EXPECT_EQ(pixelAt(*hd, 960 + int(std::lround(83 * std::cos(ang))), 540 + int(std::lround(83 * std::sin(ang)))).a, 0.0f) << ang;
    }
}

// ---- the row ----

struct Row {
    double x = 0.2, y = -0.3, pivotX = 0, pivotY = 0, brightness = 30, scale = 15, aspect = 1, softness = 10, angle = 20;
    int sides = 5, count = 15;
    // The short names are the variances of brightness, colour, position, vertical place, size and
    // softness, in percent, as rowWith passes them on.
    double weight = 0, offset = 0, spread = 150, edgeFade = 0, bv = 25, cv = 30, pv = 25, vv = 0, sv = 100, fv = 20, randomize = 0;
    Pixel colour{111 / 255.0f, 136 / 255.0f, 1, 1};
};

test::Harness rowWith(Row const& r, char const* op = "flare_polygons") {
    test::Harness h(op);
    h.param("pos", Value(Point2D{float(r.x), float(r.y)})).param("pivot", Value(Point2D{float(r.pivotX), float(r.pivotY)}));
    h.param("brightness", Value(r.brightness)).param("scale", Value(r.scale)).param("aspect", Value(r.aspect));
    h.param("softness", Value(r.softness)).param("angle", Value(float(r.angle))).param("count", Value(std::int32_t(r.count)));
    // The circle row keeps its hidden 360, so r.sides has no effect for that operator. Blend is
    // not set here either; a caller that depends on it sets it afterwards.
    if (std::string(op) == "flare_polygons") h.param("sides", Value(std::int32_t(r.sides)));
    h.param("weight", Value(float(r.weight))).param("offset", Value(float(r.offset))).param("spread", Value(float(r.spread)));
    h.param("edgeFade", Value(float(r.edgeFade))).param("brightnessVariance", Value(float(r.bv))).param("colorVariance", Value(float(r.cv)));
    h.param("posVariance", Value(float(r.pv))).param("vertVariance", Value(float(r.vv))).param("sizeVariance", Value(float(r.sv)));
    h.param("softnessVariance", Value(float(r.fv))).param("randomize", Value(float(r.randomize))).param("color", Value(r.colour));
    return h;
}

// The row's pixel before it is laid over anything: the records drawn from the sequence as the row
// defines them, summed in double precision.
void rowPixel(Row const& r, Size frame, int px, int py, double (&out)[4]) {
    double const W = frame.width, H = frame.height;
    double const red = r.colour.r, green = r.colour.g, blue = r.colour.b;
    // The colour is split into value, saturation and hue so that the hue can be varied for each
    // record. The default colour gives v = 1, s = 0.565 and a hue of about 229.6 degrees. A grey
    // has v equal to mn, so the hue step is skipped, which avoids dividing by zero.
    double const v = std::max({red, green, blue}), mn = std::min({red, green, blue}), s = v > 0 ? (v - mn) / v : 0;
    double h = 0;
    if (s > 0) {
        double const rc = (v - red) / (v - mn), gc = (v - green) / (v - mn), bc = (v - blue) / (v - mn);
        h = (v == red ? bc - gc : v == green ? 2 + rc - bc : 4 + gc - rc) * 60;
        if (h < 0) h += 360;
    }
    double const dx = r.x - r.pivotX, dy = r.y - r.pivotY, D = std::hypot(dx, dy);
    // This is the unit vector across the line from pivot to position, scaled to pixels. When the
    // two coincide D is 0; dividing by 1 instead leaves a zero vector, so vertical variance moves
    // nothing.
    double const nx = -dy / (D != 0 ? D : 1) * W, ny = dx / (D != 0 ? D : 1) * H;
    // Brightness grows with the distance from the pivot and keeps a floor of 0.25. The defaults
    // give D = 0.36 and V = 2 * 0.61 * 0.3 = 0.37.
    double const V = v * 2 * (D + 0.25) * r.brightness / 100;
    FlareRandom rnd(float(r.randomize));
    for (double& o : out) o = 0;
    for (int i = 0; i < r.count; ++i) {
        // Records are spaced evenly from 0 to 1; a lone record takes 1, which avoids 0 / 0.
        double const t = r.count > 1 ? double(i) / (r.count - 1) : 1;
        // Four numbers are drawn per record, in this order, even where a variance is 0. Skipping
        // one would shift the numbers of the records that follow. u1 is shared by size, softness
        // and brightness, so those three vary together.
        double const u1 = rnd.next(), u2 = rnd.next(), u3 = rnd.next(), u4 = rnd.next();
        // p = 0 is the pivot and p = 1 the position. With spread 150 the spacing runs from -1.5 to
        // 1.5, and position variance 25 moves a record by up to 0.375 either way.
        double const p = ((u3 - 0.5) * r.pv / 100 + t - 0.5) * 2 * r.spread / 100 + r.offset / 50;
        // The floor of 0.1 keeps a record from shrinking to nothing or turning negative, which
        // would upset the divisions by sx and sy below.
        double const f = std::max(0.1, 1 - r.sv / 100 * u1 + r.weight / 100 * p);
        double const cx = (r.pivotX + p * dx + 0.5) * W + (u4 - 0.5) * r.vv / 200 * nx;
        double const cy = (r.pivotY + p * dy + 0.5) * H + (u4 - 0.5) * r.vv / 200 * ny;
        double const sx = r.aspect * r.scale / 200 * H * f, sy = r.scale / 200 * H * f;
        double const sigma = r.softness / 200 + 0.51 + r.fv / 100 * u1;
        // Variance 25 scales a record's colour by 0.75 to 1.25.
        double const q = V * (1 + 2 * (u1 - 0.5) * r.bv / 100);
        double rgb[3] = {q, q, q};
        if (s > 0) {
            // Colour variance 30 turns the hue by up to 54 degrees either way. A hue below zero is
            // mirrored, not wrapped: -30 becomes 30.
            double const hp = std::fabs(std::fmod((u2 - 0.5) * r.cv / 100 * 360 + h, 360.0));
            double const h6 = hp == 360 ? 0 : hp / 60;
            int const i6 = int(std::max(0.0, std::floor(h6)));
            double const f6 = h6 - i6, P = q * (1 - s), Q = q * (1 - s * f6), T = q * (1 - s * (1 - f6));
            // Rows are the six hue sectors, columns red, green and blue. The unvaried default hue
            // lands in sector 3 with f6 = 0.826, giving P = 0.435 q, Q = 0.533 q and q, the
            // proportions of the original colour.
            double const table[6][3] = {{q, T, P}, {Q, q, P}, {P, q, T}, {P, Q, q}, {T, P, q}, {q, P, Q}};
            for (int c = 0; c < 3; ++c) rgb[c] = table[i6 < 6 ? i6 : 0][c];
        }
        double const gx = (cx - px) / sx, gy = (cy - py) / sy;
        // The angle is added after dividing by the sizes, so aspect stretches a record along the
        // frame's axes, unlike the single polygon. That is why coverage is not reused here.
        double const b = 6.28319 / r.sides, phi = std::atan2(gx, gy) + r.angle * M_PI / 180;
        double const e = std::cos(std::floor(phi / b + 0.5) * b - phi) * std::hypot(gx, gy);
        double const tt = std::fmin(std::fmax((e - 0.5) / (sigma - 0.5), 0.0), 1.0), m = 1 - tt * tt * (3 - 2 * tt);
        for (int c = 0; c < 3; ++c) out[c] += rgb[c] * m;
        // Alpha sums V, not q: brightness and colour variance leave it alone.
        out[3] += V * m;
    }
    double const fx = (px - W / 2) / (W / 2), fy = (py - H / 2) / (H / 2);
    // Distance is measured in half frames from the middle. Edge fade 70 leaves 0.3 at the middle
    // of a side and about 0.01 in a corner, and alpha fades along with the colours.
    double const l = std::fmin(std::fmax(1 - std::hypot(fx, fy) * r.edgeFade / 100, 0.0), 1.0);
    for (double& o : out) o *= l;
}

struct RowCase {
    char const* name;
    Row row;
};
void PrintTo(RowCase const& c, std::ostream* os) { *os << c.name; }

class FlarePolygonRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FlarePolygonRows, EveryPixelMatchesTheRecords) {
    Row const& r = GetParam().row;
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(kSmall, 6, Box(0, 0, 160, 90));
    for (int pass = 0; pass < 2; ++pass) {
        test::Harness h = rowWith(r);
        h.param("blend", Value(std::int32_t(0)));
        if (pass) h.input("input", under);
        ImagePtr const img = h.eval(test::Request::whole(kSmall), *cpu).image;
        for (int y = 0; y < kSmall.height; ++y)
            for (int x = 0; x < kSmall.width; ++x) {
                double e[4];
                rowPixel(r, kSmall, x, y, e);
                Pixel const b = pixelAt(*under, x, y);
                Pixel const want = test::laid(e, pass ? &b : nullptr, false);
                // The bound is wider than for one soft polygon, as up to 15 records are summed
                // here.
                ASSERT_TRUE(test::near(pixelAt(*img, x, y), want, 1e-4 * std::max(1.0f, want.r))) << x << "," << y;
            }
    }
}

Row row(std::initializer_list<std::pair<char const*, double>> values) {
    Row r;
    // A larger scale than the default 15 makes shapes of 18 px instead of 6.75 px on 90 rows,
    // before size variance.
    r.scale = 40;
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "randomize") r.randomize = v;
        if (key == "count") r.count = int(v);
        if (key == "vv") r.vv = v;
        if (key == "weight") r.weight = v;
        if (key == "offset") r.offset = v;
        if (key == "edgeFade") r.edgeFade = v;
        if (key == "cv") r.cv = v;
        if (key == "sides") r.sides = int(v);
        if (key == "spread") r.spread = v;
        if (key == "aspect") r.aspect = v;
        // This key and the next are switches whose numbers are ignored. A key that matches nothing
        // is silently dropped, so a misspelt one tests the defaults.
        if (key == "grey") r.colour = Pixel{0.6f, 0.6f, 0.6f, 1};
        if (key == "atPivot") r.x = r.pivotX, r.y = r.pivotY;
    }
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlarePolygonRows,
    ::testing::Values(RowCase{"defaultsLarger", row({})},
                      RowCase{"seededAcross", row({{"randomize", 37}, {"vv", 60}, {"weight", 40}, {"offset", -20}})},
                      RowCase{"fadedHues", row({{"edgeFade", 70}, {"cv", 100}, {"sides", 7}, {"aspect", 1.6}})},
                      RowCase{"single", row({{"count", 1}, {"spread", 60}})},
                      RowCase{"greyAtThePivot", row({{"grey", 1}, {"atPivot", 1}})}),
    [](::testing::TestParamInfo<RowCase> const& info) { return std::string(info.param.name); });

TEST(FlarePolygonRow, CirclesAreTheRowWithThreeHundredSixtySides) {
    auto const cpu = test::cpuEngine();
    Row r = row({{"randomize", 5}});
    test::Harness circles = rowWith(r, "flare_circles");
    // Set after the circles' harness is built, as only the polygon row takes its sides from here.
    r.sides = 360;
    test::Harness polygons = rowWith(r);
    EXPECT_TRUE(test::samePixels(*circles.eval(test::Request::whole(kSmall), *cpu).image,
                                 *polygons.eval(test::Request::whole(kSmall), *cpu).image, Box(0, 0, 160, 90)));
    // A fresh row of circles: angle 0 stored as an integer, sides hidden at 360.
    test::Harness fresh("flare_circles");
    EXPECT_EQ(fresh.adapter().getParam(ID("angle")).type(), Value::kType_Int);
    EXPECT_EQ(fresh.adapter().getParam(ID("sides")).toInt(), 360);
}

// Stored counts: below 1 or of another kind draw nothing; above 100 draw 100.
TEST(FlarePolygonRow, StoredCounts) {
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::flat(Box(0, 0, 160, 90), Pixel{0.1f, 0.2f, 0.3f, 0.4f});
    // Over a flat background, drawing nothing must return that background unchanged. The 15.0
    // would be a usable count if it were stored as an integer.
    for (Value const& count : {Value(std::int32_t(0)), Value(-7), Value(15.0)}) {
        test::Harness h("flare_polygons");
        h.param("count", count).param("blend", Value(std::int32_t(0))).input("input", under);
        ImagePtr const r = h.eval(test::Request::whole(kSmall), *cpu).image;
        for (int y = 0; y < 90; y += 3)
            for (int x = 0; x < 160; x += 3) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0.1f, 0.2f, 0.3f, 0.4f})) << x << "," << y;
    }
    test::Harness big("flare_polygons"), hundred("flare_polygons");
    // Spacing depends on the count, so matching the row of 100 shows that the cap applies before
    // records are placed, not just to the number drawn.
    big.param("count", Value(std::int32_t(1 << 28)));
    hundred.param("count", Value(std::int32_t(100)));
    EXPECT_TRUE(test::samePixels(*big.eval(test::Request::whole(kSmall), *cpu).image,
                                 *hundred.eval(test::Request::whole(kSmall), *cpu).image, Box(0, 0, 160, 90)));
}

// The blurred cases cover the blur parameter, which the pixel tests above leave at its default.
int const polygonConformance = test::addConformance(
    {"flare_polygon",
     {{"defaults", {{"scale", Value(150.0)}}},
      {"blurred", {{"scale", Value(120.0)}, {"blur", Value(6.0)}, {"angle", Value(25.0f)}, {"sides", Value(std::int32_t(6))}}}},
     {{"input"}}, 1e-5, 1e-5, Size{80, 56}, true, false});
int const circleConformance = test::addConformance(
    {"flare_circle", {{"defaults", {{"scale", Value(150.0)}}}, {"blurred", {{"scale", Value(100.0)}, {"blur", Value(5.0)}}}},
     {{"input"}}, 1e-5, 1e-5, Size{80, 56}, true, false});
// The first bound is 1e-4 for both rows, ten times that of the single shapes.
int const rowConformance = test::addConformance(
    {"flare_polygons",
     {{"defaults", {{"scale", Value(60.0)}}},
      {"blurred", {{"scale", Value(50.0)}, {"blur", Value(4.0)}, {"randomize", Value(3.0f)}, {"vertVariance", Value(40.0f)}}}},
     {{"input"}}, 1e-4, 1e-5, Size{80, 56}, true, false});
int const circlesConformance = test::addConformance(
    {"flare_circles", {{"defaults", {{"scale", Value(60.0)}}}}, {{"input"}}, 1e-4, 1e-5, Size{80, 56}, true, false});

}  // namespace
}  // namespace fxx::flare_polygon_test
