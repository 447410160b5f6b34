// "null": the input image itself, none without one; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::null_test {
namespace {

TEST(Null, HandsOnTheInputImageItself) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(Size{20, 10}, 3, Box(2, 1, 15, 9));
    test::Harness h("null");
    h.input("input", input);
    test::Result const r = h.eval(test::Request::whole(Size{20, 10}), *cpu);
    EXPECT_TRUE(r.ok);
    // This compares pointers, not pixels: the result must be the very image object passed in, so
    // an operator that returned an equal copy would fail.
    EXPECT_EQ(r.image, input);
    // A fresh harness with no input bound: evaluation still succeeds, and the result is a null
    // image.
    test::Result const none = test::Harness("null").eval(test::Request::whole(Size{20, 10}), *cpu);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.image);
}

int const conformance = test::addConformance({"null", {{"defaults", {}}}, {{"input"}}, 0.0});

}  // namespace
}  // namespace fxx::null_test
