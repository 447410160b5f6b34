// "copyChannel" on the CPU engine: the channel pairs against a per-pixel copy of the destination
// with one component from the source, the regions and the missing inputs.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "ops/colour/tests/ColourDrive.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"

namespace fxx::copyChannel_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::component;

ImagePtr floatImage(Box const& dod, Image::ChannelMask mask, std::uint32_t seed, Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, mask, dod, alpha)));
    test::fillPattern(*image, seed);
    return image;
}

TEST(CopyChannel, ReplacesOneComponentOfTheDestination) {
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Box const sBox(0, 0, 20, 12), dBox(3, 2, 25, 15), roi(-5, 1, 18, 30);
    ImagePtr source = floatImage(sBox, Image::kChannelMask_RGBA, 1), dest = floatImage(dBox, Image::kChannelMask_RGBA, 2);
    struct Case {
        Value src, dst;  // empty: the default (Alpha)
        int from, to;
    } const cases[] = {
        {Value(), Value(), 3, 3},
        {Value(std::int32_t(0)), Value(std::int32_t(3)), 0, 3},
        {Value(std::int32_t(1)), Value(std::int32_t(2)), 1, 2},
        {Value("Blue"), Value("Red"), 2, 0},
    };
    for (Case const& c : cases) {
        test::ColourDrive drive("copyChannel");
        if (!c.src.empty()) drive.values["srcChannel"] = c.src;
        if (!c.dst.empty()) drive.values["dstChannel"] = c.dst;
        Operator::EvalContext ctx = drive.eval(*engine, roi, {{"source", source}, {"dest", dest}});
        ASSERT_TRUE(ctx.image);
        Box const box = roi.intersect(sBox).intersect(dBox);
        ASSERT_EQ(ctx.image->dod, box);
        EXPECT_EQ(ctx.image->channelMask, Image::kChannelMask_RGBA);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(component<float>(*ctx.image, x, y, k), k == c.to ? component<float>(*source, x, y, c.from) : component<float>(*dest, x, y, k))
                        << c.from << "->" << c.to << " at " << x << "," << y << " k " << k;
    }
}

TEST(CopyChannel, FormRegionsAndMissingInputs) {
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    ImagePtr rgb = floatImage(Box(0, 0, 8, 8), Image::kChannelMask_RGB, 3, Image::ALPHA_OPAQUE);
    ImagePtr dest = floatImage(Box(0, 0, 8, 8), Image::kChannelMask_RGBA, 4);
    test::ColourDrive drive("copyChannel");
    // The source's form: an RGB source makes an RGB, opaque output.
    Operator::EvalContext ctx = drive.eval(*engine, Box(0, 0, 8, 8), {{"source", rgb}, {"dest", dest}});
    EXPECT_EQ(ctx.image->channelMask, Image::kChannelMask_RGB);
    EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_OPAQUE);
    // A region outside the inputs: an output without pixels.
    ctx = drive.eval(*engine, Box(20, 20, 30, 30), {{"source", rgb}, {"dest", dest}});
    ASSERT_TRUE(ctx.image);
    EXPECT_TRUE(ctx.image->dod.isEmpty());
    // No destination: the source as evaluated; no source: the destination.
    ctx = drive.eval(*engine, Box(0, 0, 8, 8), {{"source", rgb}});
    EXPECT_EQ(ctx.image.get(), rgb.get());
    ctx = drive.eval(*engine, Box(0, 0, 8, 8), {{"dest", dest}});
    EXPECT_EQ(ctx.image.get(), dest.get());
    // A channel name outside the menu is an error naming the operator.
    drive.values["srcChannel"] = Value("Purple");
    try {
        drive.eval(*engine, Box(0, 0, 8, 8), {{"source", rgb}, {"dest", dest}});
        ADD_FAILURE() << "accepted an unknown channel";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("copyChannel: ", 0), 0u) << e.what();
    }
}

// A matte on either side reads as its value in every component; the output keeps the source's
// layout, so a matte source gives a matte.
TEST(CopyChannel, OneChannelInputs) {
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Box const box(0, 0, 9, 7);
    ImagePtr picture = floatImage(box, Image::kChannelMask_RGBA, 5), matte = floatImage(box, Image::kChannelMask_A, 6);
    test::ColourDrive drive("copyChannel");
    drive.values["srcChannel"] = Value(std::int32_t(1));
    drive.values["dstChannel"] = Value(std::int32_t(0));
    Operator::EvalContext ctx = drive.eval(*engine, box, {{"source", picture}, {"dest", matte}});
    ASSERT_EQ(ctx.image->channelMask, Image::kChannelMask_RGBA);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(component<float>(*ctx.image, x, y, k), k == 0 ? component<float>(*picture, x, y, 1) : component<float>(*matte, x, y, 0));
    // A matte source: the destination's red (its first component) from the matte's value.
    ctx = drive.eval(*engine, box, {{"source", matte}, {"dest", picture}});
    ASSERT_EQ(ctx.image->channelMask, Image::kChannelMask_A);
    drive.values["dstChannel"] = Value(std::int32_t(1));
    ctx = drive.eval(*engine, box, {{"source", matte}, {"dest", picture}});
    EXPECT_EQ(component<float>(*ctx.image, 3, 3, 0), component<float>(*picture, 3, 3, 0));
}

int const conformance = test::addConformance(
    {"copyChannel",
     {{"alpha", {}},
      {"greenToBlue", {{"srcChannel", Value(std::int32_t(1))}, {"dstChannel", Value(std::int32_t(2))}}},
      {"redToAlpha", {{"srcChannel", Value(std::int32_t(0))}, {"dstChannel", Value(std::int32_t(3))}}}},
     {{"source"}, {"dest"}},
     1e-6});

}  // namespace
}  // namespace fxx::copyChannel_test
