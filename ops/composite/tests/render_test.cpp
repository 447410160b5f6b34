// "render": the input itself while "channelMask" is unset or the integer 15; any other value
// leaves the context's image as it was and does not even evaluate the input.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::render_test {
namespace {

// An input that counts how often it is evaluated.
class CountingInput : public Operator::InputContext {
public:
    explicit CountingInput(test::ImagePtr image) : image_(std::move(image)) {}
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext& ctx) const override {
        ++evaluations;
        ctx.image = image_;
    }
    Value getParam(ID const& id, double) const override { return id == ID("channelMask") ? mask : Value(); }
    Box getDOD(ID const&, double) const override { return image_->dod; }
    bool outputDodResizingEnabled() const override { return false; }

    Value mask;
    mutable int evaluations = 0;

private:
    test::ImagePtr image_;
};

TEST(Render, HandsOnTheInputOnlyForAllFourChannels) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(Size{20, 10}, 3);
    test::ImagePtr const before = test::picture(Size{20, 10}, 4);
    boost::intrusive_ptr<Operator> op(Operator::create("render"));
    ASSERT_TRUE(op);
    struct Row {
        Value mask;
        bool handsOn;
    };
    for (Row const& row :
         {Row{Value(), true}, Row{Value(std::int32_t(15)), true}, Row{Value(std::uint32_t(15)), true},
          Row{Value(std::int32_t(14)), false}, Row{Value(15.0f), false}, Row{Value(String("15")), false}}) {
        CountingInput in(input);
        in.mask = row.mask;
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(test::Request::whole(Size{20, 10}), cpu.get());
        ctx.image = before;
        EXPECT_TRUE(op->eval(ID("output"), in, ctx));
        EXPECT_EQ(ctx.image, row.handsOn ? input : before) << row.mask.toString().c_str();
        EXPECT_EQ(in.evaluations, row.handsOn ? 1 : 0);
    }
}

}  // namespace
}  // namespace fxx::render_test
