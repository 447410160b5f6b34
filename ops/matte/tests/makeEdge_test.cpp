// "makeEdge" on the CPU engine: 1 - 2 |0.5 - a| of the blur child's softened matte, its known
// values, and its regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::makeEdge_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};

// A hard matte: a white rectangle on black.
ImagePtr hard() {
    return test::matte(kFrame, Box(0, 0, 64, 48), [](int x, int y) { return x >= 20 && x < 44 && y >= 12 && y < 36 ? 1.0f : 0.0f; });
}

double edgeOf(double a) { return std::clamp(1 - 2 * std::fabs(0.5 - a), 0.0, 1.0); }

// Without a blur the edge is computed from the input itself: a hard matte has none, a matte of 0.5
// is all edge, and alphas outside [0, 1] give 0.
TEST(MakeEdge, WithoutABlurTheMatteItself) {
    auto const cpu = test::cpuEngine();
    std::vector<float> const alphas{0, 1, 0.25f, 0.75f, 0.5f, -0.5f, 1.5f};
    std::vector<Pixel> pixels;
    for (float a : alphas) pixels.push_back(Pixel{0.3f, 0.3f, 0.3f, a});
    Harness h("makeEdge");
    h.input("input", test::row(pixels, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT)).param("size", Value(0.0));
    test::Result const r = h.eval(Request::whole(Size{7, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    std::vector<float> const want{0, 0, 0.5f, 0.5f, 1, 0, 0};
    for (int x = 0; x < 7; ++x) EXPECT_FLOAT_EQ(test::at(*r.image, x, 0), want[std::size_t(x)]) << alphas[std::size_t(x)];
    Harness flat("makeEdge");
    flat.input("input", test::matte(kFrame, Box(0, 0, 64, 48), [](int, int) { return 0.5f; })).param("size", Value(0.0));
    test::Result const f = flat.eval(Request::whole(kFrame), *cpu);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(test::at(*f.image, x, y), 1.0f);
}

// With a size the edge is that of the blur child's output, peaking along the matte's border.
TEST(MakeEdge, EdgeOfTheBlurredMatte) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = hard();
    Request const request = Request::tile(kFrame, Box(5, 4, 60, 40));
    Harness h("makeEdge");
    h.input("input", input).param("size", Value(20.0));
    test::Result const r = h.eval(request, *cpu);
    Harness blur("blur");
    blur.input("input", input).param("size", Value(Point2D{20, 20}));
    test::Result const soft = blur.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image && soft.image);
    ASSERT_EQ(r.image->dod, request.roi);
    for (int y = 4; y < 40; ++y)
        for (int x = 5; x < 60; ++x) ASSERT_NEAR(test::at(*r.image, x, y), edgeOf(test::at(*soft.image, x, y)), 1e-6);
    // Along a row, the edge peaks at the border and fades inside and outside.
    int peak = 5;
    for (int x = 5; x < 32; ++x)
        if (test::at(*r.image, x, 24) > test::at(*r.image, peak, 24)) peak = x;
    EXPECT_TRUE(peak == 19 || peak == 20) << peak;
    EXPECT_LT(test::at(*r.image, 32, 24), 0.01f);
    EXPECT_LT(test::at(*r.image, 8, 24), 0.01f);
    EXPECT_EQ(h.computeROI(request), blur.computeROI(request));
    EXPECT_EQ(h.prepare(request).second.dod, blur.prepare(request).second.dod);
}

// A request that misses the matte gives an empty matte; no input gives nothing.
TEST(MakeEdge, NothingToMake) {
    auto const cpu = test::cpuEngine();
    Harness h("makeEdge");
    h.input("input", test::matte(kFrame, Box(0, 0, 20, 20), [](int, int) { return 0.5f; })).param("size", Value(0.0));
    test::Result const r = h.eval(Request::tile(kFrame, Box(30, 30, 40, 40)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    Harness none("makeEdge");
    test::Result const n = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(n.ok);
    EXPECT_FALSE(n.image);
}

int const conformance = test::addConformance(
    {"makeEdge", {{"defaults", {}}, {"unblurred", {{"size", Value(0.0)}}}, {"wide", {{"size", Value(40.0)}}}}, {{"input"}}, 1e-5});

}  // namespace
}  // namespace fxx::makeEdge_test
