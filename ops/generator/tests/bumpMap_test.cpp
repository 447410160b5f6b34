// "bumpMap": every pixel against an independent reference in double precision (luma, slopes with
// the last-column rule, the normal (-dx, -dy, 1), the three lights, the cone); the documented
// cases: constant luma, a light from straight above, a ramp, a light of no length, the texture
// colour off, a one-pixel-wide region; intensity 0 and no input; a missing kernel; the conformance
// table (OpenCL within 1e-5; tiles are lit in their own units, so not compared with the frame).
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::bumpMap_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 28};

struct V {
    double x, y, z;
};
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V unit(V v) {
    double const l = std::sqrt(dot(v, v));
    return l > 0 ? V{v.x / l, v.y / l, v.z / l} : v;
}

struct Setting {
    double height = 50, intensity = 40, lightZ = 10, coneAngle = 90, coneFeather = 50, whiteInSpec = 25, ambient = 25,
           diffuse = 25, specular = 25, shininess = 5;
    int type = 0;
    Point2D lightXY{0, 0}, spotXY{0, 0};
    Pixel lightColor{1, 1, 1, 1};
    bool useTex = true;
    Pixel color{1, 1, 1, 1};
};

std::vector<std::pair<char const*, Value>> paramsOf(Setting const& s) {
    return {{"height", Value(float(s.height))},       {"intensity", Value(float(s.intensity))},
            {"lightZ", Value(float(s.lightZ))},       {"coneAngle", Value(float(s.coneAngle))},
            {"coneFeather", Value(float(s.coneFeather))}, {"whiteInSpec", Value(float(s.whiteInSpec))},
            {"ambient", Value(float(s.ambient))},     {"diffuse", Value(float(s.diffuse))},
            {"specular", Value(float(s.specular))},   {"shininess", Value(float(s.shininess))},
            {"lightType", Value(std::int32_t(s.type))}, {"lightXY", Value(s.lightXY)},
            {"spotXY", Value(s.spotXY)},              {"lightcolor", Value(s.lightColor)},
            {"useTexColor", Value(s.useTex)},         {"color", Value(s.color)}};
}

// The lit pixel (x, y) of the region r of src, from the documented steps.
Pixel reference(Image const& src, Box const& r, Setting const& s, int x, int y) {
    auto luma = [&](int px, int py) {
        Pixel const p = test::pixelAt(src, px, py);
        return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    };
    double dx = 0, dy = 0;
    if (r.width() > 1) dx = x + 1 < r.x1 ? luma(x + 1, y) - luma(x, y) : luma(x, y) - luma(x - 1, y);
    if (r.height() > 1) dy = y + 1 < r.y1 ? luma(x, y + 1) - luma(x, y) : luma(x, y) - luma(x, y - 1);
    V const n = unit({-dx * s.height, -dy * s.height, 1});
    double const w = r.width(), h = r.height();
    V light{(s.lightXY.x + 0.5) * w, (s.lightXY.y + 0.5) * h, s.lightZ * w * 0.1};
    V const spot{(s.spotXY.x + 0.5) * w, (s.spotXY.y + 0.5) * h, 0};
    V const spotDir = unit({spot.x - light.x, spot.y - light.y, -light.z});
    Pixel const sp = s.useTex ? test::pixelAt(src, x, y) : s.color;
    double const S[3] = {sp.r, sp.g, sp.b}, L[3] = {s.lightColor.r, s.lightColor.g, s.lightColor.b};
    double const I = s.intensity / 100, wh = s.whiteInSpec / 100;
    double nl, nh, e = 1;
    if (s.type == 1) {
        light = unit(light);
        nl = dot(n, light);
        nh = dot(n, unit({light.x, light.y, light.z + 1}));
    } else {
        V const t = unit({x - light.x, y - light.y, -light.z});
        nl = -dot(n, t);
        nh = dot(n, unit({-t.x, -t.y, -t.z + 1}));
        if (s.type == 2) {
            double const half = s.coneAngle / 2 * M_PI / 180;
            double const outer = std::cos(half), inner = std::cos(half * (1 - s.coneFeather / 100));
            double const k = std::clamp((dot(spotDir, t) - outer) / (inner - outer), 0.0, 1.0);
            e = k * k * (3 - 2 * k);
        }
    }
    double o[3];
    for (int c = 0; c < 3; ++c) {
        double const amb = S[c] * s.ambient / 100, diff = S[c] * L[c] * I * s.diffuse / 100;
        double const highlight = S[c] * (L[c] * I * (1 - wh) + wh) * s.specular / 100;
        o[c] = nl > 0 ? amb + diff * e * nl + highlight * std::pow(std::max(nh, 0.0), s.shininess) * e : amb;
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), sp.a};
}

test::Result render(ImagePtr const& src, Setting const& s, Request const& r = Request::whole(kFrame)) {
    test::Harness h("bumpMap");
    h.input("input", src);
    for (auto const& [id, v] : paramsOf(s)) h.param(id, v);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// A picture whose luma rises by k per column (grey levels, alpha 1).
ImagePtr ramp(double k, Size frame = kFrame) {
    ImagePtr const im = test::picture(frame, 1);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(im->pixel(x, y));
            p[0] = p[1] = p[2] = float(0.1 + k * x);
            p[3] = 1;
        }
    return im;
}

TEST(BumpMap, EqualsTheReferenceForEachLight) {
    Setting point, distance, spot, coloured;
    point.lightXY = {0.2f, -0.1f};
    point.lightZ = 3;
    distance.type = 1;
    distance.lightXY = {0.3f, 0.1f};
    distance.height = -80;
    spot.type = 2;
    spot.lightXY = {-0.3f, -0.2f};
    spot.spotXY = {0.1f, 0.2f};
    spot.lightZ = 4;
    spot.coneAngle = 70;
    spot.shininess = 12;
    coloured.useTex = false;
    coloured.color = Pixel{0.5f, 0.8f, 0.2f, 0.6f};
    coloured.lightColor = Pixel{1, 0.5f, 0.25f, 1};
    coloured.intensity = 300;
    Setting const cases[] = {point, distance, spot, coloured};
    ImagePtr const src = test::picture(kFrame, 7);
    for (Setting const& s : cases) {
        SCOPED_TRACE(testing::Message() << "light " << s.type << " texture " << s.useTex);
        test::Result const out = render(src, s);
        ASSERT_TRUE(out.ok);
        Box const r(0, 0, kFrame.width, kFrame.height);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                ASSERT_TRUE(test::near(test::pixelAt(*out.image, x, y), reference(*src, r, s, x, y), 2e-5)) << x << "," << y;
    }
}

// A ramp of k per column has dx = k x height in every column, the last one included: lit from
// straight above by a distance light, NL = N.z = 1 / sqrt(1 + (k height)^2) and N.H = N.z.
TEST(BumpMap, RampUnderALightFromAbove) {
    double const k = 0.01;
    Setting s;
    s.type = 1;
    s.lightXY = {-0.5f, -0.5f};
    s.lightZ = 5;
    s.height = 30;
    ImagePtr const src = ramp(k);
    test::Result const out = render(src, s);
    double const nz = 1 / std::sqrt(1 + (k * s.height) * (k * s.height));
    for (int y = 0; y < kFrame.height; y += 3)
        for (int x = 0; x < kFrame.width; ++x) {
            double const g = 0.1 + k * x, a = g * 0.25, d = g * 0.4 * 0.25, sp = g * (0.4 * 0.75 + 0.25) * 0.25;
            ASSERT_NEAR(test::pixelAt(*out.image, x, y).g, a + d * nz + sp * std::pow(nz, 5), 2e-6) << x;
        }
    // With no height the light position has length 0: NL is 0 and every pixel is the ambient.
    s.lightZ = 0;
    test::Result const dark = render(src, s);
    for (int x = 0; x < kFrame.width; ++x) EXPECT_NEAR(test::pixelAt(*dark.image, x, 5).r, (0.1 + k * x) * 0.25, 1e-6);
}

// Constant luma: N = (0, 0, 1). The point light over the centre falls straight down there (NL = 1).
TEST(BumpMap, ConstantLumaIsFlat) {
    ImagePtr const src = ramp(0);
    Setting s;
    s.lightZ = 2;
    test::Result const out = render(src, s);
    double const centre = 0.1 * 0.25 + 0.1 * 0.4 * 0.25 + 0.1 * (0.4 * 0.75 + 0.25) * 0.25;
    EXPECT_NEAR(test::pixelAt(*out.image, kFrame.width / 2, kFrame.height / 2).r, centre, 1e-6);
    EXPECT_LT(test::pixelAt(*out.image, 0, 0).r, centre);
}

// A region one pixel wide has no neighbour inside it along x: no slope is read outside it.
TEST(BumpMap, AOnePixelWideRegionReadsNoSlopeOutsideIt) {
    ImagePtr const src = ramp(0.02);
    Setting s;
    s.type = 1;
    s.lightXY = {-0.5f, -0.5f};
    Box const column(17, 0, 18, kFrame.height);
    test::Result const out = render(src, s, Request::tile(kFrame, column));
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.image->dod, column);
    double const g = 0.1 + 0.02 * 17;
    for (int y = 0; y < kFrame.height; ++y)
        EXPECT_NEAR(test::pixelAt(*out.image, 17, y).r, g * 0.25 + g * 0.1 + g * 0.55 * 0.25, 1e-6) << y;
}

TEST(BumpMap, IntensityZeroOrNoInputGivesNothing) {
    Setting s;
    s.intensity = 0;
    test::Result const none = render(test::picture(kFrame, 2), s);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
    test::Harness h("bumpMap");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

TEST(BumpMap, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("bumpMap");
    h.input("input", test::picture(kFrame, 4));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

int const conformance = [] {
    test::Conformance c{"bumpMap",
                        {{"point", {{"lightXY", Value(Point2D{0.1f, -0.2f})}, {"lightZ", Value(3.0f)}}},
                         {"distance", {{"lightType", Value(std::int32_t(1))}, {"height", Value(-60.0f)}}},
                         {"spot", {{"lightType", Value(std::int32_t(2))}, {"spotXY", Value(Point2D{0.2f, 0.1f})}, {"coneAngle", Value(60.0f)}}},
                         {"smooth", {{"smoothness", Value(40.0f)}, {"shininess", Value(20.0f)}}}}};
    c.tolerance = 1e-5;
    c.tilesMatch = false;  // lights are placed in the region's units and slopes stop at its edges
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::bumpMap_test
