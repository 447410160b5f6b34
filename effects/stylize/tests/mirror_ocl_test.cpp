// "mirror" on the OpenCL engine: the kernels equal the CPU rows within 1e-5 for every edge mode,
// "Mirror Only", a one-channel picture and a tile; an engine without the program raises an OpenCL
// error naming the kernel, so the host renders the frame again on the CPU.
#include <gtest/gtest.h>

#include <string>

#include "effects/stylize/tests/MissingProgram.h"
#include "image/OclEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mirror_ocl_test {
namespace {

using test::ImagePtr;

Size const kFrame{72, 40};

test::Harness mirror(ImagePtr const& input, float angle, Point2D center, int mode, bool only) {
    test::Harness h("mirror");
    h.param("centerXY", Value(center)).param("angle", Value(angle)).param("edgeMode", Value(std::int32_t(mode)));
    h.param("mirrorOnly", Value(only)).input("input", input);
    return h;
}

TEST(MirrorOcl, KernelsEqualTheCpu) {
    struct Case {
        float angle;
        Point2D center;
        int mode;
        bool only;
        Image::ChannelMask mask;
    };
    auto const cpu = test::cpuEngine();
    for (Case const& c : {Case{30, {0.1f, -0.05f}, 0, false, Image::kChannelMask_RGBA},
                          Case{-75, {-0.3f, 0.2f}, 1, false, Image::kChannelMask_RGBA},
                          Case{160, {0.25f, 0.1f}, 2, true, Image::kChannelMask_RGBA},
                          Case{45, {0, 0}, 2, false, Image::kChannelMask_A},
                          Case{10, {-0.2f, 0}, 1, false, Image::kChannelMask_RGB}}) {
        SCOPED_TRACE(testing::Message() << c.angle << " mode " << c.mode << " mask " << c.mask);
        test::Harness const h = mirror(test::picture(kFrame, 4, Box(), c.mask), c.angle, c.center, c.mode, c.only);
        for (Box const& roi : {Box(0, 0, 72, 40), Box(13, 7, 50, 33)}) {
            test::Result const want = h.eval(test::Request::tile(kFrame, roi), *cpu);
            test::Result const got = h.eval(test::Request::tile(kFrame, roi), test::openclEngine());
            ASSERT_TRUE(want.image && got.image);
            EXPECT_EQ(got.image->channelMask, want.image->channelMask);
            EXPECT_LE(test::maxDifference(*got.image, *want.image, roi), 1e-5);
        }
    }
}

TEST(MirrorOcl, AMissingKernelIsAnOpenClError) {
    boost::intrusive_ptr<OclEngine> const bare = stylize_test::engineWithoutEffectPrograms();
    test::Harness const h = mirror(bare->upload(test::picture(kFrame, 1)), 20, {0, 0}, 0, false);
    try {
        h.eval(test::Request::whole(kFrame), *bare);
        ADD_FAILURE() << "rendered without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("mirror.mirrorOp"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::mirror_ocl_test
