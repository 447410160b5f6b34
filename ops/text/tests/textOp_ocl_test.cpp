// The text operator on the OpenCL engine: background, text and composite reach the device and
// come back with the pixels the CPU draws.
#include <gtest/gtest.h>

#include <string>

#include "framework/OpAdapter.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"
#include "ui/TextRenderer.h"
#include "ui/tests/TextFixtures.h"

namespace fxx::textOp_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::px;

ImagePtr evalOnDevice(OpAdapter const& adapter, ImagePtr const& hostInput, bool composite, std::string const& text) {
    Operator::EvalContext ctx;
    ctx.output.engine = &test::oclEngine();
    ctx.output.size = hostInput->size;
    ctx.output.roi = hostInput->dod;
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), test::toDevice(hostInput))
        .setParam(ID("text"), Value(text))
        .setParam(ID("defaultFont"), Value(test::regularFont()))
        .setParam(ID("boldFont"), Value(test::boldFont()))
        .setParam(ID("textColor"), Value(Pixel{1, 0.8f, 0.2f, 1}))
        .setParam(ID("fontSize"), Value(28.0f))
        .setParam(ID("textboxColor"), Value(Pixel{0.1f, 0.2f, 0.3f, 0.5f}))
        .setParam(ID("cornerRadius"), Value(2.0f))
        .setParam(ID("composite"), Value(composite));
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    EXPECT_EQ(ctx.image->type, Image::kType_Device);
    return test::toHost(ctx.image);
}

TEST(TextOpOcl, DrawsWhatTheCpuDrawsAndCompositesOnTheDevice) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
    std::string const text = "Device <b>text</b> 42";
    ImagePtr input = test::floatImage(240, 120, 0.4f, 0.3f, 0.2f, 1);

    ImagePtr drawn = evalOnDevice(adapter, input, false, text);
    TextSettings s;
    s.fontSize = 28;
    s.textColor = {1, 0.8f, 0.2f, 1};
    s.backgroundColor = {0.1f, 0.2f, 0.3f, 0.5f};
    s.cornerRadius = 0.02f;
    ImagePtr expected = test::floatImage(240, 120, 0, 0, 0, 0);
    TextRenderer r(String(text), s, expected);
    r.loadFont(String(test::regularFont()), String("default"));
    r.loadFont(String(test::boldFont()), String("bold"));
    r.render();
    EXPECT_TRUE(test::samePixels(*drawn, *expected, expected->dod));

    // Again from the cache, then over the input.
    EXPECT_TRUE(test::samePixels(*evalOnDevice(adapter, input, false, text), *expected, expected->dod));
    ImagePtr over = evalOnDevice(adapter, input, true, text);
    for (int y = 0; y < 120; y += 2) {
        for (int x = 0; x < 240; x += 2) {
            float const* t = px(*expected, x, y);
            float const* i = px(*input, x, y);
            for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(px(*over, x, y)[c], t[c] + i[c] * (1 - t[3]));
        }
    }
}

}  // namespace
}  // namespace fxx::textOp_ocl_test
