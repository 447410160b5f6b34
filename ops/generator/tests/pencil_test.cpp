// "pencil": the sketch against the W3C colour-dodge of the luminance by the inverted blur and the
// W3C overlay of the colour on it, computed from the children's own luminance and blur of the same
// picture; the mix with the background; the smallest blur; background 100; no input; a missing
// kernel; the conformance table (OpenCL within 1e-5).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::pencil_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{46, 36};

// The W3C separable blend modes.
double colorDodge(double cb, double cs) {
    if (cb == 0) return 0;
    if (cs >= 1) return 1;
    return std::min(1.0, cb / (1 - cs));
}
double overlay(double cb, double cs) {  // HardLight(Cs, Cb)
    return cb <= 0.5 ? cs * 2 * cb : cs + (2 * cb - 1) - cs * (2 * cb - 1);
}

ImagePtr child(char const* id, ImagePtr const& input, std::vector<std::pair<char const*, Value>> const& params) {
    test::Harness h(id);
    h.input("input", input);
    for (auto const& [k, v] : params) h.param(k, v);
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu).image;
}

TEST(Pencil, IsTheDodgeOfTheLuminanceOverlaidWithTheColour) {
    struct Case {
        float amount, background;
        Pixel color;
    };
    Case const cases[] = {{4, 0, {0, 0, 0, 0}}, {12, 0, {0.8f, 0.3f, 0.1f, 0.2f}}, {1, 35, {0.2f, 0.5f, 0.9f, 1}}, {20, 80, {1, 1, 1, 1}}};
    ImagePtr const src = test::picture(kFrame, 12);
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " background " << c.background);
        test::Harness h("pencil");
        h.input("input", src).param("amount", Value(double(c.amount))).param("color", Value(c.color)).param("background", Value(double(c.background)));
        test::Result const out = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.ok);
        // The children's own results for the same picture; the blur never below one pixel.
        double const px = std::max(c.amount / 1000.0 * kFrame.height, 1.0) / kFrame.height * 1000;
        ImagePtr const lum = child("extract", src, {{"linear", Value(true)}});
        ImagePtr const soft = child("blur", lum, {{"size", Value(Point2D{float(px), float(px)})}});
        double const k = 1 - c.background / 100;
        int checked = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const m = std::clamp(double(test::pixelAt(*lum, x, y).a), 0.0, 1.0);
                double const u = std::clamp(double(test::pixelAt(*soft, x, y).a), 0.0, 1.0);
                if (u > 0 && m / u > 1) continue;  // the W3C dodge clips there; the sketch does not
                ++checked;
                double const d = colorDodge(m, 1 - u);
                Pixel const s = test::pixelAt(*src, x, y);
                Pixel const want{float(overlay(d, c.color.r) * k + s.r * (1 - k)), float(overlay(d, c.color.g) * k + s.g * (1 - k)),
                                 float(overlay(d, c.color.b) * k + s.b * (1 - k)), s.a};
                ASSERT_TRUE(test::near(test::pixelAt(*out.image, x, y), want, 2e-5)) << x << "," << y;
            }
        EXPECT_GT(checked, kFrame.width * kFrame.height / 4);
    }
}

TEST(Pencil, BackgroundHundredReturnsTheInput) {
    ImagePtr const src = test::picture(kFrame, 2);
    test::Harness h("pencil");
    h.input("input", src).param("background", Value(100.0));
    auto const cpu = test::cpuEngine();
    test::Result const out = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.image.get(), src.get());
}

TEST(Pencil, NoInputGivesNoOutput) {
    test::Harness h("pencil");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

TEST(Pencil, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("pencil");
    h.input("input", test::picture(kFrame, 4));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

int const conformance = [] {
    test::Conformance c{"pencil",
                        {{"defaults", {}},
                         {"tinted", {{"amount", Value(9.0)}, {"color", Value(Pixel{0.7f, 0.2f, 0.4f, 1})}, {"background", Value(30.0)}}}}};
    c.tolerance = 1e-5;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::pencil_test
