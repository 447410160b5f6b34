// "copyChannel" and "compositeColor" on the OpenCL engine against the CPU engine, from the same
// pixels, over regions that reach past their inputs. Both engines compute the same float
// arithmetic per pixel; tolerance 1e-6.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image/CpuEngine.h"
#include "image/Image.h"
#include "ops/colour/tests/ColourDrive.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::colourOps_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Runs each case twice, once on the CPU engine from host images and once on the OpenCL engine from
// uploaded copies, then brings the device result back and compares the two. The pictures are
// seeded patterns in premultiplied float, so both engines start from equal pixels. No expected
// values are written down here: the CPU result is the reference.
ImagePtr floatImage(Box const& dod, Image::ChannelMask mask, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, mask, dod, Image::ALPHA_PREMULT)));
    test::fillPattern(*image, seed);
    return image;
}

// The domains must agree before the loops start, since the CPU image's box and channel count index
// both images. A fatal assertion leaves only this helper; the test goes on with its next case.
void expectSame(Image const& cpu, Image const& ocl) {
    ASSERT_EQ(cpu.dod, ocl.dod);
    int const n = Image::channelCount(cpu.channelMask);
    for (int y = cpu.dod.y0; y < cpu.dod.y1; ++y)
        for (int x = cpu.dod.x0; x < cpu.dod.x1; ++x)
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(test::component<float>(cpu, x, y, k), test::component<float>(ocl, x, y, k), 1e-6)
                    << x << "," << y << " k " << k;
}

struct Case {
    char const* op;
    std::map<std::string, Value> values;
};

TEST(ColourOpsOcl, DeviceEqualsHost) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    OclEngine& ocl = test::oclEngine();
    ImagePtr a = floatImage(Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 1);
    ImagePtr b = floatImage(Box(5, 3, 45, 28), Image::kChannelMask_RGBA, 2);
    ImagePtr matte = floatImage(Box(8, 4, 30, 20), Image::kChannelMask_A, 3);
    // Reaches past both pictures on the left and below, but stops at x = 42, short of the second
    // one's edge at 45. The matte covers only part of its input, so the inverted case also lays
    // colour where there is no matte.
    Box const roi(-3, 2, 42, 33);
    Case const cases[] = {
        {"copyChannel", {}},
        {"copyChannel", {{"srcChannel", Value(std::int32_t(1))}, {"dstChannel", Value(std::int32_t(2))}}},
        {"compositeColor", {}},
        {"compositeColor", {{"opacity", Value(60.0)}, {"color", Value(Pixel{0.3f, 0.9f, 0.1f, 1})}, {"invert", Value(true)}}},
        {"compositeColor", {{"opacity", Value(40.0)}, {"channelMask", Value(std::int32_t(14))}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.op);
        test::ColourDrive drive(c.op);
        drive.values = c.values;
        bool const copy = std::string(c.op) == "copyChannel";
        // The two operators name their inputs differently, so the map is built per operator; the
        // flag decides whether the images are uploaded first.
        auto inputs = [&](bool device) {
            auto put = [&](ImagePtr const& i) { return device ? test::toDevice(i) : i; };
            return copy ? std::map<std::string, ImagePtr>{{"source", put(a)}, {"dest", put(b)}}
                        : std::map<std::string, ImagePtr>{{"input", put(b)}, {"matte", put(matte)}};
        };
        Operator::EvalContext host = drive.eval(*cpu, roi, inputs(false));
        Operator::EvalContext device = drive.eval(ocl, roi, inputs(true));
        expectSame(*host.image, *test::toHost(device.image));
    }
}

}  // namespace
}  // namespace fxx::colourOps_ocl_test
