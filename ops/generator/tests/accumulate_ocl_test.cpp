// "accumulate" on the OpenCL engine against the CPU, for every layout of foreground and
// background and over pictures whose data boxes differ (each reads as transparent black beyond
// its box on both engines).
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::accumulate_ocl_test {
namespace {

std::vector<test::EngineCase> const kAmounts{{"full", {{"amount", Value(100.0)}}}, {"weighted", {{"amount", Value(35.0)}}}};

TEST(AccumulateOnOpenCL, EqualsTheCpuForEveryLayout) {
    Image::ChannelMask const masks[] = {Image::kChannelMask_RGBA, Image::kChannelMask_A};
    for (Image::ChannelMask fg : masks)
        for (Image::ChannelMask bg : masks) {
            SCOPED_TRACE(testing::Message() << "foreground " << unsigned(fg) << ", background " << unsigned(bg));
            test::EngineTable table{"accumulate",
                                    kAmounts,
                                    {{"foreground", fg, Box(3, 5, 61, 40)}, {"background", bg, Box(-4, -2, 50, 47)}},
                                    1e-6};
            table.formats = {Image::kFormat_Float, Image::kFormat_Half};  // sums reach past 1
            test::expectEnginesAgree(table);
        }
}

}  // namespace
}  // namespace fxx::accumulate_ocl_test
