// "glow" and "diffusion" on the OpenCL engine against the CPU: modes, mattes (one and four
// channels), backgrounds, under-source shares, the straight-alpha host, over the whole frame and a
// region; and the one documented difference, the channel mask 14 with an under-source share.
#include <gtest/gtest.h>

#include "ops/generator/tests/GlowReference.h"

namespace fxx::glow_ocl_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{72, 52};
Box const kAll(0, 0, 72, 52);

struct Case {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    Image::ChannelMask matte = Image::ChannelMask(0);  // 0: none
    bool background = false;
    bool straight = false;
};

void expectAgreement(char const* op, Case const& c, char const* output = "output") {
    auto const cpu = test::cpuEngine();
    test::Harness h(op);
    h.input("input", test::picture(kFrame, 5, Box(2, 3, 70, 50)));
    if (c.matte) h.input("matte", test::picture(kFrame, 9, Box(6, 0, 60, 45), c.matte));
    if (c.background) h.input("background", test::picture(kFrame, 11, Box(0, 6, 72, 52)));
    for (auto const& [id, value] : c.params) h.param(id, value);
    for (Box const& roi : {kAll, Box(15, 12, 50, 40)}) {
        Request r = Request::tile(kFrame, roi);
        if (c.straight) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        test::Result const want = h.eval(r, *cpu, output), got = h.eval(r, test::openclEngine(), output);
        ASSERT_TRUE(want.image && got.image) << c.name;
        EXPECT_EQ(got.image->dod, want.image->dod) << c.name;
        EXPECT_LE(test::maxDifference(*got.image, *want.image, roi), 1e-5) << c.name;
    }
}

TEST(GlowOnOpenCL, EqualsTheCpu) {
    Case const cases[] = {
        {"screen", {}},
        {"add from a matte", {{"blendMode", Value(std::int32_t(0))}, {"fromAlpha", Value(30.0)}}, Image::kChannelMask_A},
        {"an RGBA matte", {{"brightness", Value(150.0)}, {"blur", Value(Point2D{10, 40})}}, Image::kChannelMask_RGBA},
        {"a two-channel matte", {{"color", Value(Pixel{1, 0.5f, 0.2f, 1})}}, Image::kChannelMask_Dual},
        {"background, under source, mask 15",
         {{"underSource", Value(70.0)}, {"channelMask", Value(std::int32_t(15))}},
         Image::kChannelMask_A,
         true},
        {"straight host", {{"blendMode", Value(std::int32_t(0))}}, Image::ChannelMask(0), true, true},
    };
    for (Case const& c : cases) expectAgreement("glow", c);
}

// With mask 14 and an under-source share over an opaque background the kernel applies the share
// (the background comes back) while the CPU leaves it out (the glow is added).
TEST(GlowOnOpenCL, MaskFourteenAppliesTheUnderSourceShare) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::flat(kAll, Pixel{0.2f, 0.3f, 0.4f, 1});
    test::Harness h("glow");
    h.input("input", test::flat(Box(10, 10, 60, 40), Pixel{1, 1, 1, 1}))
        .input("background", background)
        .param("underSource", Value(100.0))
        .param("channelMask", Value(std::int32_t(14)))
        .param("blendMode", Value(std::int32_t(0)));
    test::Result const gpu = h.eval(Request::whole(kFrame), test::openclEngine());
    test::Result const host = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(gpu.image && host.image);
    EXPECT_TRUE(test::near(pixelAt(*gpu.image, 30, 25), Pixel{0.2f, 0.3f, 0.4f, 1}));
    EXPECT_GT(pixelAt(*host.image, 30, 25).r, 0.5f);
}

TEST(DiffusionOnOpenCL, EqualsTheCpu) {
    Case const cases[] = {
        {"add", {{"blend", Value(std::int32_t(0))}, {"amount", Value(120.0)}, {"pos", Value(70.0)}}},
        {"screen tinted", {{"blend", Value(std::int32_t(1))}, {"amount", Value(80.0)}, {"color", Value(Pixel{1, 0.7f, 0.4f, 1})}}},
        {"normal", {{"amount", Value(60.0)}, {"blur", Value(Point2D{40, 10})}}},
    };
    for (Case const& c : cases) expectAgreement("diffusion", c);
    expectAgreement("diffusion", Case{"matte", {{"pos", Value(60.0)}}}, "matte");
}

}  // namespace
}  // namespace fxx::glow_ocl_test
