// "expand": the input itself when it covers the request, else the request with the input's pixels
// and zeros around them, for every channel layout; no input, no output; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::expand_test {
namespace {

using test::ImagePtr;
using test::Request;

// Whether the input box contains the roi decides which of the two outcomes the test expects.
struct Case {
    char const* name;
    Box inputBox, roi;
    Image::ChannelMask mask;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ExpandPadding : public ::testing::TestWithParam<Case> {};

TEST_P(ExpandPadding, CoversTheRequestWithZerosAroundTheInput) {
    Case const& c = GetParam();
    Size const frame{64, 48};
    ImagePtr const input = test::picture(frame, 6, c.inputBox, c.mask);
    test::Harness h("expand");
    h.input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(frame, c.roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Here the very same image object must come back, so pointers are compared and a copy would
    // fail. There is nothing left to check after that, because the result keeps the input's larger
    // data box and not the roi.
    if (c.inputBox.contains(c.roi)) {
        EXPECT_EQ(r.image, input);
        return;
    }
    ASSERT_EQ(r.image->dod, c.roi);
    ASSERT_EQ(r.image->channelMask, c.mask);
    // Pixels are compared as raw floats, channel by channel, so the same loop serves one, two and
    // four channels.
    int const n = Image::channelCount(c.mask);
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x)
            for (int k = 0; k < n; ++k) {
                float const want =
                    c.inputBox.contains(x, y) ? reinterpret_cast<float const*>(input->pixel(x, y))[k] : 0.0f;
                // Values are copied or zero, with no arithmetic between, so equality is exact. The
                // assertion ends the test at the first wrong value instead of reporting thousands.
                ASSERT_EQ(reinterpret_cast<float const*>(r.image->pixel(x, y))[k], want) << x << "," << y;
            }
}

// In startsLeftEndsInside columns 5 to 19 are zeros and 20 to 39 come from the input. In
// entirelyOutside no input pixel falls in the request, yet a full image of zeros is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandPadding,
    ::testing::Values(Case{"inputCoversTheRequest", Box(0, 0, 64, 48), Box(5, 5, 40, 30), Image::kChannelMask_RGBA},
                      Case{"tenPixelFrame", Box(10, 10, 54, 38), Box(0, 0, 64, 48), Image::kChannelMask_RGBA},
                      Case{"entirelyOutside", Box(0, 0, 20, 20), Box(30, 25, 60, 45), Image::kChannelMask_RGBA},
                      Case{"startsLeftEndsInside", Box(20, 0, 64, 48), Box(5, 4, 40, 30), Image::kChannelMask_RGBA},
                      Case{"oneChannel", Box(10, 10, 54, 38), Box(0, 0, 64, 48), Image::kChannelMask_A},
                      Case{"twoChannels", Box(10, 10, 54, 38), Box(0, 0, 64, 48), Image::kChannelMask_Dual}));

TEST(Expand, NoInputGivesNoOutput) {
    auto cpu = test::cpuEngine();
    test::Result const r = test::Harness("expand").eval(Request::whole(Size{20, 10}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

// A tolerance of 0 fits an operator that only moves values and computes none.
int const conformance = test::addConformance({"expand", {{"defaults", {}}}, {{"input"}}, 0.0});

}  // namespace
}  // namespace fxx::expand_test
