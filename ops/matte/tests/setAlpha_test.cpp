// "setAlpha": the documented pixels of each rule, a straight picture round-tripped through
// "premultiply" and back, the hand-ons and missing pictures, layouts read as kernels read them, an
// engine without the kernel, the conformance table.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::setAlpha_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Box const kBox(0, 0, 6, 4);
Size const kSize{6, 4};

ImagePtr matteOf(float v, Box const& box = kBox) {
    return test::flat(box, Pixel{v}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
}

test::Result setAlpha(ImagePtr const& input, ImagePtr const& matte, bool multiply, std::uint32_t flags = 0,
                      Box roi = kBox) {
    test::Harness h("setAlpha");
    if (multiply) h.param("multiply", Value(true));
    h.input("input", input).input("matte", matte);
    Request r = Request::tile(kSize, roi);
    r.flags = flags;
    auto cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

TEST(SetAlpha, DocumentedPixels) {
    using State = Image::AlphaType;
    struct Case {
        char const* name;
        Pixel in;
        State state;
        float matte;
        bool multiply;
        std::uint32_t flags;
        Pixel want;
        State out;
    };
    State const S = Image::ALPHA_STRAIGHT, P = Image::ALPHA_PREMULT, O = Image::ALPHA_OPAQUE;
    Case const cases[] = {
        {"straight, replace", {0.8f, 0.4f, 0.2f, 0.5f}, S, 0.25f, false, 0, {0.8f, 0.4f, 0.2f, 0.25f}, S},
        {"straight, multiply", {0.8f, 0.4f, 0.2f, 0.5f}, S, 0.25f, true, 0, {0.8f, 0.4f, 0.2f, 0.125f}, S},
        {"premultiplied, multiply", {0.4f, 0.2f, 0.1f, 0.5f}, P, 0.5f, true, 0, {0.4f, 0.2f, 0.1f, 0.25f}, S},
        {"premultiplied, replace", {0.4f, 0.2f, 0.1f, 0.5f}, P, 0.25f, false, 0, {0.4f, 0.2f, 0.1f, 0.25f}, S},
        {"host straight, multiply", {0.4f, 0.2f, 0.1f, 0.5f}, P, 0.5f, true, 1, {0.8f, 0.4f, 0.2f, 0.25f}, S},
        {"host straight, replace", {0.4f, 0.2f, 0.1f, 0.5f}, P, 0.25f, false, 1, {0.8f, 0.4f, 0.2f, 0.25f}, S},
        {"no alpha, replace", {0.4f, 0.2f, 0.1f, 0.00005f}, P, 0.6f, false, 0, {0, 0, 0, 0.6f}, S},
        {"opaque, replace", {0.3f, 0.6f, 0.9f, 1.0f}, O, 0.4f, false, 0, {0.3f, 0.6f, 0.9f, 0.4f}, O},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Result const r = setAlpha(test::flat(kBox, c.in, c.state), matteOf(c.matte), c.multiply, c.flags);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 2, 1), c.want));
        EXPECT_EQ(r.image->alphaType, c.out);
    }
    // A four-channel picture as the matte gives its alpha.
    test::Result const r = setAlpha(test::flat(kBox, Pixel{0.8f, 0.4f, 0.2f, 0.5f}, Image::ALPHA_STRAIGHT),
                                    test::flat(kBox, Pixel{1, 1, 1, 0.75f}), false);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 0, 0), Pixel{0.8f, 0.4f, 0.2f, 0.75f}));
}

// Premultiplying a straight picture and setting the same alpha again gives the picture back
// wherever its alpha is at least 0.0001.
TEST(SetAlpha, RoundTripsAStraightPictureThroughPremultiply) {
    Size const size{40, 30};
    ImagePtr const straight = test::picture(size, 4);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const alpha = test::flat(Box(0, 0, 40, 30), Pixel{}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            float& a = reinterpret_cast<float*>(straight->pixel(x, y))[3];
            if ((x + y) % 13 == 0) a = 0.0001f;  // the smallest alpha that keeps its colour
            reinterpret_cast<float*>(alpha->pixel(x, y))[0] = a;
        }
    auto cpu = test::cpuEngine();
    test::Harness premultiply("premultiply");
    premultiply.input("input", straight);
    test::Result const p = premultiply.eval(Request::whole(size), *cpu);
    ASSERT_EQ(p.image->alphaType, Image::ALPHA_PREMULT);
    test::Harness set("setAlpha");
    set.input("input", p.image).input("matte", alpha);
    test::Result const back = set.eval(Request::whole(size), *cpu);
    EXPECT_EQ(back.image->alphaType, Image::ALPHA_STRAIGHT);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            Pixel const want = pixelAt(*straight, x, y);
            ASSERT_TRUE(test::near(pixelAt(*back.image, x, y), want, 2e-6 * std::max(1.0f, 1.0f / want.a))) << x << "," << y;
        }
}

TEST(SetAlpha, HandsOnAndMissingPictures) {
    ImagePtr const premultiplied = test::flat(kBox, Pixel{0.4f, 0.2f, 0.1f, 0.5f});
    // No matte: the input itself, even when multiplying.
    EXPECT_EQ(setAlpha(premultiplied, nullptr, true).image.get(), premultiplied.get());
    // No input: no output.
    test::Result r = setAlpha(nullptr, matteOf(0.5f), false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
    // A matte beside the picture: the straightened picture with its own alpha.
    r = setAlpha(premultiplied, matteOf(0.5f, Box(10, 10, 12, 12)), false);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, kBox);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.8f, 0.4f, 0.2f, 0.5f}));
    // The output stays inside the picture, the matte and the region.
    r = setAlpha(test::flat(Box(0, 0, 5, 4), Pixel{1, 1, 1, 1}), matteOf(0.5f, Box(2, 0, 6, 3)), false, 0, Box(0, 1, 6, 4));
    EXPECT_EQ(r.image->dod, Box(2, 1, 5, 3));
}

TEST(SetAlpha, AOneChannelInputReadsAsFourEqualChannels) {
    test::Result const r = setAlpha(matteOf(0.6f), matteOf(0.5f), true);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 3), Pixel{0.6f, 0.6f, 0.6f, 0.3f}));
}

TEST(SetAlpha, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("setAlpha");
    h.input("input", test::flat(kBox, Pixel{1, 1, 1, 1})).input("matte", matteOf(0.5f));
    EXPECT_THROW(h.eval(Request::whole(kSize), engine), ocl::Exception);
}

int const conformance = test::addConformance({"setAlpha",
                                              {{"replace", {}}, {"multiply", {{"multiply", Value(true)}}}},
                                              {{"input"}, {"matte", Image::kChannelMask_A}},
                                              1e-6});

}  // namespace
}  // namespace fxx::setAlpha_test
