// The "flow" program against the host rows: every flow picture and the warp under each edge mode,
// on the OpenCL engine and on the CPU engine from the same pictures, within 1e-5 of the values
// (2e-5 of the pixel values for the warp, whose samples add in another order).
#include <gtest/gtest.h>

#include <random>

#include "effects/blur/motion/FlowRender.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::motionblur::FlowRender_ocl_test {
namespace {

using test::ImagePtr;

Size const kFrame{80, 56};

ImagePtr host(Engine& engine, ImagePtr const& image) {
    ImagePtr h = engine.download(image);
    engine.finish();
    return engine.convert(h, Image::kFormat_Float, Image::kChannelMask_RGBA);
}

// A float RGBA motion field of up to `reach` pixels per component.
ImagePtr motion(std::uint32_t seed, float reach) {
    ImagePtr f = test::picture(kFrame, seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-reach, reach);
    for (int y = f->dod.y0; y < f->dod.y1; ++y)
        for (int x = f->dod.x0; x < f->dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(f->pixel(x, y));
            p[0] = d(rng), p[1] = d(rng), p[2] = 0, p[3] = 1;
        }
    return f;
}

// A copy the CPU path may rewrite.
ImagePtr copy(ImagePtr const& image) {
    ImagePtr c(new Image(image->descriptor()));
    for (int y = image->dod.y0; y < image->dod.y1; ++y)
        std::copy_n(image->pixel(image->dod.x0, y), std::size_t(image->pixelBytes) * image->dodWidth(),
                    c->pixel(image->dod.x0, y));
    return c;
}

TEST(FlowRenderOcl, PicturesAgree) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    ImagePtr const flow = motion(3, 1.5f);  // up to about 2.7 % of the height: saturated and not
    struct Case {
        char const* name;
        std::function<ImagePtr(Engine&, ImagePtr const&)> run;
    };
    Case const cases[] = {
        {"uv", [](Engine& e, ImagePtr const& f) { return uvMapOn(e, f, 1, false); }},
        {"uvClamp", [](Engine& e, ImagePtr const& f) { return uvMapOn(e, f, 1, true); }},
        {"speed", [](Engine& e, ImagePtr const& f) { return speedMapOn(e, f, 10, 0.5f); }},
        {"colour", [](Engine& e, ImagePtr const& f) { return colorizedFlowOn(e, f); }},
        {"uvExtract", [](Engine& e, ImagePtr const& f) { return uvExtractOn(e, f, 50, false); }},
        {"uvExtractInvertY", [](Engine& e, ImagePtr const& f) { return uvExtractOn(e, f, 50, true); }},
        {"premix", [](Engine& e, ImagePtr const& f) { return premixOn(e, f, motion(4, 3)); }},
    };
    for (Case const& c : cases) {
        ImagePtr const a = c.run(*cpu, copy(flow));
        ImagePtr const b = host(ocl, c.run(ocl, copy(flow)));
        EXPECT_LT(test::maxDifference(*a, *b, flow->dod), 1e-5) << c.name;
    }
}

TEST(FlowRenderOcl, WarpAgreesUnderEveryEdgeMode) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9);
    ImagePtr const flow = motion(5, 12);
    for (EdgeMode mode : {EdgeMode::Transparent, EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap})
        for (int n : {1, 24}) {
            WarpSettings s;
            s.edgeMode = mode, s.samples = n, s.shutter = 1.5f, s.phase = -0.25f, s.bias = 0.2f;
            s.suppressLowMotion = 1;
            ImagePtr const a = warpOn(*cpu, input, flow, s);
            ImagePtr const b = host(ocl, warpOn(ocl, input, flow, s));
            EXPECT_LT(test::maxDifference(*a, *b, flow->dod), 2e-5) << int(mode) << " n " << n;
        }
}

// Pictures of other layouts are read as float RGBA: an 8-bit input warps as its float form.
TEST(FlowRenderOcl, WarpReadsAnyLayoutAsFloatRgba) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 17);
    ImagePtr const bytes = cpu->convert(input, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    ImagePtr const flow = motion(7, 6);
    WarpSettings s;
    s.samples = 6, s.shutter = 1;
    ImagePtr const a = warpOn(*cpu, bytes, flow, s);
    ImagePtr const b = warpOn(*cpu, cpu->convert(bytes, Image::kFormat_Float, Image::kChannelMask_RGBA), flow, s);
    EXPECT_EQ(test::maxDifference(*a, *b, flow->dod), 0.0);
}

// "Limit Max Motion" with motions below the limit after suppression: both orders agree.
TEST(FlowRenderOcl, LimitedWarpAgreesWithinTheLimit) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 13);
    ImagePtr const flow = motion(6, 4);
    WarpSettings s;
    s.samples = 8, s.shutter = 1, s.limitMotion = true, s.maxMotion = 10;
    ImagePtr const a = warpOn(*cpu, input, flow, s);
    ImagePtr const b = host(ocl, warpOn(ocl, input, flow, s));
    EXPECT_LT(test::maxDifference(*a, *b, flow->dod), 2e-5);
}

}  // namespace
}  // namespace fxx::motionblur::FlowRender_ocl_test
