// "lightWrap" on the CPU engine: the wrap formula on the background blurred through the
// foreground's matte (the children run one after another as the oracle's intermediate), the
// known cases, its four outputs and missing pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lightWrap_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 48};

// A keyed foreground: an opaque disc with a soft rim, premultiplied.
ImagePtr foreground(Box dod = Box(0, 0, 72, 48)) {
    return test::image(kFrame, dod, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, [](int x, int y) {
        float const d = std::hypot(float(x) - 36.0f, float(y) - 24.0f);
        float const a = std::clamp((16.0f - d) / 4.0f, 0.0f, 1.0f);
        return Pixel{0.2f * a, 0.5f * a, 0.3f * a, a};
    });
}

// A bright, varied background, opaque.
ImagePtr background(Box dod = Box(0, 0, 72, 48)) {
    return test::image(kFrame, dod, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, [](int x, int y) {
        return Pixel{0.5f + 0.5f * std::sin(float(x) * 0.2f), 0.8f, float(y) / 48.0f, 1.0f};
    });
}

double screen(double a, double b) { return std::max(std::max(a, b), a + b - a * b); }

struct Case {
    char const* name;
    double range, wrap;
    char const* output;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class LightWrapFormula : public ::testing::TestWithParam<Case> {};

// w = fg.a s m (1 - m), S = screen(s bg, fg); the composite S w + fg (1 - w), the layer S w, both
// with the foreground's alpha; bg the background given the foreground's matte and blurred.
TEST_P(LightWrapFormula, Holds) {
    Case const& c = GetParam();
    ImagePtr const fg = foreground(), bg = background();
    Request const request = Request::tile(kFrame, Box(10, 4, 66, 44));
    auto const cpu = test::cpuEngine();
    Harness h("lightWrap");
    h.input("foreground", fg).input("background", bg).param("range", Value(c.range)).param("wrap", Value(c.wrap));
    test::Result const r = h.eval(request, *cpu, c.output);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, request.roi);
    Harness matte("getAlpha");
    matte.input("input", fg);
    Harness carried("setAlpha");
    carried.input("input", bg).input("matte", matte.eval(Request::whole(kFrame), *cpu).image);
    Harness blur("blur");
    blur.input("input", carried.eval(Request::whole(kFrame), *cpu).image).param("size", Value(c.wrap));
    ImagePtr const blurred = blur.eval(request, *cpu).image;
    ASSERT_TRUE(blurred);
    double const s = c.range / 100;
    bool const layer = std::string(c.output) == "lightWrap";
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x) {
            Pixel const f = test::pixelAt(*fg, x, y), b = test::pixelAt(*blurred, x, y), got = test::pixelAt(*r.image, x, y);
            double const m = b.a, w = f.a * s * m * (1 - m);
            double const fc[3] = {f.r, f.g, f.b}, bc[3] = {b.r, b.g, b.b}, out[3] = {got.r, got.g, got.b};
            for (int k = 0; k < 3; ++k) {
                double const wrap = screen(s * bc[k], fc[k]) * w;
                ASSERT_NEAR(out[k], layer ? wrap : wrap + fc[k] * (1 - w), 1e-5) << x << "," << y;
            }
            ASSERT_EQ(got.a, f.a);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, LightWrapFormula,
                         ::testing::Values(Case{"defaults", 50, 50, "output"}, Case{"bright", 300, 120, "output"},
                                           Case{"layer", 150, 80, "lightWrap"}, Case{"anyOtherOutput", 80, 60, "elsewhere"}));

// A range of 0, or a hard matte without a blur, leaves the foreground as it is; the wrap layer is
// then black with the foreground's alpha.
TEST(LightWrap, NoWrapLeavesTheForeground) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = foreground(), bg = background();
    ImagePtr const hard = test::image(kFrame, Box(0, 0, 72, 48), Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                      [](int x, int) { return x < 30 ? Pixel{0.1f, 0.2f, 0.3f, 1} : Pixel{0, 0, 0, 0}; });
    for (auto const& [input, range, wrap] : {std::tuple{fg, 0.0, 50.0}, std::tuple{hard, 50.0, 0.0}}) {
        Harness h("lightWrap");
        h.input("foreground", input).input("background", bg).param("range", Value(range)).param("wrap", Value(wrap));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_LE(test::maxDifference(*r.image, *input, input->dod), 1e-7);
        test::Result const l = h.eval(Request::whole(kFrame), *cpu, "lightWrap");
        for (int x = 0; x < 72; ++x) {
            Pixel const p = test::pixelAt(*l.image, x, 20);
            EXPECT_EQ(p.r + p.g + p.b, 0.0f);
            EXPECT_EQ(p.a, test::pixelAt(*input, x, 20).a);
        }
    }
}

// The outputs that hand pictures on, and the missing ones.
TEST(LightWrap, OutputsAndMissingPictures) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = foreground(), bg = background(Box(10, 10, 40, 40));
    Harness both("lightWrap");
    both.input("foreground", fg).input("background", bg);
    test::Result const b = both.eval(Request::whole(kFrame), *cpu, "background");
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.image, bg);
    test::Result const m = both.eval(Request::tile(kFrame, Box(5, 5, 60, 40)), *cpu, "matte");
    ASSERT_TRUE(m.ok && m.image);
    EXPECT_EQ(m.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(test::at(*m.image, 36, 24), 1.0f);

    Harness noBackground("lightWrap");
    noBackground.input("foreground", fg);
    test::Result const o = noBackground.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.image, fg);
    test::Result const l = noBackground.eval(Request::whole(kFrame), *cpu, "lightWrap");
    EXPECT_TRUE(l.ok);
    EXPECT_FALSE(l.image);

    Harness noForeground("lightWrap");
    noForeground.input("background", bg);
    EXPECT_FALSE(noForeground.eval(Request::whole(kFrame), *cpu).ok);
    test::Result const onlyBackground = noForeground.eval(Request::whole(kFrame), *cpu, "background");
    EXPECT_TRUE(onlyBackground.ok);
    EXPECT_EQ(onlyBackground.image, bg);
}

// A background smaller than the foreground: beyond it no wrap, the composite is the foreground.
TEST(LightWrap, NoWrapBeyondTheBackground) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = foreground();
    Harness h("lightWrap");
    h.input("foreground", fg).input("background", background(Box(0, 0, 36, 48))).param("wrap", Value(20.0));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_LE(test::maxDifference(*r.image, *fg, Box(50, 0, 72, 48)), 1e-7);
    EXPECT_GT(test::maxDifference(*r.image, *fg, Box(0, 0, 36, 48)), 1e-3);
}

int const conformance = test::addConformance(
    {"lightWrap",
     {{"defaults", {}}, {"bright", {{"range", Value(250.0)}, {"wrap", Value(90.0)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::lightWrap_test
