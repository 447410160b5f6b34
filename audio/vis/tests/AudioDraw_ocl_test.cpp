// The program "audio" on the OpenCL engine against the CPU drawing, every kernel over the shared
// parameter cases, in a region that does not start at the frame's origin. Tolerance: components
// agree within 1e-3 but for samples within rounding of a hard edge (at most 1 % of the components).
#include <gtest/gtest.h>

#include <cmath>

#include "AudioDrawReference.h"
#include "audio/vis/AudioDraw.h"
#include "image/CpuEngine.h"
#include "tests/support/OclFixture.h"

namespace fxx::AudioDraw_ocl_test {
namespace {

TEST(AudioDrawOcl, EveryKernelMatchesTheCpu) {
    int const W = 157, H = 93;
    Box const box(3, 5, W - 2, H - 1);
    Image::Descriptor const d{Size{W, H}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    OclEngine& ocl = test::oclEngine();
    for (auto const& c : audiovis::test::drawCases(W, H)) {
        for (audiovis::Kernel const& K : audiovis::kernels()) {
            SCOPED_TRACE(std::string(c.name) + " " + K.name);
            audiovis::DrawParams p = c.params;
            p.values = c.values.data();
            boost::intrusive_ptr<Image> const host = cpu->create(d, Image::kType_Host);
            audiovis::draw(*cpu, host, box, K, p);
            boost::intrusive_ptr<Image> const device = ocl.create(d, Image::kType_Device);
            audiovis::draw(ocl, device, box, K, p);
            boost::intrusive_ptr<Image> const back = test::toHost(device);
            int off = 0;
            float worst = 0;
            for (int y = box.y0; y < box.y1; ++y) {
                float const* a = host->row<float>(y);
                float const* b = back->row<float>(y);
                for (int i = 0; i < 4 * box.width(); ++i) {
                    float const e = std::fabs(a[i] - b[i]);
                    if (e > 1e-3f) ++off;
                    worst = std::max(worst, e);
                }
            }
            EXPECT_LE(off, 4 * W * H / 100) << "worst " << worst;
        }
    }
}

}  // namespace
}  // namespace fxx::AudioDraw_ocl_test
