// "overexpose": the flash against its formula with the bloom from the "blur" child run by hand,
// the flash values (k, w) at known amounts, the bypass, the white-out, the regions read; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::overexpose_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// The white level in double precision.
double white(double amount) {
    double const a = amount / 100;
    return std::min(1.0, 1.0 + std::sin(M_PI * a * 0.5 - (M_PI - 2)));
}

// (s + k b)(1 - w) + w on the straightened source, b the blur child's result straightened.
TEST(Overexpose, AddsTheBloomAndLiftsToWhite) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 17, Box(2, 1, 60, 48));  // premultiplied
    struct Case {
        double amount, intensity, blur;
    };
    for (Case const& c : {Case{50, 1000, 0}, Case{20, 300, 30}, Case{0.001, 1000, 50}, Case{65, 0, 80}}) {
        SCOPED_TRACE(::testing::Message() << c.amount << " " << c.intensity << " " << c.blur);
        Harness op("overexpose");
        op.input("input", input).param("amount", Value(c.amount)).param("intensity", Value(c.intensity)).param("blur", Value(c.blur));
        Request const request = Request::tile(kFrame, Box(0, 0, 50, 40));
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, Box(2, 1, 50, 40));
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        ImagePtr const straight = cpu->straighten(input);
        Harness blur("blur");
        blur.input("input", straight).param("size", Value(c.blur));
        test::Result const b = blur.eval(request, *cpu);
        ASSERT_TRUE(b.image);
        ImagePtr const bloom = cpu->straighten(b.image);
        double const w = white(c.amount), k = c.amount / 100 * c.intensity / 100;
        for (int y = 1; y < 40; ++y)
            for (int x = 2; x < 50; ++x) {
                Pixel const s = at(*straight, x, y), o = at(*r.image, x, y);
                Pixel const bb = bloom->dod.contains(Box(x, y, x + 1, y + 1)) ? at(*bloom, x, y) : Pixel{0, 0, 0, 0};
                for (int ch = 0; ch < 3; ++ch) {
                    double const want = ((&s.r)[ch] + k * (&bb.r)[ch]) * (1 - w) + w;
                    ASSERT_NEAR((&o.r)[ch], want, 2e-5 * std::max(1.0, std::fabs(want))) << x << "," << y;
                }
                ASSERT_EQ(o.a, s.a);
            }
    }
}

// Amount 50 with intensity 1000 gives k = 5 and w = 0.651; from 72.68 on every pixel is white with
// its alpha; blur 0 gives s (1 + k)(1 - w) + w.
TEST(Overexpose, KnownFlashes) {
    EXPECT_NEAR(white(50), 0.651, 1e-3);
    EXPECT_NEAR(white(0.001), 0.0907, 1e-4);
    EXPECT_EQ(white(72.68), 1.0);
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    input->alphaType = Image::ALPHA_STRAIGHT;
    Harness op("overexpose");
    op.input("input", input).param("amount", Value(50.0)).param("blur", Value(0.0));
    test::Result const half = op.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(half.image);
    double const w = white(50);
    EXPECT_NEAR(at(*half.image, 7, 9).g, at(*input, 7, 9).g * 6 * (1 - w) + w, 2e-5);
    op.param("amount", Value(72.68)).param("blur", Value(50.0));
    test::Result const full = op.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(full.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const o = at(*full.image, x, y);
            ASSERT_EQ(o.r, 1.0f);
            ASSERT_EQ(o.b, 1.0f);
            ASSERT_EQ(o.a, at(*input, x, y).a);
        }
}

// Amount 0 hands on the input object and reads only the request; otherwise the bloom's reach.
TEST(Overexpose, BypassAndReach) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 4);
    Harness op("overexpose");
    op.input("input", input);
    Request const tile = Request::tile(kFrame, Box(20, 20, 30, 30));
    EXPECT_EQ(op.eval(tile, *cpu).image.get(), input.get());
    EXPECT_EQ(op.computeROI(tile), tile.roi);
    op.param("amount", Value(30.0)).param("blur", Value(10.0));
    Harness blur("blur");
    blur.param("size", Value(10.0));
    EXPECT_EQ(op.computeROI(tile), blur.computeROI(tile));
    EXPECT_NE(op.computeROI(tile), tile.roi);
    Harness none("overexpose");
    EXPECT_FALSE(none.eval(tile, *cpu).ok);
}

int const conformance = test::addConformance(
    {"overexpose",
     {{"flash", {{"amount", Value(40.0)}, {"intensity", Value(500.0)}, {"blur", Value(20.0)}}},
      {"noBlur", {{"amount", Value(10.0)}, {"blur", Value(0.0)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::overexpose_test
