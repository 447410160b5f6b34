// "lightness" against its rule computed in double precision, and its regions.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lightness_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Box const kBox(2, 1, 50, 33);

class LightnessRule : public ::testing::TestWithParam<double> {};

// k = 1 - |s| / 2: colour x k for s < 0, 1 - (1 - v) k otherwise; alpha untouched, nothing clamped.
TEST_P(LightnessRule, MatchesTheRule) {
    double const s = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 3, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    Harness h("lightness");
    h.param("lightness", Value(s)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(Size{160, 90}, kBox), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);  // taken as it comes
    double const k = 1 - std::fabs(s) / 2;
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                double const v = test::at(*input, x, y, c);
                double const want = s < 0 ? v * k : 1 - (1 - v) * k;
                ASSERT_NEAR(test::at(*r.image, x, y, c), want, 1e-6 * std::max(1.0, std::fabs(k))) << s;
            }
            ASSERT_EQ(test::at(*r.image, x, y, 3), test::at(*input, x, y, 3));
        }
}

// 0 leaves the colour, -1 halves it, 1 moves it halfway to white, -2 and 2 reach black and white,
// 50 (within the declared range, used as given) leaves 0..1 far behind.
INSTANTIATE_TEST_SUITE_P(Amounts, LightnessRule, ::testing::Values(0.0, -1.0, 1.0, -2.0, 2.0, 0.3, -0.7, 50.0));

struct RegionCase {
    char const* name;
    Box roi, dod;
};
void PrintTo(RegionCase const& c, std::ostream* os) { *os << c.name; }

class LightnessRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(LightnessRegion, OutputCoversTheRequestWithinTheInput) {
    RegionCase const& c = GetParam();
    Harness h("lightness");
    h.param("lightness", Value(0.5)).input("input", test::chart(kBox, 4, 1));
    Request request = Request::whole(Size{160, 90});
    request.roi = c.roi;
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, c.dod);
    EXPECT_EQ(r.image->dod.isEmpty(), c.dod.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LightnessRegion,
                         ::testing::Values(RegionCase{"overlapping", Box(-10, 20, 30, 60), Box(2, 20, 30, 33)},
                                           RegionCase{"unbounded", Box::infiniteBox(), kBox},
                                           RegionCase{"missing", Box(60, 0, 90, 20), Box()}));

int const conformance =
    test::addConformance({"lightness", {{"darker", {{"lightness", Value(-0.6)}}}, {"lighter", {{"lightness", Value(0.8)}}}}});
// A one-channel input: its value, darkened or lightened, on both engines alike.
int const oneChannel = test::addConformance(
    {"lightness", {{"oneChannel", {{"lightness", Value(0.8)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::lightness_test
