// "convert": its case table, its conversions against their definitions, what it writes and where.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Exception.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "image/tests/ColorReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"

namespace fxx::convert_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::D4;

// A float RGBA image of the values, one pixel each along a row starting at (x0, y0).
ImagePtr row(std::vector<D4> const& values, int x0 = 3, int y0 = -2) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA,
                                              Box(x0, y0, x0 + int(values.size()), y0 + 1), Image::ALPHA_STRAIGHT)));
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 4; ++c) test::setComponent(*image, x0 + int(i), y0, c, float(values[i][std::size_t(c)]));
    return image;
}

// Runs the operator as a child would be run, on the CPU engine.
ImagePtr evaluate(ImagePtr const& input, Value const& mode, Box const& roi, Engine* engine = nullptr) {
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = engine ? engine : cpu.get();
    ctx.output.format = Image::kFormat_Float;
    ctx.output.roi = roi;
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), input).setParam(ID("mode"), mode);
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.image;
}

ImagePtr evaluate(ImagePtr const& input, ColorConversion mode, Box const& roi) {
    return evaluate(input, Value(std::int32_t(mode)), roi);
}

TEST(Convert, EveryModeFollowsItsFormulas) {
    for (ColorConversion mode : test::kConversions) {
        SCOPED_TRACE(test::nameOf(mode));
        std::vector<D4> const inputs = test::colorInputsFor(mode);
        ImagePtr const out = evaluate(row(inputs), mode, Box::infiniteBox());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->dod, Box(3, -2, 3 + int(inputs.size()), -1));
        EXPECT_EQ(out->format, Image::kFormat_Float);
        EXPECT_EQ(out->alphaType, Image::ALPHA_STRAIGHT);  // as given: never premultiplied
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            D4 const want = test::colorReference(mode, inputs[i]);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(test::component<float>(*out, 3 + int(i), -2, c), want[std::size_t(c)],
                            test::colorTolerance(mode) * (1 + std::fabs(want[std::size_t(c)])))
                    << "input " << i << " component " << c;
        }
    }
    // The menu's texts name the same conversions.
    ImagePtr const lab = evaluate(row({{1, 1, 1, 1}}), Value("RGB2LAB"), Box::infiniteBox());
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 0), 100.0f, 1e-3);
}

TEST(Convert, ARequestOutsideTheInputConvertsNothing) {
    ImagePtr const out = evaluate(row({{1, 1, 1, 1}}), ColorConversion::RGB2YUV, Box(100, 100, 110, 110));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->dod.isEmpty());
    // A partial request gives just that part.
    ImagePtr const part =
        evaluate(row(test::colorInputsFor(ColorConversion::RGB2YUV)), ColorConversion::RGB2YUV, Box(4, -10, 6, 10));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->dod, Box(4, -2, 6, -1));
}

// What the host loops do not convert (a one-channel input) comes out transparent even when the
// output is a recycled image that held a picture.
TEST(Convert, WhatIsNotConvertedIsTransparentInARecycledImage) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    ImageCache cache(std::uint64_t(1) << 20);
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine(&allocator));
    engine->setCache(&cache);
    ImagePtr const matte(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 6, 4))));
    test::fillPattern(*matte, 3);
    Image* held;
    {
        ImagePtr const old = engine->create(matte->descriptor(), Image::kType_Engine);
        test::fillPattern(*old, 4);
        held = old.get();
    }
    ImagePtr const out = evaluate(matte, Value(std::int32_t(ColorConversion::RGB2YUV)), Box::infiniteBox(), engine.get());
    ASSERT_EQ(out.get(), held);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(test::component<float>(*out, x, y, 0), 0.0f) << x << "," << y;
}

// A mode past the menu is an error naming the operator and the parameter, never a silent pass.
TEST(Convert, AModeOutsideTheMenuIsRefused) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    for (Value const& mode : {Value(std::int32_t(6)), Value(std::int32_t(-1)), Value("RGB2HSV")}) {
        Operator::EvalContext ctx;
        ctx.output.engine = engine.get();
        ctx.output.roi = Box::infiniteBox();
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), row({{1, 1, 1, 1}})).setParam(ID("mode"), mode);
        try {
            ec.evalOp(ID("output"), ctx);
            ADD_FAILURE() << "converted with mode " << mode.toString().str();
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("convert: \"mode\"", 0), 0u) << e.what();
        }
    }
}

// Every conversion over the suite's pictures; L*a*b* values reach 100, so the OpenCL tolerance is
// of that scale.
int const conformance = test::addConformance(
    {"convert",
     {{"rgbToYuv", {{"mode", Value(0)}}},
      {"yuvToRgb", {{"mode", Value(1)}}},
      {"rgbToYCbCr", {{"mode", Value(2)}}},
      {"yCbCrToRgb", {{"mode", Value(3)}}},
      {"rgbToLab", {{"mode", Value(4)}}},
      {"labToRgb", {{"mode", Value(5)}}}},
     {{"input"}},
     1e-3});

}  // namespace
}  // namespace fxx::convert_test
