// "range" against its band rule: known values, the edges (exact on one-channel input, whose value
// is the luminance), the colour matte's form and the regions.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::range_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// A one-row image of one value per pixel: one channel, or a grey RGBA pixel with alpha 0.5.
ImagePtr row(std::vector<float> const& values, int channels) {
    Image::Descriptor const d{Size{int(values.size()), 1}, Image::kFormat_Float,
                              channels == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA,
                              channels == 1 ? Image::ALPHA_OPAQUE : Image::ALPHA_PREMULT, Box(0, 0, int(values.size()), 1)};
    ImagePtr image(new Image(d));
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < channels; ++c)
            reinterpret_cast<float*>(image->pixel(int(i), 0))[c] = channels == 4 && c == 3 ? 0.5f : values[i];
    return image;
}

struct Case {
    char const* name;
    float from, to, softness;
    std::vector<float> l, want;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class RangeBand : public ::testing::TestWithParam<Case> {};

TEST_P(RangeBand, OneChannelValues) {
    Case const& c = GetParam();
    Harness h("range");
    h.param("rangeFrom", Value(c.from)).param("rangeTo", Value(c.to)).param("softness", Value(c.softness));
    h.input("input", row(c.l, 1));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{int(c.l.size()), 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->channelMask, Image::kChannelMask_A);
    for (std::size_t i = 0; i < c.l.size(); ++i) EXPECT_NEAR(test::at(*r.image, int(i), 0, 0), c.want[i], 1e-6) << c.l[i];
}

// Values chosen in float: 0.2 + 0.1 is 0.3 in float, so the plateau starts exactly there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBand,
    ::testing::Values(
        Case{"defaults", 0, 100, 0, {-0.1f, 0, 0.001f, 0.5f, 0.999f, 1, 1.2f}, {0, 0, 1, 1, 1, 0, 0}},
        Case{"softRamps", 20, 80, 10, {0.2f, 0.25f, 0.3f, 0.5f, 0.7f, 0.75f, 0.8f}, {0, 0.5f, 1, 1, 1, 0.5f, 0}},
        Case{"fromAboveTo", 80, 20, 10, {0.1f, 0.5f, 0.9f}, {0, 0, 0}},
        Case{"softnessLimitedToHalfTheBand", 20, 60, 50, {0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0, 0.5f, 1, 0.5f, 0}},
        Case{"negativeFromTakesBlackIn", -50, 50, 0, {0, 0.25f, 0.5f}, {1, 1, 0}},
        Case{"notANumberIsOutside", 0, 100, 20, {std::nanf("")}, {0}}));

// A colour input gives an opaque grey matte of its luminance, whatever its alpha.
TEST(Range, ColourInputGivesAnOpaqueGreyMatte) {
    Harness h("range");
    h.param("rangeFrom", Value(20.0f)).param("rangeTo", Value(80.0f)).param("softness", Value(10.0f));
    h.input("input", row({0.1f, 0.25f, 0.5f, 0.75f, 0.9f}, 4));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{5, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    float const want[] = {0, 0.5f, 1, 0.5f, 0};
    for (int x = 0; x < 5; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(test::at(*r.image, x, 0, c), want[x], 1e-5) << x;
        EXPECT_EQ(test::at(*r.image, x, 0, 3), 1.0f);
    }
}

struct RegionCase {
    char const* name;
    Box source, roi, dod;
};
void PrintTo(RegionCase const& c, std::ostream* os) { *os << c.name; }

class RangeRegion : public ::testing::TestWithParam<RegionCase> {};

// The matte covers the request within the input; no overlap, or an input without pixels, leaves
// an empty data box and no pixel work.
TEST_P(RangeRegion, OutputCoversTheRequestWithinTheInput) {
    RegionCase const& c = GetParam();
    Harness h("range");
    Image::Descriptor const d{Size{160, 90}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, c.source};
    h.input("input", c.source.isEmpty() ? ImagePtr(new Image(d)) : test::chart(c.source, 4, 2));
    Request request = Request::whole(Size{160, 90});
    request.roi = c.roi;
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, c.dod);
    EXPECT_EQ(r.image->dod.isEmpty(), c.dod.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeRegion,
    ::testing::Values(RegionCase{"overlapping", Box(0, 0, 40, 30), Box(20, -5, 60, 10), Box(20, 0, 40, 10)},
                      RegionCase{"missingInXOnly", Box(0, 0, 40, 30), Box(50, 0, 70, 30), Box()},
                      RegionCase{"emptyInput", Box(), Box(0, 0, 40, 30), Box()},
                      RegionCase{"unbounded", Box(0, 0, 40, 30), Box::infiniteBox(), Box(0, 0, 40, 30)}));

int const conformance = test::addConformance(
    {"range",
     {{"band", {{"rangeFrom", Value(20.0f)}, {"rangeTo", Value(70.0f)}, {"softness", Value(15.0f)}}},
      {"defaults", {}}}});
int const oneChannel = test::addConformance(
    {"range",
     {{"oneChannel", {{"rangeFrom", Value(40.0f)}, {"rangeTo", Value(90.0f)}, {"softness", Value(20.0f)}}}},
     {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::range_test
