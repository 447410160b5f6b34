// "compareModeHosted": the block "compareMode" under "_cm", driven by the group's values, with the
// conformance suite's checks (it answers what the block reads).
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::compareModeHosted_test {
namespace {

TEST(CompareModeHosted, ReadsWhatTheBlockReads) {
    test::Harness hosted("compareModeHosted");
    Size const frame{40, 30};
    Box const tile(10, 5, 20, 15);
    EXPECT_EQ(hosted.computeROI(test::Request::tile(frame, tile)), tile);  // Off: the view is the input
    hosted.param("_cm.mode", Value(std::int32_t(1)));
    EXPECT_EQ(hosted.computeROI(test::Request::tile(frame, tile)), Box(0, 0, 40, 30));  // pictures move
}

int const conformance = test::addConformance(
    {"compareModeHosted",
     {{"off", {}},
      {"sideBySide", {{"_cm.mode", Value(1)}, {"_cm.screen.wipe", Value(70.0f)}}},
      {"compareLayer", {{"_cm.mode", Value(4)}, {"_cm.screen.wipe", Value(45.0f)}}}},
     {{"input"}, {"original"}, {"background"}, {"comparison"}},
     0.0,
     0.0});

}  // namespace
}  // namespace fxx::compareModeHosted_test
