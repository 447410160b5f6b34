#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "framework/OpAdapter.h"
#include "ops/colour/ConvertOperator.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "framework/Graph.h"
#include "tests/support/ImageFixture.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Mode = ConvertOperator::Mode;
using D4 = std::array<double, 4>;

// The conversions written out from their definitions, in double precision.
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

D4 reference(Mode mode, D4 p) {
    double const x = p[0], y = p[1], z = p[2];
    switch (mode) {
    case ConvertOperator::kRGB2YUV:
        return {0.257 * x + 0.504 * y + 0.098 * z + 16.0 / 255, -0.148 * x - 0.291 * y + 0.439 * z + 0.5,
                0.439 * x - 0.368 * y - 0.071 * z + 0.5, p[3]};
    case ConvertOperator::kYUV2RGB: {
        double const Y = x - 16.0 / 255, U = y - 0.5, V = z - 0.5;
        return {1.164 * Y + 1.596 * V, 1.164 * Y - 0.813 * V - 0.391 * U, 1.164 * Y + 2.018 * U, p[3]};
    }
    case ConvertOperator::kRGB2YCbCr:
        return {0.299 * x + 0.587 * y + 0.114 * z, -0.169 * x - 0.331 * y + 0.5 * z, 0.5 * x - 0.419 * y - 0.081 * z, p[3]};
    case ConvertOperator::kYCbCr2RGB:
        return {x + 1.4 * z, x - 0.343 * y - 0.711 * z, x + 1.765 * y, p[3]};
    case ConvertOperator::kRGB2LAB: {
        double const X = (0.412453 * x + 0.357580 * y + 0.180423 * z) / 0.950456;
        double const Y = 0.212671 * x + 0.715160 * y + 0.072169 * z;
        double const Z = (0.019334 * x + 0.119193 * y + 0.950227 * z) / 1.088754;
        double const L = Y > 0.008856 ? 116 * std::cbrt(Y) - 16 : 903.3 * Y;
        return {L, 500 * (labF(X) - labF(Y)), 200 * (labF(Y) - labF(Z)), p[3]};
    }
    default: {
        double const y0 = std::pow((x + 16) / 116, 3);
        double const Y = y0 > 0.008856 ? y0 : x / 903;
        double const fy = Y > 0.008856 ? std::cbrt(Y) : 7.787 * Y + 16.0 / 116;
        double const fx = y / 500 + fy, fz = fy - z / 200;
        double const X = (fx > 0.206893 ? fx * fx * fx : (fx - 16.0 / 116) / 7.787) * 0.950456;
        double const Z = (fz > 0.206893 ? fz * fz * fz : (fz - 16.0 / 116) / 7.787) * 1.088754;
        return {3.240479 * X - 1.537150 * Y - 0.498535 * Z, -0.969256 * X + 1.875992 * Y + 0.041556 * Z,
                0.055648 * X - 0.204043 * Y + 1.057311 * Z, p[3]};
    }
    }
}

// Inputs for each mode: colours for the RGB sources, values of the other space for the inverses.
std::vector<D4> inputsFor(Mode mode) {
    if (mode == ConvertOperator::kLAB2RGB)
        return {{100, 0, 0, 1}, {0, 0, 0, 0.5}, {53.2, 80.1, 67.2, 1}, {5, -3, 2, 0.25}, {75, -40, -20, 0}, {30, 20, -60, 1}};
    return {{1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 0.5}, {0.2, 0.7, 0.1, 0.25}, {0.004, 0.002, 0.009, 1},
            {0.9, 0.35, 0.6, 0}, {1.4, -0.2, 0.5, 2}};
}

constexpr Mode kModes[] = {ConvertOperator::kRGB2YUV,   ConvertOperator::kYUV2RGB, ConvertOperator::kRGB2YCbCr,
                           ConvertOperator::kYCbCr2RGB, ConvertOperator::kRGB2LAB, ConvertOperator::kLAB2RGB};

// A float RGBA image of the values, one pixel each along a row starting at (x0, y0).
ImagePtr row(std::vector<D4> const& values, int x0 = 3, int y0 = -2) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA,
                                              Box(x0, y0, x0 + int(values.size()), y0 + 1), Image::ALPHA_STRAIGHT)));
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 4; ++c) test::setComponent(*image, x0 + int(i), y0, c, float(values[i][std::size_t(c)]));
    return image;
}

// Runs the operator as a child would be run, on the CPU engine.
ImagePtr evaluate(ImagePtr const& input, Mode mode, Box const& roi) {
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = engine.get();
    ctx.output.format = Image::kFormat_Float;
    ctx.output.roi = roi;
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), input).setParam(ID("mode"), Value(std::int32_t(mode)));
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.image;
}

TEST(ConvertOperator, EveryModeFollowsItsFormulas) {
    for (Mode mode : kModes) {
        SCOPED_TRACE(ConvertOperator::mode_items[mode]);
        std::vector<D4> const inputs = inputsFor(mode);
        ImagePtr out = evaluate(row(inputs), mode, Box::infiniteBox());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->dod, Box(3, -2, 3 + int(inputs.size()), -1));
        EXPECT_EQ(out->format, Image::kFormat_Float);
        EXPECT_EQ(out->alphaType, Image::ALPHA_STRAIGHT);
        double const tolerance = mode == ConvertOperator::kRGB2LAB ? 2e-4 : mode == ConvertOperator::kLAB2RGB ? 1e-5 : 2e-6;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            D4 const want = reference(mode, inputs[i]);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(test::component<float>(*out, 3 + int(i), -2, c), want[std::size_t(c)],
                            tolerance * (1 + std::fabs(want[std::size_t(c)])))
                    << "input " << i << " component " << c;
            // Alpha passes through untouched.
            EXPECT_EQ(test::component<float>(*out, 3 + int(i), -2, 3), float(inputs[i][3]));
        }
    }
}

TEST(ConvertOperator, KnownAnswers) {
    ImagePtr const whiteBlack = row({{1, 1, 1, 1}, {0, 0, 0, 1}});
    ImagePtr yuv = evaluate(whiteBlack, ConvertOperator::kRGB2YUV, Box::infiniteBox());
    // The three Y weights add up to 0.859, not 219/255.
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 0), 0.921745f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 1), 0.5f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 2), 0.5f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 4, -2, 0), 0.0627451f, 1e-7);
    EXPECT_NEAR(test::component<float>(*yuv, 4, -2, 1), 0.5f, 1e-7);

    ImagePtr lab = evaluate(whiteBlack, ConvertOperator::kRGB2LAB, Box::infiniteBox());
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 0), 100.0f, 1e-3);
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 1), 0.0f, 1e-3);
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 2), 0.0f, 1e-3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(test::component<float>(*lab, 4, -2, c), 0.0f);

    // YCbCr and back comes close to the start, not exactly: the matrices are not inverses.
    std::vector<D4> const colours = {{0.2, 0.7, 0.1, 1}, {0.9, 0.35, 0.6, 1}};
    ImagePtr back = evaluate(evaluate(row(colours), ConvertOperator::kRGB2YCbCr, Box::infiniteBox()),
                             ConvertOperator::kYCbCr2RGB, Box::infiniteBox());
    double largest = 0;
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) {
            double const d = std::fabs(test::component<float>(*back, 3 + i, -2, c) - colours[std::size_t(i)][std::size_t(c)]);
            EXPECT_LT(d, 0.01);
            largest = std::max(largest, d);
        }
    EXPECT_GT(largest, 1e-4);
}

TEST(ConvertOperator, EightBitSourcesAreReadAsBgra) {
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
    std::uint8_t const bgra[4] = {0, 0, 255, 128};
    std::memcpy(bytes->data, bgra, 4);
    ImagePtr floats = row({{1, 0, 0, 128.0 / 255}}, 0, 0);
    for (Mode mode : kModes) {
        ImagePtr a(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
        ImagePtr b(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
        ConvertOperator::convert(nullptr, bytes, a, Box(0, 0, 1, 1), mode);
        ConvertOperator::convert(nullptr, floats, b, Box(0, 0, 1, 1), mode);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(test::component<float>(*a, 0, 0, c), test::component<float>(*b, 0, 0, c)) << mode << " " << c;
    }
}

TEST(ConvertOperator, OnlyTheBoxInsideBothImagesIsWritten) {
    std::vector<D4> values(12, D4{0.3, 0.6, 0.9, 0.5});
    ImagePtr source = row(values, 0, 0);
    test::GuardedImage destination(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(-4, 0, 8, 1)));
    test::fillPattern(*destination, 9);
    std::vector<std::uint8_t> const before = test::snapshot(*destination);
    ConvertOperator::convert(nullptr, source, destination.image, Box(2, -5, 100, 5), ConvertOperator::kRGB2YCbCr);
    EXPECT_TRUE(destination.guardsIntact());
    D4 const want = reference(ConvertOperator::kRGB2YCbCr, values[0]);
    for (int x = -4; x < 8; ++x)
        for (int c = 0; c < 4; ++c) {
            float const v = test::component<float>(*destination, x, 0, c);
            if (x >= 2)
                EXPECT_NEAR(v, want[std::size_t(c)], 1e-6);
            else
                EXPECT_EQ(std::memcmp(&v, before.data() + ((x + 4) * 4 + c) * 4, 4), 0) << x;
        }
}

TEST(ConvertOperator, ARequestOutsideTheInputConvertsNothing) {
    ImagePtr out = evaluate(row({{1, 1, 1, 1}}), ConvertOperator::kRGB2YUV, Box(100, 100, 110, 110));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->dod.isEmpty());
    // A partial request gives just that part.
    ImagePtr part = evaluate(row(inputsFor(ConvertOperator::kRGB2YUV)), ConvertOperator::kRGB2YUV, Box(4, -10, 6, 10));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->dod, Box(4, -2, 6, -1));
}

// What the host loops do not convert (a one-channel input, a mode past the last) comes out
// transparent even when the output is a recycled image that held a picture.
TEST(ConvertOperator, WhatIsNotConvertedIsTransparentInARecycledImage) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    ImageCache cache(std::uint64_t(1) << 20);
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine(&allocator));
    engine->setCache(&cache);
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    ImagePtr const matte(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 6, 4))));
    test::fillPattern(*matte, 3);
    struct Case {
        ImagePtr input;
        std::int32_t mode;
    } const cases[] = {{matte, ConvertOperator::kRGB2YUV}, {row(inputsFor(ConvertOperator::kRGB2YUV), 0, 0), 6}};
    for (Case const& c : cases) {
        Image* held;
        {
            ImagePtr const old = engine->create(c.input->descriptor(), Image::kType_Engine);
            test::fillPattern(*old, 4);
            held = old.get();
        }
        Operator::EvalContext ctx;
        ctx.output.engine = engine.get();
        ctx.output.format = Image::kFormat_Float;
        ctx.output.roi = Box::infiniteBox();
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), c.input).setParam(ID("mode"), Value(c.mode));
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        ASSERT_EQ(ctx.image.get(), held);
        for (int y = ctx.image->dod.y0; y < ctx.image->dod.y1; ++y)
            for (int x = ctx.image->dod.x0; x < ctx.image->dod.x1; ++x)
                for (int i = 0; i < Image::channelCount(ctx.image->channelMask); ++i)
                    ASSERT_EQ(test::component<float>(*ctx.image, x, y, i), 0.0f) << c.mode << " at " << x << "," << y;
    }
}

TEST(ConvertOperator, DeclaresItsPortsAndModeParameter) {
    boost::intrusive_ptr<Operator> op(Operator::create("convert"));
    ASSERT_TRUE(op);
    Node node(op, nullptr);
    ASSERT_EQ(node.inputCount(), 1);
    ASSERT_EQ(node.outputCount(), 1);
    EXPECT_EQ(node.input(0)->id, "input");
    EXPECT_EQ(node.output(0)->id, "output");
    boost::intrusive_ptr<Parameter> mode = node.parameter(ID("mode"));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->definition.label, "Mode");
    EXPECT_EQ(mode->definition.items.join(','), "RGB2YUV,YUV2RGB,RGB2YCbCr,YCbCr2RGB,RGB2LAB,LAB2RGB");
    EXPECT_EQ(mode->value.toInt(), 0);
}

}  // namespace
}  // namespace fxx
