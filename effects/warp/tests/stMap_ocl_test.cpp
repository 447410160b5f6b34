// ST Map through OpenCL ("st.map_bilinear", "st.map_bicubic"): the same references as on the CPU
// (OpenCV's remap per edge mode, the bicubic rule), and the CPU within 1e-5.
#include <gtest/gtest.h>

#include "effects/warp/tests/StMapCases.h"

namespace fxx::stMap_ocl_test {
namespace {

using sttest::kFrame;
using sttest::kWhole;

TEST(STMapOpenCL, RemapsAsOpenCvAndTheBicubicRule) { sttest::remapsAsTheReferences(test::openclEngine()); }

TEST(STMapOpenCL, AgreesWithTheCpu) {
    test::ImagePtr const layer = test::picture(kFrame, 24);
    auto cpu = test::cpuEngine();
    for (int mode = 0; mode < 4; ++mode)
        for (int filter = 0; filter < 2; ++filter) {
            test::Result const a = sttest::render(*cpu, sttest::map(0.25f), layer, mode, filter, kWhole);
            test::Result const b = sttest::render(test::openclEngine(), sttest::map(0.25f), layer, mode, filter, kWhole);
            ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
            EXPECT_LT(test::maxDifference(*a.image, *b.image, kWhole), 1e-5) << mode << " " << filter;
        }
}

}  // namespace
}  // namespace fxx::stMap_ocl_test
