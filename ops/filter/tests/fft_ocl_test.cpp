// "fft" on the OpenCL engine: against the direct convolution and the CPU for one, two, three and
// four channels convolved (alpha kept for three), several tiles; one plan per operator, engine and
// tile size.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/OpAdapter.h"
#include "ops/filter/tests/FFTReference.h"
#include "platform/clfft/OpenCLFFT.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::fft_ocl_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{300, 140};

TEST(FFTOnOpenCL, EqualsTheDirectConvolutionAndTheCpu) {
    struct Case {
        char const* name;
        Image::ChannelMask mask;
        std::int32_t channelMask;
        int convolved;
    };
    auto cpu = test::cpuEngine();
    ImagePtr const kernel = test::byteKernel(41, 31, 9);
    for (Case const& c : {Case{"rgb, alpha kept", Image::kChannelMask_RGBA, 14, 3}, Case{"all four", Image::kChannelMask_RGBA, 15, 4},
                          Case{"one channel", Image::kChannelMask_A, 14, 1}, Case{"two channels", Image::kChannelMask_Dual, 14, 2}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const input = test::picture(kFrame, 12, Box(5, 3, 290, 137), c.mask);
        test::Harness h("fft");
        h.input("input", input).input("kernel", kernel).param("channelMask", Value(c.channelMask));
        Request const r = Request::tile(kFrame, Box(0, 0, 280, 140));  // 280 x 137: N 256 less two radii 20 a step
        test::Result const got = h.eval(r, test::oclEngine());
        test::Result const want = h.eval(r, *cpu);
        ASSERT_TRUE(got.ok && got.image && want.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        EXPECT_LT(test::maxDifference(*got.image, *want.image, got.image->dod), 1e-5);
        int const channels = Image::channelCount(c.mask);
        double worst = 0;
        Box const d = got.image->dod;
        for (int y = d.y0; y < d.y1; y += 3)
            for (int x = d.x0; x < d.x1; x += 3)
                for (int k = 0; k < std::min(channels, 4); ++k) {
                    double const g = reinterpret_cast<float const*>(got.image->pixel(x, y))[k];
                    double const w = k < c.convolved ? test::directConvolution(*input, *kernel, 1, x, y, k)
                                                     : reinterpret_cast<float const*>(input->pixel(x, y))[k];
                    worst = std::max(worst, std::fabs(g - w));
                }
        EXPECT_LT(worst, 1e-5);
    }
}

// The plans of one operator: one per engine and tile side, kept across renders.
TEST(FFTOnOpenCL, OnePlanPerEngineAndTileSide) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("fft"), nullptr));
    ImagePtr const input = test::picture(kFrame, 4), kernel = test::byteKernel(9, 9, 2);
    auto render = [&](Box const& roi) {
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input).setInput(ID("kernel"), kernel);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::tile(kFrame, roi), &test::oclEngine());
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        test::oclEngine().finish();
    };
    int const before = clFFT_PlanCount();
    render(Box(0, 0, 100, 100));  // N 128 less 8: 120 a step, doubled to 256
    render(Box(0, 0, 120, 90));
    EXPECT_EQ(clFFT_PlanCount(), before + 1);
    render(Box(0, 0, 300, 140));  // N 512
    EXPECT_EQ(clFFT_PlanCount(), before + 2);
    render(Box(10, 10, 300, 140));
    EXPECT_EQ(clFFT_PlanCount(), before + 2);
}

}  // namespace
}  // namespace fxx::fft_ocl_test
