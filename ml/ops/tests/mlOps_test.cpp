// The optical flow operator's ports and model menu; the depth operator's groups and switches.
#include <gtest/gtest.h>

#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mlOps_test {
namespace {

TEST(MLOperators, TheFlowOperatorDeclaresItsPortsAndTheLibrarysModels) {
    test::Harness h("mlOpticalFlow");
    for (char const* id : {"input", "source"}) EXPECT_TRUE(h.adapter().inputs().count(ID(id))) << id;
    EXPECT_TRUE(h.adapter().outputs().count(ID("output")));
    EXPECT_EQ(h.adapter().getParam(ID("modelNum")).toInt(), 0);
}

TEST(MLOperators, DepthGroupsAndSwitches) {
    test::Harness h("mlDepthEstimation");
    EXPECT_TRUE(h.adapter().getParam(ID("cc.enable")).toBool());
    EXPECT_TRUE(h.adapter().getParam(ID("rm.enable")).toBool());
    EXPECT_EQ(h.adapter().getParam(ID("outputMode")).toInt(), 0);
    ASSERT_NE(h.op().uiDef(), nullptr);
}

}  // namespace
}  // namespace fxx::mlOps_test
