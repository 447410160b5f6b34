// "match" on the OpenCL engine: the statistics against the CPU's and the double-precision sums
// (the device sums rows in double where it can and the host adds them), and the whole transfer
// against the CPU within 2e-4 (the L*a*b* conversions differ in their last bits).
#include <gtest/gtest.h>

#include <cmath>

#include "ops/colour/match.h"
#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/MatchSupport.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::match_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

TEST(MatchOcl, StatisticsAgreeWithTheCpu) {
    ImagePtr const lab = test::converted(test::chart(Box(-7, 2, 150, 88), 4, 6, -0.1f, 1.3f), ColorConversion::RGB2LAB);
    Engine& ocl = test::openclEngine();
    ImagePtr const device = ocl.upload(lab);
    for (Box const box : {lab->dod, Box(0, 10, 97, 11), Box(20, 30, 21, 70)}) {
        match::Statistics const cpu = match::measure(nullptr, *lab, box);
        match::Statistics const gpu = match::measure(&ocl, *device, box);
        test::Moments const want = test::moments(*lab, box);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR((&gpu.mean.r)[c], (&cpu.mean.r)[c], 1e-6 * std::max(1.0, std::fabs(want.mean[c]))) << c;
            EXPECT_NEAR((&gpu.deviation.r)[c], (&cpu.deviation.r)[c], 1e-6 * std::max(1.0, want.deviation[c])) << c;
            EXPECT_NEAR((&gpu.mean.r)[c], want.mean[c], 1e-6 * std::max(1.0, std::fabs(want.mean[c]))) << c;
        }
        EXPECT_EQ(gpu.mean.a, 0.0f);
    }
}

TEST(MatchOcl, TransferAgreesWithTheCpu) {
    Size const frame{160, 90};
    Harness h("match");
    h.param("mode", Value(std::int32_t(2))).param("color", Value(55.0));
    h.input("input", test::chart(Box(0, 0, 120, 80), 4, 2, 0.0f, 1.1f)).input("source", test::chart(Box(10, 5, 160, 90), 4, 29));
    auto const cpu = test::cpuEngine();
    for (Box const roi : {Box(0, 0, 160, 90), Box(30, 20, 70, 60)}) {
        test::Result const want = h.eval(Request::tile(frame, roi), *cpu);
        test::Result const got = h.eval(Request::tile(frame, roi), test::openclEngine());
        ASSERT_TRUE(want.image && got.image);
        EXPECT_EQ(got.image->dod, want.image->dod);
        EXPECT_LE(test::maxDifference(*got.image, *want.image, want.image->dod), 2e-4);
    }
}

}  // namespace
}  // namespace fxx::match_ocl_test
