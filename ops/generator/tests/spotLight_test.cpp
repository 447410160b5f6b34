// "spotLight": every pixel against an independent reference in double precision; the documented
// cone of the defaults (full light within 22.5 degrees of the axis, none from 45 on); a light in the
// surface plane; intensity 0 and no input; a missing kernel; the conformance table (OpenCL within
// 1e-5; the light is placed in the region's units, so tiles are not compared with the frame).
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::spotLight_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{48, 36};

struct Setting {
    Point2D position{0, 0}, interest{0, 0};
    double positionZ = 10, interestZ = 0, intensity = 100, coneAngle = 90, coneFeather = 50, ambient = 0;
    Pixel color{1, 1, 1, 1};
};

test::Result render(ImagePtr const& src, Setting const& s) {
    test::Harness h("spotLight");
    h.input("input", src)
        .param("positionXY", Value(s.position))
        .param("interestXY", Value(s.interest))
        .param("positionZ", Value(float(s.positionZ)))
        .param("interestZ", Value(float(s.interestZ)))
        .param("intensity", Value(float(s.intensity)))
        .param("coneAngle", Value(float(s.coneAngle)))
        .param("coneFeather", Value(float(s.coneFeather)))
        .param("ambient", Value(float(s.ambient)))
        .param("color", Value(s.color));
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu);
}

// The cone factor and NL of pixel (x, y), from the documented steps.
void light(Setting const& s, int x, int y, double& e, double& nl) {
    double const w = kFrame.width, h = kFrame.height;
    double const lx = (s.position.x + 0.5) * w, ly = (s.position.y + 0.5) * h, lz = s.positionZ * w * 0.1;
    double ix = (s.interest.x + 0.5) * w - lx, iy = (s.interest.y + 0.5) * h - ly, iz = s.interestZ * w * 0.1 - lz;
    double const il = std::sqrt(ix * ix + iy * iy + iz * iz);
    if (il > 0) ix /= il, iy /= il, iz /= il;
    double tx = x - lx, ty = y - ly, tz = -lz;
    double const tl = std::sqrt(tx * tx + ty * ty + tz * tz);
    if (tl > 0) tx /= tl, ty /= tl, tz /= tl;
    nl = -tz;
    double const half = s.coneAngle / 2 * M_PI / 180, outer = std::cos(half), inner = std::cos(half * (1 - s.coneFeather / 100));
    double const k = std::clamp((ix * tx + iy * ty + iz * tz - outer) / (inner - outer), 0.0, 1.0);
    e = k * k * (3 - 2 * k);
}

TEST(SpotLight, EqualsTheReference) {
    Setting aimed, coloured, low;
    aimed.position = {-0.3f, 0.2f};
    aimed.interest = {0.25f, -0.1f};
    aimed.positionZ = 6;
    aimed.interestZ = 1;
    coloured.color = Pixel{1, 0.4f, 0.2f, 1};
    coloured.intensity = 250;
    coloured.ambient = 30;
    coloured.coneAngle = 120;
    coloured.coneFeather = 10;
    low.positionZ = 2;
    low.coneFeather = 100;
    Setting const cases[] = {Setting{}, aimed, coloured, low};
    ImagePtr const src = test::picture(kFrame, 9);
    for (Setting const& s : cases) {
        SCOPED_TRACE(testing::Message() << "cone " << s.coneAngle << " z " << s.positionZ);
        test::Result const out = render(src, s);
        ASSERT_TRUE(out.ok);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double e, nl;
                light(s, x, y, e, nl);
                Pixel const p = test::pixelAt(*src, x, y);
                double const i = s.intensity / 100, a = s.ambient / 100, k = nl > 0 ? e * nl * i : 0;
                Pixel const want{float(p.r * a + p.r * s.color.r * k), float(p.g * a + p.g * s.color.g * k),
                                 float(p.b * a + p.b * s.color.b * k), p.a};
                ASSERT_TRUE(test::near(test::pixelAt(*out.image, x, y), want, 2e-5)) << x << "," << y;
            }
    }
}

// The defaults aim straight down from one region width above the light's point: full light within
// 22.5 degrees of the axis, none from 45 degrees on. A light over the corner reaches both.
TEST(SpotLight, DefaultConeIsFullToTwentyTwoAndAHalfDegreesAndDarkFromFortyFive) {
    Setting s;
    s.position = s.interest = {-0.5f, -0.5f};
    ImagePtr const src = test::picture(kFrame, 3);
    test::Result const out = render(src, s);
    int full = 0, dark = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const angle = std::atan(std::hypot(x, y) / kFrame.width) * 180 / M_PI;
            Pixel const p = test::pixelAt(*src, x, y), got = test::pixelAt(*out.image, x, y);
            double const nl = std::cos(angle * M_PI / 180);
            if (angle <= 22.4) {
                ++full;
                EXPECT_NEAR(got.g, p.g * nl, 2e-6) << x << "," << y;
            } else if (angle >= 45.1) {
                ++dark;
                EXPECT_EQ(got.g, 0.0f) << x << "," << y;
            }
            EXPECT_EQ(got.a, p.a);
        }
    EXPECT_GT(full, 100);
    EXPECT_GT(dark, 100);
}

// A light in the surface plane never falls on it: the ambient share alone, so ambient 100 returns
// the input.
TEST(SpotLight, ALightInThePlaneLeavesTheAmbient) {
    ImagePtr const src = test::picture(kFrame, 5);
    Setting s;
    s.positionZ = 0;
    s.ambient = 100;
    test::Result const out = render(src, s);
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_LE(test::maxDifference(*out.image, *src, all), 0.0);
    s.ambient = 0;
    test::Result const black = render(src, s);
    for (int y = 0; y < kFrame.height; y += 5)
        for (int x = 0; x < kFrame.width; x += 3) {
            Pixel const got = test::pixelAt(*black.image, x, y);
            EXPECT_TRUE(test::near(got, Pixel{0, 0, 0, test::pixelAt(*src, x, y).a}, 0));
        }
}

TEST(SpotLight, IntensityZeroOrNoInputGivesNothing) {
    Setting s;
    s.intensity = 0;
    test::Result const none = render(test::picture(kFrame, 2), s);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
    test::Harness h("spotLight");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

TEST(SpotLight, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("spotLight");
    h.input("input", test::picture(kFrame, 4));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

int const conformance = [] {
    test::Conformance c{"spotLight",
                        {{"defaults", {}},
                         {"aimed", {{"positionXY", Value(Point2D{-0.2f, 0.3f})}, {"interestXY", Value(Point2D{0.3f, 0})}, {"ambient", Value(20.0f)}}},
                         {"narrow", {{"coneFeather", Value(10.0f)}, {"coneAngle", Value(50.0f)}, {"positionZ", Value(4.0f)}}}}};
    c.tolerance = 1e-5;
    c.tilesMatch = false;  // the light is placed in the region's units
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::spotLight_test
