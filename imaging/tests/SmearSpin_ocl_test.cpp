// The rings on OpenCL against the rings on the host, from the same pixels: the whole frame and a
// tile whose angles cross the turn at pi, each turn of the rings' tests, bilinear and draft.
//
// Tolerance: the kernels find the positions, sums and lerps in float with relaxed maths, the host
// its positions and angles in double: the sums of the test picture (values up to 1.3) part by a
// few 1e-5; 2e-4 catches a ring, a sample or an arc taken wrong. Draft's nearest pixels: a sample
// whose position lies within that rounding of a pixel's edge takes the pixel on the other side
// (1e-3 measured on the squeezed turn), within the engines' 2e-3.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "imaging/SmearSpin.h"
#include "imaging/tests/SmearSpinTurns.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::SmearSpin_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

TEST(SmearSpinOcl, MatchesTheHostRings) {
    OclEngine& engine = test::oclEngine();
    Box const frame(0, 0, 96, 72);
    ImagePtr src(
        new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame, Image::ALPHA_PREMULT)));
    test::fillPicture(*src, 3);
    ImagePtr const device = test::toDevice(src);
    for (test::Turn const& t : test::turns())
        for (bool draft : {false, true})
            for (Box const box : {frame, Box(0, 22, 30, 46)}) {
                SCOPED_TRACE(testing::Message()
                             << t.name << (draft ? ", draft" : "") << ", box at " << box.x0 << "," << box.y0);
                ImagePtr want(new Image(
                    test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box, Image::ALPHA_PREMULT)));
                Operator::EvalContext cpu;
                cpuSpinSmear(cpu, *src, *want, box, t.spin, t.mode, draft);
                ImagePtr d = test::toDevice(want);
                Operator::EvalContext ctx;
                ctx.output.engine = &engine;
                oclSpinSmear(ctx, *device, *d, box, t.spin, t.mode, draft);
                ImagePtr const got = test::toHost(d);
                double worst = 0;
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x)
                        for (int c = 0; c < 4; ++c)
                            worst = std::max(worst, double(std::abs(test::component<float>(*got, x, y, c) -
                                                                    test::component<float>(*want, x, y, c))));
                EXPECT_LE(worst, draft ? 2e-3 : 2e-4);
            }
}

}  // namespace
}  // namespace fxx::SmearSpin_ocl_test
