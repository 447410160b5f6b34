// "convert" on the OpenCL engine: a device image over what was asked within the input.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "image/ColorConvert.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::convert_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

// Evaluates "convert" to L*a*b* on the shared OpenCL engine over the given region and returns the
// image, which the test below checks for its kind and domain, not its pixel values. The input has
// to be uploaded by the caller. Failures are recorded without stopping, so the caller tests the
// pointer before using it.
ImagePtr evaluate(ImagePtr const& input, Box const& roi) {
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    Operator::EvalContext ctx;
    ctx.output.engine = &test::oclEngine();
    ctx.output.format = Image::kFormat_Float;
    ctx.output.roi = roi;
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), input).setParam(ID("mode"), Value(std::int32_t(ColorConversion::RGB2LAB)));
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.image;
}

TEST(ConvertOcl, TheRequestWithinTheInputOnTheDevice) {
    ImagePtr host(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(-5, 2, 32, 11))));
    test::fillPattern(*host, 5);
    ImagePtr const source = test::toDevice(host);
    ImagePtr const part = evaluate(source, Box(-10, 3, 40, 10));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->type, Image::kType_Device);
    // The request cut to the input: x is limited by the input to -5..32, y by the request to
    // 3..10.
    EXPECT_EQ(part->dod, Box(-5, 3, 32, 10));
    ImagePtr const none = evaluate(source, Box(100, 100, 110, 110));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->dod.isEmpty());
}

}  // namespace
}  // namespace fxx::convert_ocl_test
