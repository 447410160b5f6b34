// "premultiply": the documented pixels of each mode, the hand-ons (the same picture object),
// regions cut to the matte, layouts read as kernels read them, an engine without the kernels, the
// conformance tables.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::premultiply_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The same area in two forms: the box for pictures and regions, the size for requests. They must
// be changed together.
Box const kBox(0, 0, 8, 4);
Size const kSize{8, 4};

// A null picture is handed to the harness as it is, which is how the tests express "no matte" and
// "no input". Success isn't checked here; that is left to the callers.
test::Result premultiply(ImagePtr const& input, ImagePtr const& matte = nullptr, Box roi = kBox) {
    test::Harness h("premultiply");
    h.input("input", input).input("matte", matte);
    auto cpu = test::cpuEngine();
    return h.eval(Request::tile(kSize, roi), *cpu);
}

// The value goes into the first component, the one a one-channel picture is filled from.
ImagePtr matteOf(float v, Box const& box = kBox) {
    return test::flat(box, Pixel{v}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
}

// Straight and opaque pictures have their colour multiplied by alpha and matte, premultiplied and
// unknown ones by the matte alone; alpha takes the matte in each case. For example, straight red 1
// with alpha 0.8 and matte 0.5 gives 1 * 0.8 * 0.5 = 0.4.
TEST(Premultiply, DocumentedPixels) {
    struct Case {
        char const* name;
        Pixel in;
        Image::AlphaType state;
        float matte;  // below 0: none
        Pixel want;
    };
    // The unknown row shows which way that state is read: 0.4 * 0.5 = 0.2, where a straight
    // reading would give 0.4 * 0.4 * 0.5 = 0.08. In the last row, 2 * 0.5 = 1; clamping the input
    // to 1 first would give 0.5.
    Case const cases[] = {
        {"straight", {1, 0.5f, 0.25f, 0.8f}, Image::ALPHA_STRAIGHT, -1, {0.8f, 0.4f, 0.2f, 0.8f}},
        {"straight through a matte", {1, 0.5f, 0.25f, 0.8f}, Image::ALPHA_STRAIGHT, 0.5f, {0.4f, 0.2f, 0.1f, 0.4f}},
        {"opaque through a matte", {1, 0.5f, 0.25f, 1.0f}, Image::ALPHA_OPAQUE, 0.5f, {0.5f, 0.25f, 0.125f, 0.5f}},
        {"premultiplied through a matte", {0.4f, 0.2f, 0.1f, 0.4f}, Image::ALPHA_PREMULT, 0.5f, {0.2f, 0.1f, 0.05f, 0.2f}},
        {"unknown through a matte", {0.4f, 0.2f, 0.1f, 0.4f}, Image::ALPHA_UNKNOWN, 0.5f, {0.2f, 0.1f, 0.05f, 0.2f}},
        {"nothing clamped", {2, 0, 0, 0.5f}, Image::ALPHA_STRAIGHT, -1, {1, 0, 0, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Result const r = premultiply(test::flat(kBox, c.in, c.state), c.matte < 0 ? nullptr : matteOf(c.matte));
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 2), c.want));
        // This holds for the opaque row too: its alpha has become 0.5, so the opaque label would
        // no longer be true.
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);
    }
}

TEST(Premultiply, HandsOnPicturesThatNeedNothing) {
    for (auto [state, mask] : {std::pair{Image::ALPHA_PREMULT, Image::kChannelMask_RGBA},
                               std::pair{Image::ALPHA_OPAQUE, Image::kChannelMask_RGB},
                               std::pair{Image::ALPHA_UNKNOWN, Image::kChannelMask_RGBA}}) {
        ImagePtr const in = test::flat(kBox, Pixel{0.4f, 0.2f, 0.1f, 0.4f}, state, mask);
        test::Result const r = premultiply(in);
        EXPECT_TRUE(r.ok);
        // Compares addresses, not pixels: a copy with equal contents would fail.
        EXPECT_EQ(r.image.get(), in.get()) << state;
    }
    // A matte alone is not enough: without an input the evaluation reports failure and gives no
    // picture.
    test::Result const r = premultiply(nullptr, matteOf(0.5f));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// The result's data box is the overlap of picture and matte, so a matte over the left half leaves
// 4 of 8 columns.
TEST(Premultiply, TheMatteCutsTheRegion) {
    ImagePtr const in = test::flat(kBox, Pixel{1, 1, 1, 1}, Image::ALPHA_STRAIGHT);
    test::Result r = premultiply(in, matteOf(0.5f, Box(0, 0, 4, 4)));
    EXPECT_EQ(r.image->dod, Box(0, 0, 4, 4));
    // This matte starts at x = 20, past the picture's right edge at 8. No overlap still counts as
    // success: a picture with an empty box comes back, not null.
    r = premultiply(in, matteOf(0.5f, Box(20, 0, 24, 4)));
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    // An RGB picture through a matte stays opaque-labelled.
    r = premultiply(test::flat(kBox, Pixel{1, 0.5f, 0.25f, 1}, Image::ALPHA_OPAQUE, Image::kChannelMask_RGB), matteOf(0.5f));
    // Unlike the opaque RGBA case in the table above, there is no alpha channel here to take the
    // matte, so the label stays.
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGB);
}

TEST(Premultiply, OtherLayoutsReadAsKernelsReadThem) {
    // A one-channel input reads as four equal channels and keeps its one channel.
    test::Result r = premultiply(matteOf(0.6f), matteOf(0.5f));
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    // The value serves as colour and as alpha: 0.6 * 0.6 * 0.5 = 0.18. The opaque label that
    // matteOf sets doesn't skip the alpha factor, which would give 0.3.
    EXPECT_NEAR(pixelAt(*r.image, 1, 1).r, 0.6f * 0.6f * 0.5f, 1e-6);
    // A four-channel matte gives its alpha.
    r = premultiply(test::flat(kBox, Pixel{1, 0.5f, 0.25f, 0.8f}, Image::ALPHA_STRAIGHT),
                    test::flat(kBox, Pixel{1, 1, 1, 0.5f}));
    // The matte's colour is 1 and its alpha 0.5, so reading the wrong channel would leave red at
    // 0.8 instead of 0.4.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.4f, 0.2f, 0.1f, 0.4f}));
}

TEST(Premultiply, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("premultiply");
    // The picture has to be straight: a premultiplied one without a matte is handed on unchanged
    // and gives nothing to compute.
    h.input("input", test::flat(kBox, Pixel{1, 1, 1, 0.5f}, Image::ALPHA_STRAIGHT));
    EXPECT_THROW(h.eval(Request::whole(kSize), engine), ocl::Exception);
}

// The pictures of the conformance suite are premultiplied: through a matte they are multiplied.
int const conformance = test::addConformance(
    {"premultiply", {{"multiplied", {}}}, {{"input"}, {"matte", Image::kChannelMask_A}}, 1e-6});

}  // namespace
}  // namespace fxx::premultiply_test
