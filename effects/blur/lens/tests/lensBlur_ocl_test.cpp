// The lens blur's stages on the OpenCL engine against the CPU engine: the highlight boost with the
// gamma, the gamma alone, the constant image, the noisy iris ("image.multiplyAndScale") and the
// depth-layer composite.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/blur/lens/LensBlurStages.h"
#include "image/CpuEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lensBlur_ocl_test {
namespace {

using lensblur::LensBlurSettings;
using test::ImagePtr;
using test::Request;

// Width and height differ, so a stage that mixes up the two axes on one engine cannot agree with
// the other by luck.
Size const kFrame{96, 64};

// The download comes first and finish() before the conversion, so that no pixel is used while its
// transfer may still be queued. The result is float because the tests read it as such, and it
// keeps the channel mask, so a one-channel image stays one.
ImagePtr host(Engine& engine, ImagePtr const& image) {
    ImagePtr h = engine.download(image);
    engine.finish();
    return engine.convert(h, Image::kFormat_Float, Image::ChannelMask(h->channelMask));
}

TEST(LensBlurOcl, BoostAndGammaAgree) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    ImagePtr const src = test::picture(kFrame, 7);
    for (int mode = 0; mode < 4; ++mode) {
        LensBlurSettings s;
        // This is 0.15 * 0.23, the reach used for the effect's defaults; at this size a
        // highlightBoost of 1 multiplies by up to 4.5.
        s.irisScale = Point2D{0.0345f, 0.0345f};
        s.highlightBoost = 1;
        s.highlightThreshold = 0.5f;
        s.suppressThreshold = 0.3f;
        s.highlightMode = mode;
        ImagePtr const a = lensblur::boostHighlights(cpu->ready(src), s, *cpu);
        ImagePtr const b = host(ocl, lensblur::boostHighlights(ocl.ready(src), s, ocl));
        // Relative to the boosted values (up to 4.5).
        EXPECT_LT(test::maxDifference(*a, *b, src->dod), 4.5 * 2e-6) << mode;
    }
    ImagePtr const a = lensblur::applyGamma(cpu->ready(src), *cpu, 2.2f);
    ImagePtr const b = host(ocl, lensblur::applyGamma(ocl.ready(src), ocl, 2.2f));
    EXPECT_LT(test::maxDifference(*a, *b, src->dod), 2e-6);
}

TEST(LensBlurOcl, ConstantImageAgrees) {
    Engine& ocl = test::openclEngine();
    Operator::EvalContext ctx;
    // The region starts at (5, 6) and not at the origin, so an engine that writes its buffer from
    // (0, 0) and forgets the box's offset is caught.
    ctx.output = test::outputContext(Request::tile(kFrame, Box(5, 6, 40, 30)), &ocl);
    ctx.output.format = Image::kFormat_Float;
    ImagePtr like = test::picture(kFrame, 3);
    ImagePtr const c = host(ocl, lensblur::makeConstantImage(like, ctx, 0.75f));
    EXPECT_EQ(c->dod, Box(5, 6, 40, 30));
    for (int y = 6; y < 30; ++y)
        for (int x = 5; x < 40; ++x) EXPECT_EQ(*reinterpret_cast<float*>(c->pixel(x, y)), 0.75f);
}

// Every view through both engines.
TEST(LensBlurOcl, ViewsAgree) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    Box const frame(0, 0, kFrame.width, kFrame.height);
    struct Case {
        char const* output;
        bool layer;
    };
    // "output" is listed twice because the depth layer sends it through the layer composite, while
    // without one it is a single blur.
    for (Case c : {Case{"iris", false}, Case{"noisyIris", false}, Case{"noise", false}, Case{"output", false},
                   Case{"zMap", true}, Case{"focusMap", true}, Case{"blendedLayer", true},
                   Case{"maskDefocusedPixels", true}, Case{"output", true}}) {
        test::Harness h("lensBlur");
        h.input("input", test::picture(kFrame, 11)).input("zmap", test::picture(kFrame, 4));
        h.param("noise.intensity", Value(50.0)).param("irisScale", Value(40.0));
        if (c.layer) h.param("zmap.type", Value(std::int32_t(2))).param("zmap.useObscuration", Value(true));
        test::Result a = h.eval(Request::whole(kFrame), *cpu, c.output);
        test::Result b = h.eval(Request::whole(kFrame), ocl, c.output);
        ASSERT_TRUE(a.ok && b.ok) << c.output;
        // A view may reach past the frame by the iris's padding; only the part inside the frame is
        // compared.
        EXPECT_LT(test::maxDifference(*a.image, *b.image, a.image->dod.intersect(frame)), 2e-4) << c.output << c.layer;
    }
}

}  // namespace
}  // namespace fxx::lensBlur_ocl_test
