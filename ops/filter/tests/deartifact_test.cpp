// "deartifact", a declared pass-through so far: the input handed on untouched, whatever "blur" is.
#include <gtest/gtest.h>

#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

TEST(Deartifact, HandsTheInputOn) {
    test::ImagePtr const input = test::picture(Size{40, 30}, 2);
    test::Harness h("deartifact");
    h.input("input", input).param("blur", Value(Point2D{12, 3}));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(test::Request::whole(Size{40, 30}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image, input);
    test::Harness none("deartifact");
    EXPECT_FALSE(none.eval(test::Request::whole(Size{40, 30}), *cpu).image);
}

}  // namespace
}  // namespace fxx
