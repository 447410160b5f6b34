// "crop" on the CPU engine: the output holds exactly the request, the input's pixels where it has
// them and zero elsewhere; requests the input already fits are answered with the input itself.
#include <gtest/gtest.h>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::crop_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

test::Result cropped(ImagePtr const& input, Box const& roi, Engine& engine, Value const& color = Value()) {
    Harness h("crop");
    if (input) h.input("input", input);
    if (!color.empty()) h.param("color", color);
    return h.eval(Request::tile({64, 48}, roi), engine);
}

struct Case {
    char const* name;
    Box dod;  // the input's data box
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class Crop : public ::testing::TestWithParam<Case> {};

// Every pixel of the request is the input's where it has data, zero elsewhere; a colour set on
// "color" changes nothing.
TEST_P(Crop, HoldsTheRequestPaddedWithZero) {
    Case const& c = GetParam();
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::geo::noise({64, 48}, c.dod, Image::kChannelMask_RGBA, 3);
    for (Value const& color : {Value(), Value(Pixel{1, 0.5f, 0.25f, 1})}) {
        test::Result const r = cropped(input, c.roi, *cpu, color);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, c.roi);
        for (int y = c.roi.y0; y < c.roi.y1; ++y)
            for (int x = c.roi.x0; x < c.roi.x1; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(test::geo::at(*r.image, x, y, ch), c.dod.contains(x, y) ? test::geo::at(*input, x, y, ch) : 0.0)
                        << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Crop,
                         ::testing::Values(Case{"larger", Box(10, 8, 40, 30), Box(0, 0, 64, 48)},
                                           Case{"smaller", Box(0, 0, 64, 48), Box(12, 5, 33, 29)},
                                           Case{"overlapping", Box(10, 8, 40, 30), Box(30, 20, 60, 45)},
                                           Case{"apart", Box(0, 0, 10, 10), Box(20, 20, 30, 30)},
                                           Case{"inputWithoutData", Box(), Box(4, 4, 20, 12)}));

// An input whose data box is the request, an unbounded request, and an input without data asked
// for nothing, come back as the input itself; no input gives no output.
TEST(Crop, PassesThroughWhatAlreadyFits) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::geo::noise({64, 48}, Box(3, 4, 50, 40), Image::kChannelMask_RGBA, 2);
    EXPECT_EQ(cropped(input, Box(3, 4, 50, 40), *cpu).image.get(), input.get());
    EXPECT_EQ(cropped(input, Box::infiniteBox(), *cpu).image.get(), input.get());
    ImagePtr const none = test::geo::noise({64, 48}, Box(), Image::kChannelMask_RGBA, 2);
    EXPECT_EQ(cropped(none, Box(), *cpu).image.get(), none.get());
    EXPECT_FALSE(cropped(nullptr, Box(0, 0, 8, 8), *cpu).ok);
}

int const conformance = test::addConformance({"crop", {{"plain", {}}, {"colourSet", {{"color", Value(Pixel{1, 1, 1, 1})}}}}});

}  // namespace
}  // namespace fxx::crop_test
