// "denoise", a declared pass-through so far: its declarations, and the input handed on untouched.
#include <gtest/gtest.h>

#include "framework/OperatorManager.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx {
namespace {

TEST(Denoise, DeclaresItsPortsAndAmount) {
    boost::intrusive_ptr<Operator> op(Operator::create("denoise"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
    ASSERT_EQ(ctx.outputs.size(), 1u);
    ASSERT_EQ(ctx.parameters.size(), 1u);
    EXPECT_EQ(ctx.parameters[0].id, "threshold");
    EXPECT_EQ(ctx.parameters[0].definition.label, "Amount");
    EXPECT_EQ(ctx.parameters[0].definition.defaultValue.toFloat(), 10.0f);
    EXPECT_EQ(ctx.parameters[0].definition.sliderMax.toFloat(), 75.0f);
    EXPECT_EQ(OperatorManager::get().operatorLabel(ID("denoise")), "Denoise");
}

TEST(Denoise, HandsTheInputOn) {
    test::ImagePtr const input = test::picture(Size{40, 30}, 2);
    test::Harness h("denoise");
    h.input("input", input).param("threshold", Value(40.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(test::Request::whole(Size{40, 30}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image, input);
    test::Harness none("denoise");
    EXPECT_FALSE(none.eval(test::Request::whole(Size{40, 30}), *cpu).ok);
}

}  // namespace
}  // namespace fxx
