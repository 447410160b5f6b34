// "source": the image held in its parameter, read under the instance identifier; its data box and
// channels in prepare, the request cut to it; float on the CPU engine; nothing without an image.
#include <gtest/gtest.h>

#include "tests/support/OperatorHarness.h"

namespace fxx::source_test {
namespace {

// Parameters by identifier and nothing else.
class Params : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double) const override {
        auto const it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
    std::map<ID, Value> values;
};

struct Case {
    char const* name;
    char const* instance;
    char const* param;  // where the image is held
    bool found;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SourceParameter : public ::testing::TestWithParam<Case> {};

TEST_P(SourceParameter, IsReadUnderTheInstanceIdentifier) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    test::ImagePtr const image = test::picture(Size{40, 30}, 2, Box(5, 4, 30, 20));
    boost::intrusive_ptr<Operator> op(Operator::create("source", ID(c.instance)));
    ASSERT_TRUE(op);
    Params in;
    in.values[ID(c.param)] = Value::object(image);
    Operator::OutputContext out = test::outputContext(test::Request::tile(Size{40, 30}, Box(0, 10, 20, 30)), cpu.get());
    EXPECT_EQ(op->prepare(ID("output"), in, out), c.found);
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::whole(Size{40, 30}), cpu.get());
    EXPECT_TRUE(op->eval(ID("output"), in, ctx));
    if (!c.found) {
        EXPECT_TRUE(out.dod.isEmpty());
        EXPECT_EQ(out.channelMask, 0u);
        EXPECT_FALSE(ctx.image);
        return;
    }
    EXPECT_EQ(out.dod, image->dod);
    EXPECT_EQ(out.roi, Box(5, 10, 20, 20));
    EXPECT_EQ(out.format, std::uint32_t(Image::kFormat_Float));
    EXPECT_EQ(ctx.image, image);  // already float: the image itself
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceParameter,
                         ::testing::Values(Case{"child", "", "image", true}, Case{"instance", "t1", "t1.image", true},
                                           Case{"instanceIgnoresTheBareName", "t1", "image", false},
                                           Case{"nothingHeld", "", "other", false}));

// An 8-bit image comes out in float on the CPU engine with its channels; a request that misses the
// image becomes the empty box while the domain stays the image's.
TEST(Source, EightBitsBecomeFloatOnTheCpu) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const f = test::picture(Size{16, 8}, 5, Box(), Image::kChannelMask_A);
    test::ImagePtr const bytes = cpu->convert(f, Image::kFormat_UInt8, Image::kChannelMask_A);
    boost::intrusive_ptr<Operator> op(Operator::create("source"));
    Params in;
    in.values[ID("image")] = Value::object(bytes);
    Operator::OutputContext out = test::outputContext(test::Request::tile(Size{16, 8}, Box(20, 0, 30, 8)), cpu.get());
    op->prepare(ID("output"), in, out);
    EXPECT_TRUE(out.roi.isEmpty());
    EXPECT_EQ(out.dod, bytes->dod);
    EXPECT_EQ(out.channelMask, std::uint32_t(Image::kChannelMask_A));
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::whole(Size{16, 8}), cpu.get());
    op->eval(ID("output"), in, ctx);
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->format, Image::kFormat_Float);
    EXPECT_EQ(ctx.image->channelMask, Image::kChannelMask_A);
    EXPECT_LT(test::maxDifference(*ctx.image, *f, f->dod), 0.5 / 255 + 1e-6);
}

}  // namespace
}  // namespace fxx::source_test
