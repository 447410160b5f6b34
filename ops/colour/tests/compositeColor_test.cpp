// "compositeColor" on the CPU engine: the documented cases, written out per pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "image/Image.h"
#include "ops/colour/tests/ColourDrive.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"

namespace fxx::compositeColor_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::component;

ImagePtr filled(Box const& dod, Image::ChannelMask mask, Pixel const& v, Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, mask, dod, alpha)));
    float const values[4] = {v.r, v.g, v.b, v.a};
    int const n = Image::channelCount(mask);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            for (int k = 0; k < n; ++k) reinterpret_cast<float*>(image->pixel(x, y))[k] = n == 1 ? v.r : values[k];
    return image;
}

void expectPixel(Image const& image, int x, int y, Pixel const& want) {
    float const w[4] = {want.r, want.g, want.b, want.a};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(component<float>(image, x, y, k), w[k], 1e-6) << x << "," << y << " k " << k;
}

struct Rig {
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    test::ColourDrive drive{"compositeColor"};
};

TEST(CompositeColor, DocumentedCases) {
    Rig s;
    Box const box(0, 0, 6, 4);
    ImagePtr black = filled(box, Image::kChannelMask_RGBA, Pixel{0, 0, 0, 1});
    ImagePtr one = filled(box, Image::kChannelMask_A, Pixel{1, 0, 0, 0});
    ImagePtr zero = filled(box, Image::kChannelMask_A, Pixel{0, 0, 0, 0});

    // Defaults over a matte of 1: opaque white.
    Operator::EvalContext ctx = s.drive.eval(*s.engine, box, {{"input", black}, {"matte", one}});
    expectPixel(*ctx.image, 3, 2, Pixel{1, 1, 1, 1});
    EXPECT_EQ(ctx.image->dod, box);

    // Opacity 50, red, matte 1, over opaque black: (0.5, 0, 0, 1).
    s.drive.values["opacity"] = Value(50.0);
    s.drive.values["color"] = Value(Pixel{1, 0, 0, 1});
    expectPixel(*s.drive.eval(*s.engine, box, {{"input", black}, {"matte", one}}).image, 1, 1, Pixel{0.5f, 0, 0, 1});
    // Inverted: a matte of 1 leaves the colour out, a matte of 0 lays it at 50 %.
    s.drive.values["invert"] = Value(true);
    expectPixel(*s.drive.eval(*s.engine, box, {{"input", black}, {"matte", one}}).image, 0, 0, Pixel{0, 0, 0, 1});
    expectPixel(*s.drive.eval(*s.engine, box, {{"input", black}, {"matte", zero}}).image, 5, 3, Pixel{0.5f, 0, 0, 1});

    // Opacity 0: the very input, not premultiplied.
    s.drive.values["opacity"] = Value(0.0);
    ImagePtr straight = filled(box, Image::kChannelMask_RGBA, Pixel{0.8f, 0.4f, 0.2f, 0.5f}, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(s.drive.eval(*s.engine, box, {{"input", straight}, {"matte", one}}).image.get(), straight.get());
    // No matte: the input untouched.
    s.drive.values["opacity"] = Value(100.0);
    EXPECT_EQ(s.drive.eval(*s.engine, box, {{"input", straight}}).image.get(), straight.get());
}

TEST(CompositeColor, StraightInputIsPremultipliedFirst) {
    Rig s;
    Box const box(0, 0, 4, 4);
    ImagePtr straight = filled(box, Image::kChannelMask_RGBA, Pixel{0.8f, 0.4f, 0.2f, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr half = filled(box, Image::kChannelMask_A, Pixel{0.5f, 0, 0, 0});
    s.drive.values["color"] = Value(Pixel{0, 1, 0, 1});
    Operator::EvalContext ctx = s.drive.eval(*s.engine, box, {{"input", straight}, {"matte", half}});
    EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
    // premultiplied (0.4, 0.2, 0.1, 0.5) under coverage 0.5 of green
    expectPixel(*ctx.image, 2, 2, Pixel{0.2f, 0.6f, 0.05f, 0.75f});
    // The host in straight alpha: no premultiplication.
    ctx = s.drive.eval(*s.engine, box, {{"input", straight}, {"matte", half}}, 0x1);
    expectPixel(*ctx.image, 2, 2, Pixel{0.4f, 0.7f, 0.1f, 0.75f});
}

// Outside the matte the matte reads 0 (with invert: the colour at coverage P), and a channel mask
// other than 15 keeps the input's alpha, as on the OpenCL engine.
TEST(CompositeColor, MatteEdgesAndChannelMask) {
    Rig s;
    Box const box(0, 0, 10, 6);
    ImagePtr input = filled(box, Image::kChannelMask_RGBA, Pixel{0.2f, 0.2f, 0.2f, 0.4f});
    ImagePtr small = filled(Box(0, 0, 5, 6), Image::kChannelMask_A, Pixel{1, 0, 0, 0});
    s.drive.values["invert"] = Value(true);
    s.drive.values["opacity"] = Value(50.0);
    Operator::EvalContext ctx = s.drive.eval(*s.engine, box, {{"input", input}, {"matte", small}});
    expectPixel(*ctx.image, 2, 3, Pixel{0.2f, 0.2f, 0.2f, 0.4f});
    expectPixel(*ctx.image, 7, 3, Pixel{0.6f, 0.6f, 0.6f, 0.7f});
    s.drive.values["channelMask"] = Value(std::int32_t(14));
    ctx = s.drive.eval(*s.engine, box, {{"input", input}, {"matte", small}});
    expectPixel(*ctx.image, 7, 3, Pixel{0.6f, 0.6f, 0.6f, 0.4f});
}

// A matte of any layout gives its first component (a four-channel matte its red), the same value
// the kernel reads; a missing input gives no output.
TEST(CompositeColor, FourChannelMatteAndMissingInput) {
    Rig s;
    Box const box(0, 0, 6, 4);
    ImagePtr black = filled(box, Image::kChannelMask_RGBA, Pixel{0, 0, 0, 1});
    ImagePtr rgba = filled(box, Image::kChannelMask_RGBA, Pixel{0.25f, 0.9f, 0.9f, 1});
    s.drive.values["color"] = Value(Pixel{1, 1, 1, 1});
    expectPixel(*s.drive.eval(*s.engine, box, {{"input", black}, {"matte", rgba}}).image, 2, 2, Pixel{0.25f, 0.25f, 0.25f, 1});
    EXPECT_FALSE(s.drive.eval(*s.engine, box, {{"matte", rgba}}).image);
}

int const conformance = test::addConformance(
    {"compositeColor",
     {{"defaults", {}},
      {"halfInverted", {{"opacity", Value(50.0)}, {"color", Value(Pixel{0.9f, 0.3f, 0.1f, 1})}, {"invert", Value(true)}}},
      {"colourOnly", {{"opacity", Value(70.0)}, {"channelMask", Value(std::int32_t(14))}}}},
     {{"input"}, {"matte", Image::kChannelMask_A}},
     1e-6});

}  // namespace
}  // namespace fxx::compositeColor_test
