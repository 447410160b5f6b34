// The optical flow operator without a flow model: declared with its ports and menus, the model menu
// "Not Supported", and no output; the depth operator's groups and switches.
#include <gtest/gtest.h>

#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mlOps_test {
namespace {

TEST(MLOperators, NoOutputWithoutALearningLibrary) {
    for (char const* id : {"mlOpticalFlow"}) {
        test::Harness h(id);
        Size const frame{16, 12};
        h.input("input", test::picture(frame, 3));
        auto engine = test::cpuEngine();
        test::Result r = h.eval(test::Request::whole(frame), *engine);
        EXPECT_FALSE(r.ok) << id;
        EXPECT_FALSE(r.image) << id;
        EXPECT_TRUE(h.adapter().inputs().count(ID("input"))) << id;
        EXPECT_TRUE(h.adapter().outputs().count(ID("output"))) << id;
        EXPECT_EQ(h.adapter().getParam(ID("modelNum")).toInt(), 0) << id;
    }
    test::Harness flow("mlOpticalFlow");
    EXPECT_TRUE(flow.adapter().inputs().count(ID("source")));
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
