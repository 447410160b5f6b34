// "extract" on the OpenCL engine against the CPU path: 1e-5.
#include <gtest/gtest.h>

#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

TEST(ExtractOcl, AgreesWithTheCpu) {
    Size const frame{96, 64};
    for (double range : {80.0, 20.0, 0.0}) {
        test::Harness h("extract");
        h.param("position", Value(35.0)).param("range", Value(range)).input("input", test::picture(frame, 5, Box(4, 2, 90, 60)));
        for (Box const roi : {Box(0, 0, 96, 64), Box(20, 10, 50, 30)}) {
            test::Request const request = test::Request::tile(frame, roi);
            auto const cpu = test::cpuEngine();
            test::Result const want = h.eval(request, *cpu);
            test::Result const got = h.eval(request, test::oclEngine());
            ASSERT_TRUE(want.image && got.image);
            ASSERT_EQ(got.image->dod, want.image->dod);
            EXPECT_LE(test::maxDifference(*got.image, *want.image, want.image->dod), 1e-5) << range;
        }
    }
}

}  // namespace
}  // namespace fxx
