// The program "flare" on the OpenCL engine against the CPU rows: blend and colorize with their
// documented pixels, the disc and the noise over backgrounds in both modes, where the engines agree
// within 1e-5 (the kernels clamp alpha; a drawing over a background screens the alphas on both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "image/CpuEngine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_ocl_test {
namespace {

using BlendMode = FlareElement::BlendMode;
using test::flat;
using test::ImagePtr;
using test::pixelAt;

constexpr double kEngines = 1e-5;

FlareElement& element(test::Harness const& h) { return dynamic_cast<FlareElement&>(h.op()); }

Operator::EvalContext contextOn(Engine& engine, Box const& roi) {
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::tile({200, 200}, roi), &engine);
    return ctx;
}

// blend on the device: F over B, read back.
Pixel blendOnDevice(Pixel const& f, Pixel const& b, BlendMode mode) {
    test::Harness disc("flare_disc");
    Engine& ocl = test::oclEngine();
    Operator::EvalContext ctx = contextOn(ocl, Box(0, 0, 4, 4));
    ctx.image = test::toDevice(flat(Box(0, 0, 4, 4), f));
    element(disc).blend(test::toDevice(flat(Box(0, 0, 4, 4), b)), ctx, mode);
    EXPECT_EQ(ctx.image->type, Image::kType_Device);
    return pixelAt(*test::toHost(ctx.image), 1, 2);
}

TEST(FlareKernels, BlendPixels) {
    EXPECT_TRUE(test::near(blendOnDevice({0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, BlendMode::Screen),
                           {0.75f, 0.75f, 0.75f, 1}));
    // Add sums the colours and screens the alphas, as the CPU does.
    EXPECT_TRUE(test::near(blendOnDevice({0.2f, 0.2f, 0.2f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.5f}, BlendMode::Add),
                           {0.5f, 0.5f, 0.5f, 0.75f}));
    EXPECT_TRUE(test::near(blendOnDevice({2, 0, 0, 2}, {0.5f, 0, 0, 0.5f}, BlendMode::Screen), {2, 0, 0, 1}));
}

TEST(FlareKernels, ColorizeAgreesWithTheCpu) {
    test::Harness disc("flare_disc");
    auto const cpu = test::cpuEngine();
    Engine& ocl = test::oclEngine();
    Box const box(0, 0, 40, 30);
    ImagePtr const intensity = test::picture({40, 30}, 6, box, Image::kChannelMask_A);
    ImagePtr const under = test::picture({40, 30}, 8, Box(5, 3, 50, 40));
    Pixel const colour{0.9f, 0.6f, 0.3f, 0.8f};
    for (int withBackground = 0; withBackground < 2; ++withBackground)
        for (BlendMode mode : {BlendMode::Add, BlendMode::Screen}) {
            SCOPED_TRACE(::testing::Message() << "background " << withBackground << " mode " << int(mode));
            Operator::EvalContext onCpu = contextOn(*cpu, Box::infiniteBox());
            onCpu.image = intensity;
            element(disc).colorize(withBackground ? under : nullptr, onCpu, colour, mode);
            Operator::EvalContext onOcl = contextOn(ocl, Box::infiniteBox());
            onOcl.image = test::toDevice(intensity);
            element(disc).colorize(withBackground ? test::toDevice(under) : nullptr, onOcl, colour, mode);
            ImagePtr const got = test::toHost(onOcl.image);
            ASSERT_EQ(got->dod, onCpu.image->dod);
            Box const b = got->dod;
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x) {
                    Pixel want = pixelAt(*onCpu.image, x, y);
                    want.a = std::min(1.0f, std::max(0.0f, want.a));  // the kernel clamps alpha
                    ASSERT_TRUE(test::near(pixelAt(*got, x, y), want, kEngines)) << x << "," << y;
                }
        }
}

// The disc over a background: the alpha is D.a + B.a (1 - D.a) in both modes, on both engines.
TEST(FlareKernels, DiscAgreesWithTheCpu) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(frame, 14, Box(-5, 8, 100, 90));
    for (int over = 0; over < 2; ++over)
        for (std::int32_t mode : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "over " << over << " mode " << mode);
            test::Harness disc("flare_disc");
            disc.param("pos", Value(Point2D{0.1f, -0.1f}))
                .param("offset", Value(15.0))
                .param("inside", Value(25.0))
                .param("middle", Value(10.0))
                .param("outside", Value(35.0))
                .param("gamma", Value(180.0))
                .param("scale", Value(70.0))
                .param("blend", Value(mode));
            if (over) disc.input("input", under);
            for (Box const& roi : {Box(0, 0, 120, 80), Box(17, 9, 83, 61)}) {
                test::Result const a = disc.eval(test::Request::tile(frame, roi), *cpu);
                test::Result const b = disc.eval(test::Request::tile(frame, roi), test::oclEngine());
                ASSERT_EQ(a.image->dod, b.image->dod);
                for (int y = roi.y0; y < roi.y1; ++y)
                    for (int x = roi.x0; x < roi.x1; ++x) {
                        Pixel const want = pixelAt(*a.image, x, y);
                        ASSERT_TRUE(test::near(pixelAt(*b.image, x, y), want, kEngines)) << x << "," << y;
                    }
            }
        }
}

TEST(FlareKernels, NoiseAgreesWithTheCpuAlphaClampedOnBoth) {
    Size const frame{96, 64};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 2, Box(3, 1, 90, 70));
    test::Harness noise("flare_noise");
    noise.param("amount", Value(90.0f)).param("scale", Value(6.0)).param("bias.y", Value(-0.7)).input("input", input);
    for (Box const& roi : {Box(0, 0, 96, 64), Box(11, 7, 60, 50)}) {
        test::Result const a = noise.eval(test::Request::tile(frame, roi), *cpu);
        test::Result const b = noise.eval(test::Request::tile(frame, roi), test::oclEngine());
        ASSERT_EQ(a.image->dod, b.image->dod);
        bool clamped = false;
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                Pixel const want = pixelAt(*a.image, x, y), in = pixelAt(*input, x, y);
                ASSERT_LE(want.a, 1.0f) << x << "," << y;
                // An opaque pixel the noise brightens had an alpha above 1 before the clamp.
                clamped = clamped || (in.a == 1.0f && in.r > 0.05f && want.r > in.r * 1.01f && want.a == 1.0f);
                ASSERT_TRUE(test::near(pixelAt(*b.image, x, y), want, kEngines)) << x << "," << y;
            }
        EXPECT_TRUE(clamped);  // the case reaches the clamp
    }
}

// The edge streak: the engines agree on colour, alone and over a background in both modes, within
// 1e-4 (the noise's argument grows with the angle); alone their alphas agree where the kernel's
// unclamped alpha lies within [0, 1] (the CPU clamps it).
TEST(FlareKernels, EdgeStreakAgreesWithTheCpu) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(frame, 4, Box(6, 4, 110, 76));
    for (Point2D pos : {Point2D{0.52f, 0.1f}, Point2D{-0.2f, -0.49f}, Point2D{0.5f, 0.5f}})
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(::testing::Message() << pos.x << "," << pos.y << " pass " << pass);
            test::Harness h("flare_edgeStreak");
            h.param("pos", Value(pos)).param("scale", Value(110.0)).param("spread", Value(120.0)).param("noise", Value(90.0));
            h.param("density", Value(70.0f)).param("blend", Value(std::int32_t(pass == 1)));
            if (pass > 0) h.input("input", under);
            ImagePtr const a = h.eval(test::Request::whole(frame), *cpu).image;
            ImagePtr const b = test::toHost(h.eval(test::Request::whole(frame), test::oclEngine()).image);
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    Pixel p = pixelAt(*a, x, y), q = pixelAt(*b, x, y);
                    bool const sameAlpha = pass == 0 ? q.a >= 0.0f && q.a <= 1.0f : pass == 1 && q.a <= 1.0f && q.a >= 0.0f && p.a >= 0.0f;
                    if (!sameAlpha) p.a = q.a = 0;
                    ASSERT_TRUE(test::near(p, q, 1e-4)) << x << "," << y;
                }
        }
}

}  // namespace
}  // namespace fxx::flare_ocl_test
