// "lchKeyer" against a double-precision loop written from the definition (its own white point,
// the band, the S-curves, the chroma relevance, clip and gamma), the documented cases, the missing
// and unsuitable inputs and the outputs' descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lchKeyer_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};
double const kPi = 3.14159265358979323846;

// Reads the c-th float of a pixel. A one-channel matte has its value at c = 0.
float at(Image const& image, int x, int y, int c) { return reinterpret_cast<float const*>(image.pixel(x, y))[c]; }

struct Lch {
    double l, c, h;
};

// Goes from RGB to XYZ scaled by the white point, then to L, a*, b*, then to chroma and hue. Hue
// is in radians from 0 up to 2 pi. RGB 1, 1, 1 gives X, Y and Z close to 1, hence a lightness of
// 100 and almost no chroma.
Lch lch(double r, double g, double b) {
    double const X = (0.412453 * r + 0.357580 * g + 0.180423 * b) * 1.05211;
    double const Y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    double const Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) * 0.918417;
    // The straight line takes over near zero and for negative values. At t = 0 it gives 16/116,
    // which makes the lightness of black exactly 0.
    auto f = [](double t) { return t > 0.0088564516790356308172 ? std::cbrt(t) : 7.787037037037037037 * t + 16.0 / 116; };
    double const A = 500 * (f(X) - f(Y)), B = 200 * (f(Y) - f(Z));
    double h = std::atan2(B, A);
    if (h < 0) h += 2 * kPi;
    return Lch{116 * f(Y) - 16, std::hypot(A, B), h};
}

// The signed difference of two angles, in (-pi, pi].
double angle(double a, double b) {
    // Adding pi before the remainder and taking it off afterwards selects the shorter way round.
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by a turn. For
    // 10 and 350 degrees: -340 + 180 = -160, lifted to 200, less 180 gives 20.
    double d = std::fmod(a - b + kPi, 2 * kPi);
    if (d < 0) d += 2 * kPi;
    return d - kPi;
}

// Softnesses and clips are percentages, gamma is a plain number.
struct Settings {
    Pixel a{0.666f, 0.549f, 0.510f, 1}, b{0.824f, 0.588f, 0.549f, 1};
    double hSoft = 25, cSoft = 25, lSoft = 30, black = 0, white = 100, gamma = 1;
};

// The oracle for one pixel. It builds a band around the midpoint of the two key colours, masks
// lightness, chroma and hue separately, multiplies the masks and then applies clip and gamma.
double key(Settings const& s, double r, double g, double b) {
    Lch const k1 = lch(s.a.r, s.a.g, s.a.b), k2 = lch(s.b.r, s.b.g, s.b.b), v = lch(r, g, b);
    double const hi = std::max(k1.h, k2.h), lo = std::min(k1.h, k2.h), d = hi - lo;
    // The centre hue lies in the middle of the shorter arc. For 350 and 10 degrees d is 340, so
    // the centre is 350 + 20 / 2 = 360, which the next step wraps to 0. A plain average would give
    // 180, the opposite hue.
    double ch = d <= kPi ? lo + d / 2 : hi + (2 * kPi - d) / 2;
    if (ch >= 2 * kPi) ch -= 2 * kPi;
    Lch const centre{(k1.l + k2.l) / 2, (k1.c + k2.c) / 2, ch};
    // Half the distance between the key colours, so both of them lie on the edge of the
    // full-strength zone.
    Lch const inner{std::fabs(k1.l - k2.l) / 2, std::fabs(k1.c - k2.c) / 2, std::fabs(angle(k1.h, k2.h)) / 2};
    // Softness widens the band by a share of 100 units for lightness and chroma and of the whole
    // circle for hue, so 25 means 90 degrees. The floor of 0.001 keeps outer above inner, without
    // which the mask would divide by zero at softness 0.
    Lch const outer{inner.l + 100 * std::max(0.001, s.lSoft / 100), inner.c + 100 * std::max(0.001, s.cSoft / 100),
                    inner.h + 2 * kPi * std::max(0.001, s.hSoft / 100)};
    // 1 inside the inner width, 0 beyond the outer, an S-curve between. With in 10, out 20 and
    // dist 15, t is 0.5 and the mask 0.5. At dist 17.5, t is 0.25 and the mask about 0.156.
    auto mask = [](double dist, double in, double out) {
        if (dist < in) return 1.0;
        if (dist > out) return 0.0;
        double const t = (out - dist) / (out - in);
        return t * t * (3 - 2 * t);
    };
    double const mL = mask(std::fabs(v.l - centre.l), inner.l, outer.l);
    double const mC = mask(std::fabs(v.c - centre.c), inner.c, outer.c);
    double const mH = mask(std::fabs(angle(v.h, centre.h)), inner.h, outer.h);
    // Hue and chroma mean little near grey, so lambda fades their masks out. It equals half the
    // larger chroma, capped at 1, and so reaches full weight at a chroma of 2. At a chroma of 1 a
    // hue mask of 0 only halves the key.
    double const lambda = std::clamp(std::min(std::max(v.c, centre.c) * 0.01, 1.0) * 50, 0.0, 1.0);
    double const k = std::clamp(mL * (1 - lambda + lambda * mC) * (1 - lambda + lambda * mH), 0.0, 1.0);
    double const cb = s.black / 100, cw = s.white / 100;
    // The black clip is tested first, which settles crossed clips. With black 60 and white 40, a
    // key of 0.5 gives 0 and one of 0.7 gives 1, a hard step at 0.6.
    if (k <= cb) return 0;
    if (k >= cw) return 1;
    double const t = (k - cb) / std::max(cw - cb, 0.01);
    if (t < 0.001) return 0;
    // The floor on gamma keeps the exponent finite: gamma 0 acts as 0.1, an exponent of 10.
    return std::clamp(std::pow(t, 1 / std::max(0.1, s.gamma)), 0.0, 1.0);
}

// A colour sweep around the key colours: hues all round, chroma from grey, values beyond 0..1.
ImagePtr sweep(Box const& dod, int seed, Image::AlphaType alpha = Image::ALPHA_STRAIGHT) {
    ImagePtr image(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, dod}));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            // Hue makes a turn in about 30 columns, chroma runs from 0 to 0.3 by row and lightness
            // from 0.25 to 0.85. The seed shifts hue and chroma, so two sweeps with different
            // seeds are different pictures.
            double const h = (x + seed) * 0.21, c = 0.3 * ((y * 7 + seed) % 11) / 10.0, l = 0.25 + 0.6 * ((x + y) % 13) / 12.0;
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = float(l + c * std::cos(h));
            p[1] = float(l + c * std::cos(h - 2.1) * 0.7);
            p[2] = float(l + c * std::cos(h + 2.1) * 0.8 - 0.05);
            p[3] = float(0.3 + 0.7 * ((x * 3 + y) % 5) / 4.0);
        }
    return image;
}

struct Case {
    char const* name;
    Settings s;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

// Sets all eight parameters, so the comparison with key() does not depend on the operator's
// defaults.
Harness keyer(Settings const& s) {
    Harness h("lchKeyer");
    h.param("color1", Value(s.a)).param("color2", Value(s.b)).param("hSoftness", Value(s.hSoft));
    h.param("cSoftness", Value(s.cSoft)).param("lSoftness", Value(s.lSoft)).param("clipBlack", Value(s.black));
    h.param("clipWhite", Value(s.white)).param("gamma", Value(s.gamma));
    return h;
}

class LchKey : public ::testing::TestWithParam<Case> {};

// Evaluates both outputs from the same inputs and checks each pixel of the frame against key().
TEST_P(LchKey, EqualsTheDoubleLoop) {
    Settings const& s = GetParam().s;
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, kFrame.width, kFrame.height);
    ImagePtr const fg = sweep(box, 3), bg = sweep(box, 40);
    Harness h = keyer(s);
    h.input("foreground", fg).input("background", bg);
    test::Result const matte = h.eval(Request::whole(kFrame), *cpu, "matte");
    test::Result const mixed = h.eval(Request::whole(kFrame), *cpu, "output");
    ASSERT_TRUE(matte.ok && matte.image && mixed.ok && mixed.image);
    EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(matte.image->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_EQ(mixed.image->channelMask, Image::kChannelMask_RGBA);
    int keyed = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double const k = key(s, at(*fg, x, y, 0), at(*fg, x, y, 1), at(*fg, x, y, 2));
            // Counts clearly keyed pixels, because a matte that is 0 everywhere would otherwise
            // satisfy the comparison without testing the band.
            keyed += k > 0.5;
            ASSERT_NEAR(at(*matte.image, x, y, 0), k, 1e-4) << x << "," << y;
            for (int c = 0; c < 4; ++c) {
                double const f = at(*fg, x, y, c), b = at(*bg, x, y, c);
                // A key of 1 shows the background and 0 the foreground. Alpha is mixed like the
                // colours.
                ASSERT_NEAR(at(*mixed.image, x, y, c), f + (b - f) * k, 1e-4) << x << "," << y << " c " << c;
            }
        }
    EXPECT_GT(keyed, 0);  // the sweep reaches the band
}

Settings wide() {
    Settings s;
    s.hSoft = 40, s.cSoft = 60, s.lSoft = 50;
    return s;
}
// With these clips a raw key of 0.4 becomes (0.4 - 0.1) / 0.6 = 0.5, and gamma 2.2 lifts it to
// about 0.73.
Settings clipped() {
    Settings s = wide();
    s.black = 10, s.white = 70, s.gamma = 2.2;
    return s;
}
Settings aroundZero() {  // hues on both sides of 0
    Settings s;
    s.a = Pixel{0.9f, 0.3f, 0.45f, 1}, s.b = Pixel{0.9f, 0.38f, 0.3f, 1};
    s.hSoft = 10;
    return s;
}
// The inner widths become 0, so the band consists of softness alone.
Settings oneColour() {
    Settings s;
    s.b = s.a;
    return s;
}
Settings hard() {
    Settings s;
    s.hSoft = 0, s.cSoft = 0, s.lSoft = 0, s.gamma = 0;
    return s;
}
Settings clipsCrossed() {
    Settings s = wide();
    s.black = 60, s.white = 40;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Settings, LchKey,
                         ::testing::Values(Case{"defaults", Settings{}}, Case{"wide", wide()}, Case{"clipped", clipped()},
                                           Case{"aroundZero", aroundZero()}, Case{"oneColour", oneColour()},
                                           Case{"hard", hard()}, Case{"clipsCrossed", clipsCrossed()}));

// Key colours at hues 350 and 10 degrees: the centre at 0, the inner half-width 10 degrees. Read
// back through the key of colours whose hue the test places exactly.
TEST(LchKeyer, HuesAroundZeroCentreOnZero) {
    // Colours of equal lightness and chroma at a* b* hue angles, back to RGB through the inverse
    // of the keyer's own conversion.
    auto rgbAt = [](double l, double c, double degrees) {
        double const h = degrees * kPi / 180, A = c * std::cos(h), B = c * std::sin(h);
        double const fy = (l + 16) / 116, fx = fy + A / 500, fz = fy - B / 200;
        // Undoes f in lch(). The switch point 0.206893 is about the cube root of the threshold
        // there.
        auto inv = [](double f) { return f > 0.206893 ? f * f * f : (f - 16.0 / 116) / 7.787037037037037; };
        double const xyz[3] = {inv(fx) / 1.05211, inv(fy), inv(fz) / 0.918417};
        // The inverse of the keyer's RGB to XYZ matrix, by cofactors.
        double const m[3][3] = {{0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
        double inverse[3][3];
        double const det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Cyclic indices give each cofactor its sign without a separate factor. Taking
                // rows from j and columns from i also does the transposition that the inverse
                // needs.
                int const r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inverse[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
        float rgb[3];
        for (int i = 0; i < 3; ++i) rgb[i] = float(inverse[i][0] * xyz[0] + inverse[i][1] * xyz[1] + inverse[i][2] * xyz[2]);
        return Pixel{rgb[0], rgb[1], rgb[2], 1.0f};
    };
    Settings s;
    s.a = rgbAt(60, 30, 350), s.b = rgbAt(60, 30, 10);
    s.hSoft = 0;  // the margin 0.001 of the circle
    // The full zone ends 10 degrees from 0 and the margin at 10.36, so 9.5 and 351 are keyed while
    // 10.6 and 345 are not. Rounding in lightness and chroma barely matters, because the S-curve
    // is flat near 1.
    std::vector<double> const hues{0, 5, 9.5, 10.6, 20, 180, 345, 351};
    ImagePtr const fg(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                  Image::ALPHA_STRAIGHT, Box(0, 0, int(hues.size()), 1)}));
    for (std::size_t i = 0; i < hues.size(); ++i) *reinterpret_cast<Pixel*>(fg->pixel(int(i), 0)) = rgbAt(60, 30, hues[i]);
    Harness h = keyer(s);
    // A background is connected because without one the operator hands on the foreground, even for
    // the matte.
    h.input("foreground", fg).input("background", fg);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    double const want[] = {1, 1, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < hues.size(); ++i) EXPECT_NEAR(at(*r.image, int(i), 0, 0), want[i], 1e-4) << hues[i];
}

TEST(LchKeyer, EqualKeyColoursKeyThatColour) {
    Settings s = oneColour();
    ImagePtr const fg(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGB,
                                                  Image::ALPHA_OPAQUE, Box(0, 0, 1, 1)}));
    *reinterpret_cast<Pixel*>(fg->pixel(0, 0)) = s.a;
    Harness h = keyer(s);
    h.input("foreground", fg).input("background", fg);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    // An exact 1 is expected. In key() the distances are 0, which is not below an inner width of
    // 0, so the S-curve is taken with t = 1 and gives 1.
    EXPECT_EQ(at(*r.image, 0, 0, 0), 1.0f);
}

// The foreground is required: a missing or one-channel one fails. The background is optional: if
// it is missing or has one channel, the foreground passes through, whichever output is asked for.
TEST(LchKeyer, MissingAndUnsuitableInputs) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 20, 10);
    ImagePtr const picture = sweep(box, 1);
    ImagePtr const matte = test::picture(kFrame, 2, box, Image::kChannelMask_A);
    for (char const* output : {"output", "matte"}) {
        SCOPED_TRACE(output);
        Harness none("lchKeyer");
        EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu, output).ok);
        Harness oneChannel("lchKeyer");
        oneChannel.input("foreground", matte).input("background", picture);
        test::Result const a = oneChannel.eval(Request::whole(kFrame), *cpu, output);
        EXPECT_FALSE(a.ok);
        EXPECT_FALSE(a.image);
        for (ImagePtr const& plate : {ImagePtr(), matte}) {
            Harness h("lchKeyer");
            h.input("foreground", picture).input("background", plate);
            test::Result const b = h.eval(Request::whole(kFrame), *cpu, output);
            EXPECT_TRUE(b.ok);
            ASSERT_TRUE(b.image);
            EXPECT_EQ(b.image->channelMask, Image::kChannelMask_RGBA);  // the foreground itself
            EXPECT_EQ(test::maxDifference(*b.image, *picture, box), 0.0);
        }
    }
}

// The output covers the request where both inputs have pixels; the domain is where they meet.
TEST(LchKeyer, Regions) {
    auto const cpu = test::cpuEngine();
    Harness h("lchKeyer");
    h.input("foreground", sweep(Box(0, 0, 50, 40), 1)).input("background", sweep(Box(10, 5, 90, 60), 2));
    // The inputs meet in x 10..50 and y 5..40. Cut by the request, which ends at 30 and starts
    // outside the frame, that leaves 10, 5 to 30, 30.
    test::Result const r = h.eval(Request::tile(kFrame, Box(-5, -5, 30, 30)), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(10, 5, 30, 30));
}

// The initialiser runs during static initialisation, so the cases are registered before main. The
// lambda is there to set inputs and tolerance after the parameter sets.
int const conformance = [] {
    test::Conformance c{"lchKeyer", {{"defaults", {}}, {"wideClipped", {{"hSoftness", Value(45.0)},
                                                                         {"cSoftness", Value(80.0)},
                                                                         {"lSoftness", Value(70.0)},
                                                                         {"clipWhite", Value(60.0)},
                                                                         {"gamma", Value(1.8)}}}}};
    c.inputs = {{"foreground"}, {"background"}};
    c.tolerance = 1e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::lchKeyer_test
