// "alphaPost" on the CPU engine against over-and-mix in double precision, its known values, the
// pictures it hands on and its regions.
#include <gtest/gtest.h>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::alphaPost_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

struct Case {
    char const* name;
    double underSource;
    bool straightHost;  // the host works in straight alpha: nothing is premultiplied
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class AlphaPostMix : public ::testing::TestWithParam<Case> {};

// u (S + I (1 - S.a)) + (1 - u) I on every channel over the request, a picture reading
// (0, 0, 0, 0) outside its data box; a matte changes nothing.
TEST_P(AlphaPostMix, IsTheSourceOverTheInputMixedBack) {
    Case const& c = GetParam();
    // Straight pictures: premultiplied by the operator unless the host works straight.
    ImagePtr const input = test::image(kFrame, Box(0, 0, 44, 30), Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, [](int x, int y) {
        return Pixel{float(x % 7) / 6.0f, float(y % 5) / 4.0f, 0.5f, 0.2f + 0.8f * float((x + y) % 9) / 8.0f};
    });
    ImagePtr const source = test::image(kFrame, Box(16, 8, 64, 40), Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, [](int x, int y) {
        return Pixel{0.9f, float(x % 3) / 2.0f, float(y % 4) / 3.0f, float((x * 3 + y) % 5) / 4.0f};
    });
    Harness h("alphaPost");
    h.input("input", input).input("source", source).input("matte", test::matte(kFrame, Box(0, 0, 10, 10), [](int, int) { return 0.3f; }))
        .param("underSource", Value(c.underSource))
        .param("affectAlpha", Value(70.0));
    Request request = Request::tile(kFrame, Box(-3, 2, 60, 38));
    if (c.straightHost) request.flags = Operator::OutputContext::kFlag_StraightAlpha;
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, request.roi);
    double const u = c.underSource / 100;
    auto taken = [&](Image const& image, int x, int y) {
        Pixel p = test::pixelAt(image, x, y);
        if (!c.straightHost) p = Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
        return p;
    };
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x) {
            Pixel const i = taken(*input, x, y), s = taken(*source, x, y), got = test::pixelAt(*r.image, x, y);
            double const in[4] = {i.r, i.g, i.b, i.a}, src[4] = {s.r, s.g, s.b, s.a}, out[4] = {got.r, got.g, got.b, got.a};
            for (int k = 0; k < 4; ++k) {
                double const over = src[k] + in[k] * (1 - s.a);
                ASSERT_NEAR(out[k], u * over + (1 - u) * in[k], 1e-6) << x << "," << y << " channel " << k;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlphaPostMix,
                         ::testing::Values(Case{"none", 0, false}, Case{"half", 50, false}, Case{"full", 100, false},
                                           Case{"beyondFull", 140, false}, Case{"straightHost", 60, true}));

// The known values: an opaque source replaces, a transparent one leaves the input, half of a
// half-transparent red over blue.
TEST(AlphaPost, KnownValues) {
    auto const cpu = test::cpuEngine();
    auto run = [&](Pixel input, Pixel source, double u) {
        Harness h("alphaPost");
        h.input("input", test::row({input})).input("source", test::row({source})).param("underSource", Value(u));
        test::Result const r = h.eval(Request::whole(Size{1, 1}), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return test::pixelAt(*r.image, 0, 0);
    };
    EXPECT_EQ(run({0.1f, 0.2f, 0.3f, 0.6f}, {0.4f, 0.5f, 0.6f, 1}, 100), (Pixel{0.4f, 0.5f, 0.6f, 1}));
    EXPECT_EQ(run({0.1f, 0.2f, 0.3f, 0.6f}, {0, 0, 0, 0}, 100), (Pixel{0.1f, 0.2f, 0.3f, 0.6f}));
    Pixel const half = run({0, 0, 1, 1}, {0.5f, 0, 0, 0.5f}, 50);
    EXPECT_FLOAT_EQ(half.r, 0.25f);
    EXPECT_FLOAT_EQ(half.g, 0);
    EXPECT_FLOAT_EQ(half.b, 0.75f);
    EXPECT_FLOAT_EQ(half.a, 1);
}

// Without a source the input as it came is the output; without an input nothing comes out; an
// unbounded request covers the input's data box.
TEST(AlphaPost, MissingPicturesAndUnboundedRequests) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3, Box(4, 4, 30, 20));
    Harness alone("alphaPost");
    alone.input("input", input).param("underSource", Value(50.0));
    test::Result const a = alone.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.image, input);
    Harness none("alphaPost");
    none.input("source", input);
    test::Result const n = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(n.ok);
    EXPECT_FALSE(n.image);
    Harness unbounded("alphaPost");
    unbounded.input("input", input).input("source", test::picture(kFrame, 5)).param("underSource", Value(30.0));
    test::Result const u = unbounded.eval(Request::tile(kFrame, Box::infiniteBox()), *cpu);
    ASSERT_TRUE(u.ok && u.image);
    EXPECT_EQ(u.image->dod, input->dod);
}

int const conformance = test::addConformance(
    {"alphaPost",
     {{"defaults", {}}, {"underSource", {{"underSource", Value(65.0)}}}},
     {{"input"}, {"source"}},
     1e-6});

}  // namespace
}  // namespace fxx::alphaPost_test
