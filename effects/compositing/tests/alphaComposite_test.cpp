/*
 * Runs the "alphaComposite" operator on small computed layers and checks its pixels, data box,
 * refusals and declared parameters. The evaluating tests share one path: a fresh fixture supplies
 * the adapter and evaluation context, an ExecContext binds inputs and parameters, and evalOp
 * leaves its picture in the fixture's context. Expected values are worked out from the input
 * layers themselves, read as transparent beyond their boxes. The last test skips evaluation and
 * records what the operator declares at init.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// A premultiplied float RGBA layer whose pixels come from a small formula of (x, y, seed).
ImagePtr layer(Box const& dod, int seed) {
    // Box coordinates and seed must not be negative, since % would then give negative alpha or
    // colour.
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod, Image::ALPHA_PREMULT)));
    image->size = Size{16, 16};
    for (int y = dod.y0; y < dod.y1; ++y) {
        for (int x = dod.x0; x < dod.x1; ++x) {
            float a = float((x * 7 + y * 3 + seed) % 11) / 10.0f;
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            // Each colour is alpha times a fraction in 0..1, so it never exceeds alpha, as
            // premultiplied pixels require. At (2, 1) with seed 1, alpha is 18 % 11 / 10 = 0.7 and
            // red 0.7 * 3 / 4 = 0.525.
            p[0] = a * float((x + seed) % 5) / 4.0f;
            p[1] = a * float((y + seed) % 3) / 2.0f;
            p[2] = a * 0.5f;
            p[3] = a;
        }
    }
    return image;
}

struct Composite {
    OpAdapter adapter;
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    Operator::EvalContext ctx;

    Composite() {
        EXPECT_TRUE(adapter.init(ID("alphaComposite"), static_cast<Host const*>(nullptr)));
        ctx.output.engine = engine.get();
        // Larger than any layer used here, so by default the layers' boxes, not the request, bound
        // the output.
        ctx.output.roi = Box(-100, -100, 100, 100);
    }
};

// Transparent outside a layer's data box.
void at(ImagePtr const& image, int x, int y, float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = 0;
    if (image && image->dod.contains(x, y)) {
        for (int c = 0; c < 4; ++c) out[c] = test::component<float>(*image, x, y, c);
    }
}

TEST(AlphaComposite, NormalIsPremultipliedOverAcrossBothDataBoxes) {
    Composite run;
    ImagePtr fg = layer(Box(2, 1, 9, 6), 1);
    ImagePtr bg = layer(Box(0, 3, 7, 10), 4);
    OpAdapter::ExecContext ec(run.adapter);
    ec.setInput(ID("foreground"), fg).setInput(ID("background"), bg);
    ASSERT_TRUE(ec.evalOp(ID("output"), run.ctx));
    ImagePtr out = run.ctx.image;
    ASSERT_TRUE(out);
    // The union of both boxes. Corners such as (0, 1) lie in neither layer and must come out as
    // zero.
    EXPECT_EQ(out->dod, Box(0, 1, 9, 10));
    EXPECT_EQ(out->alphaType, Image::ALPHA_PREMULT);
    for (int y = 1; y < 10; ++y) {
        for (int x = 0; x < 9; ++x) {
            float f[4], b[4];
            at(fg, x, y, f);
            at(bg, x, y, b);
            for (int c = 0; c < 4; ++c) {
                // Alpha follows the same formula as colour. At (2, 3) the alphas are 0.2 and 0.5
                // and the reds 0.15 and 0.125, giving alpha 0.2 + 0.5 * 0.8 = 0.6 and red 0.15 +
                // 0.125 * 0.8 = 0.25.
                EXPECT_FLOAT_EQ(test::component<float>(*out, x, y, c), f[c] + b[c] * (1.0f - f[3])) << x << "," << y;
            }
        }
    }
}

TEST(AlphaComposite, OutputStaysInsideTheRequestedRegion) {
    Composite run;
    // Must be set before evalOp, which reads the request from this context. Both layers cover the
    // region entirely, so the result's box has to equal it.
    run.ctx.output.roi = Box(3, 3, 5, 4);
    OpAdapter::ExecContext ec(run.adapter);
    ec.setInput(ID("foreground"), layer(Box(0, 0, 8, 8), 2)).setInput(ID("background"), layer(Box(0, 0, 8, 8), 3));
    ASSERT_TRUE(ec.evalOp(ID("output"), run.ctx));
    EXPECT_EQ(run.ctx.image->dod, Box(3, 3, 5, 4));
}

TEST(AlphaComposite, ASingleLayerComesThroughUnchanged) {
    Composite run;
    ImagePtr bg = layer(Box(0, 0, 4, 4), 5);
    OpAdapter::ExecContext ec(run.adapter);
    ec.setInput(ID("background"), bg);
    ASSERT_TRUE(ec.evalOp(ID("output"), run.ctx));
    EXPECT_TRUE(test::samePixels(*run.ctx.image, *bg, bg->dod));
}

TEST(AlphaComposite, NoLayerMeansNoOutput) {
    Composite run;
    OpAdapter::ExecContext ec(run.adapter);
    EXPECT_FALSE(ec.evalOp(ID("output"), run.ctx));
}

TEST(AlphaComposite, ModesOtherThanNormalAreRefused) {
    struct Setting {
        char const* id;
        Value value;
    };
    // Each entry departs from the defaults in one parameter only, so a throw can be put down to
    // that one; the mode is tried both as an index and as a name.
    for (Setting const& s : {Setting{"mode", Value(std::int32_t(4))}, Setting{"mode", Value("Screen")},
                             Setting{"opacity", Value(50.0f)}, Setting{"applyMix", Value(0.0f)}}) {
        Composite run;
        OpAdapter::ExecContext ec(run.adapter);
        ec.setInput(ID("foreground"), layer(Box(0, 0, 2, 2), 1)).setParam(ID(s.id), s.value);
        EXPECT_THROW(ec.evalOp(ID("output"), run.ctx), Exception) << s.id;
    }
}

TEST(AlphaComposite, DeclaresModesOpacityAndMix) {
    test::RecordingInitContext ctx;
    Operator* op = Operator::create("alphaComposite");
    ASSERT_NE(op, nullptr);
    // Takes ownership before the next assertion, which would otherwise leave the test with the
    // operator unreleased.
    boost::intrusive_ptr<Operator> hold(op);
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"background", "mode", "opacity", "applyMix"}));
    EXPECT_EQ(ctx.parameters[0].definition.type, ParamDef::kType_Input);
    EXPECT_EQ(ctx.parameters[0].definition.defaultValue.toString(), "background");
    ParamDef const& mode = ctx.parameters[1].definition;
    // Fatal on a mismatch, because the lines below index up to item 23.
    ASSERT_EQ(mode.items.size(), 24u);
    EXPECT_EQ(mode.items[1], "Normal");
    EXPECT_EQ(mode.items[23], "Stencil");
    // The default is an index into the items, so 1 selects "Normal".
    EXPECT_EQ(mode.defaultValue.toInt(), 1);
    EXPECT_EQ(ctx.parameters[2].definition.defaultValue.toFloat(), 100.0f);
    EXPECT_EQ(ctx.parameters[3].definition.defaultValue.toFloat(), 100.0f);
    // The background appears both here and as an input-typed parameter; the foreground is an input
    // only.
    ASSERT_EQ(ctx.inputs.size(), 2u);
    EXPECT_EQ(ctx.inputs[0].id, "foreground");
    EXPECT_EQ(ctx.inputs[1].id, "background");
}

}  // namespace
}  // namespace fxx
