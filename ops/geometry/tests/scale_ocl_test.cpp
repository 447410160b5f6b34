// "scale" on the OpenCL engine: the same taps and weights as the host scaler, to 1e-5.
#include <gtest/gtest.h>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::scale_ocl_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

struct Case {
    char const* name;
    int mode;
    Size picture;
    Box dod;
    Point2D renderScale;
    Image::ChannelMask mask = Image::kChannelMask_RGBA;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ScaleOcl : public ::testing::TestWithParam<Case> {};

TEST_P(ScaleOcl, EqualsTheCpu) {
    Case const& c = GetParam();
    Size const frame{int(96 * c.renderScale.x), int(64 * c.renderScale.y)};
    Harness h("scale");
    h.param("mode", Value(c.mode)).input("input", test::geo::noise(c.picture, c.dod, c.mask, 4));
    auto const cpu = test::cpuEngine();
    for (Box const roi : {Box(0, 0, frame.width, frame.height), Box(5, 3, frame.width - 9, frame.height - 4)}) {
        Request r = Request::tile(frame, roi);
        r.renderScale = c.renderScale;
        test::Result const want = h.eval(r, *cpu);
        test::Result const got = h.eval(r, test::openclEngine());
        ASSERT_TRUE(got.ok && got.image);
        EXPECT_EQ(got.image->dod, roi);
        EXPECT_LT(test::geo::maxDiff(*got.image, *want.image, roi), 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleOcl,
    ::testing::Values(Case{"fill", 0, {50, 30}, Box(0, 0, 50, 30), {1, 1}},
                      Case{"fitInside", 1, {50, 30}, Box(0, 0, 50, 30), {1, 1}},
                      Case{"fitOutside", 2, {30, 50}, Box(0, 0, 30, 50), {1, 1}},
                      Case{"fitInsideHalfScale", 1, {120, 40}, Box(0, 0, 120, 40), {0.5f, 0.5f}},
                      Case{"partialDataBox", 2, {50, 30}, Box(5, 4, 41, 27), {1, 1}},
                      Case{"oneChannel", 1, {70, 20}, Box(0, 0, 70, 20), {1, 1}, Image::kChannelMask_A}));

}  // namespace
}  // namespace fxx::scale_ocl_test
