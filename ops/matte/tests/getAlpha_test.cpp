// "getAlpha": the alpha of a picture as a matte, bit for bit, over the request within the input.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::getAlpha_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Box const kBox(4, 2, 44, 30);
Size const kFrame{160, 90};

TEST(GetAlpha, AlphaAsStored) {
    auto const cpu = test::cpuEngine();
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kChannelMask_A}) {
        SCOPED_TRACE(unsigned(mask));
        int const channels = Image::channelCount(mask);
        ImagePtr const input = test::chart(kBox, channels, 3, -0.2f, 1.3f, Image::ALPHA_PREMULT);
        input->channelMask = mask;  // an RGB picture gives what its alpha slot holds
        Harness h("getAlpha");
        h.input("input", input);
        test::Result const r = h.eval(Request::tile(kFrame, Box(0, 10, 30, 60)), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, Box(4, 10, 30, 30));
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
        for (int y = 10; y < 30; ++y)
            for (int x = 4; x < 30; ++x) ASSERT_EQ(test::at(*r.image, x, y, 0), test::at(*input, x, y, channels - 1));
    }
    Harness none("getAlpha");
    test::Result const r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

int const conformance = test::addConformance({"getAlpha", {{"picture", {}}}});

}  // namespace
}  // namespace fxx::getAlpha_test
