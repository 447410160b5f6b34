// "crop" on the OpenCL engine: the same bytes as the CPU.
#include <gtest/gtest.h>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::crop_ocl_test {
namespace {

using test::Harness;
using test::Request;

TEST(CropOcl, EqualsTheCpu) {
    auto const cpu = test::cpuEngine();
    for (Box const dod : {Box(10, 8, 40, 30), Box()})
        for (Box const roi : {Box(0, 0, 64, 48), Box(30, 20, 60, 45)}) {
            Harness h("crop");
            h.input("input", test::geo::noise({64, 48}, dod, Image::kChannelMask_RGBA, 5));
            test::Result const want = h.eval(Request::tile({64, 48}, roi), *cpu);
            test::Result const got = h.eval(Request::tile({64, 48}, roi), test::openclEngine());
            ASSERT_TRUE(got.ok && got.image);
            EXPECT_EQ(got.image->dod, roi);
            EXPECT_EQ(test::geo::maxDiff(*got.image, *want.image, roi), 0.0);
        }
}

}  // namespace
}  // namespace fxx::crop_ocl_test
