// "stencil" on the CPU engine against its rule on straightened pictures, its known values, the
// reading of "mode" and its regions.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::stencil_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

// The output alpha for straight input alpha a and straight matte pixel s.
double stencilAlpha(double a, Pixel const& s, bool luma, bool invert) {
    double m = luma ? (0.299 * s.r + 0.587 * s.g + 0.114 * s.b) * s.a : s.a;
    if (invert) m = 1 - m;
    return std::clamp(a * m, 0.0, 1.0);
}

// A straight pixel of a premultiplied one (transparent stays transparent).
Pixel straight(Pixel const& p) {
    return p.a >= 0.0001f ? Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : Pixel{0, 0, 0, 0};
}

struct Case {
    char const* name;
    Value mode;
    bool invert;
    bool luma;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class StencilRule : public ::testing::TestWithParam<Case> {};

// Over a request wider than both pictures, whose data boxes only partly meet: colour kept, alpha by
// the rule, (0, 0, 0, 0) read outside a picture.
TEST_P(StencilRule, Holds) {
    Case const& c = GetParam();
    ImagePtr const input = test::picture(kFrame, 3, Box(0, 0, 40, 30));
    ImagePtr const matte = test::picture(kFrame, 4, Box(20, 10, 64, 40));
    Harness h("stencil");
    h.input("input", input).input("matte", matte).param("mode", c.mode).param("invert", Value(c.invert));
    auto const cpu = test::cpuEngine();
    Box const roi(-2, 2, 50, 38);
    test::Result const r = h.eval(Request::tile(kFrame, roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, roi);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) {
            Pixel const v = straight(test::pixelAt(*input, x, y)), s = straight(test::pixelAt(*matte, x, y));
            Pixel const got = test::pixelAt(*r.image, x, y);
            ASSERT_NEAR(got.r, v.r, 1e-6) << x << "," << y;
            ASSERT_NEAR(got.b, v.b, 1e-6) << x << "," << y;
            ASSERT_NEAR(got.a, stencilAlpha(v.a, s, c.luma, c.invert), 1e-6) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, StencilRule,
                         ::testing::Values(Case{"luma", Value(std::int32_t(0)), false, true},
                                           Case{"lumaInverted", Value(std::int32_t(0)), true, true},
                                           Case{"alpha", Value(std::int32_t(1)), false, false},
                                           Case{"alphaInverted", Value(std::int32_t(1)), true, false},
                                           Case{"anyOtherNumberIsAlpha", Value(std::int32_t(7)), false, false},
                                           Case{"fractionCutToLuma", Value(0.9), false, true},
                                           Case{"fractionCutToAlpha", Value(1.5f), true, false}));

// The known cases, pixel by pixel: (input, matte, mode, invert) -> output.
TEST(Stencil, KnownValues) {
    struct Known {
        Pixel input, matte;
        std::int32_t mode;
        bool invert;
        Pixel want;
    };
    Known const cases[] = {
        {{0.2f, 0.4f, 0.6f, 1}, {1, 1, 1, 1}, 0, false, {0.2f, 0.4f, 0.6f, 1}},           // white keeps
        {{0.2f, 0.4f, 0.6f, 1}, {0.5f, 0.5f, 0.5f, 1}, 0, false, {0.2f, 0.4f, 0.6f, 0.5f}},  // grey halves
        {{0.3f, 0.3f, 0.3f, 0.8f}, {0.2f, 0.9f, 0.1f, 0.25f}, 1, false, {0.3f / 0.8f, 0.3f / 0.8f, 0.3f / 0.8f, 0.2f}},
        {{0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0}, 0, false, {0.2f, 0.4f, 0.6f, 0}},         // transparent cuts
        {{0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0}, 0, true, {0.2f, 0.4f, 0.6f, 1}},          // ...or keeps inverted
        {{1, 1, 1, 1}, {0, 0, 0, 1}, 0, true, {1, 1, 1, 1}},                            // black inverted
        {{0.25f, 0.25f, 0.25f, 0.5f}, {1, 1, 1, 1}, 0, false, {0.5f, 0.5f, 0.5f, 0.5f}},  // straightened first
    };
    auto const cpu = test::cpuEngine();
    for (Known const& k : cases) {
        Harness h("stencil");
        h.input("input", test::row({k.input})).input("matte", test::row({k.matte})).param("mode", Value(k.mode)).param("invert", Value(k.invert));
        test::Result const r = h.eval(Request::whole(Size{1, 1}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        Pixel const got = test::pixelAt(*r.image, 0, 0);
        EXPECT_NEAR(got.r, k.want.r, 1e-6);
        EXPECT_NEAR(got.g, k.want.g, 1e-6);
        EXPECT_NEAR(got.b, k.want.b, 1e-6);
        EXPECT_NEAR(got.a, k.want.a, 1e-6);
    }
}

// Without a matte the straightened input is handed on; without an input nothing comes out (false);
// an unbounded request covers the input's data box.
TEST(Stencil, MissingPicturesAndUnboundedRequests) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3, Box(4, 4, 30, 20));
    Harness alone("stencil");
    alone.input("input", input);
    test::Result const a = alone.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(a.ok && a.image);
    EXPECT_EQ(a.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(a.image->dod, input->dod);
    EXPECT_NEAR(test::at(*a.image, 10, 10, 0), test::at(*input, 10, 10, 0) / test::at(*input, 10, 10, 3), 1e-6);
    Harness none("stencil");
    none.input("matte", input);
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
    Harness unbounded("stencil");
    unbounded.input("input", input).input("matte", test::picture(kFrame, 5));
    test::Result const u = unbounded.eval(Request::tile(kFrame, Box::infiniteBox()), *cpu);
    ASSERT_TRUE(u.ok && u.image);
    EXPECT_EQ(u.image->dod, input->dod);
}

int const conformance = test::addConformance(
    {"stencil",
     {{"luma", {}}, {"alphaInverted", {{"mode", Value(std::int32_t(1))}, {"invert", Value(true)}}}},
     {{"input"}, {"matte"}},
     1e-6});

}  // namespace
}  // namespace fxx::stencil_test
