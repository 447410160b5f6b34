// The Pickwell's selection matte: "Off" gives none, "View Matte Source" the source itself, the
// other modes the matte post-process of the background with the "matte." parameters (checked
// against the child run by hand); no background gives no output; what it reads is what the child
// reads; the conformance table of its "matte".
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::pickwell_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 30};

test::Harness pickwell(std::int32_t mode, ImagePtr const& background) {
    test::Harness h("pickwell");
    h.param("pcMode", Value(mode))
        .param("matte.channel", Value(std::int32_t(3)))
        .param("matte.type", Value(std::int32_t(1)))
        .param("matte.threshold", Value(40.0f))
        .param("matte.softness", Value(25.0f))
        .param("matte.choke", Value(1.5f))
        .param("matte.blur", Value(8.0f))
        .param("matte.invert", Value(true));
    if (background) h.input("background", background);
    return h;
}

TEST(Pickwell, TheMatteIsThePostProcessOfTheBackground) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 6);
    // "View Matte Source" answers the source itself: the picture the matte would be made from.
    test::Result const source = pickwell(3, picture).eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(source.ok && source.image);
    EXPECT_EQ(test::maxDifference(*source.image, *picture, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
    for (std::int32_t mode : {1, 2}) {
        test::Result const r = pickwell(mode, picture).eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image) << mode;
        test::Harness child("mattePostProcess");
        child.param("mode", Value(mode))
            .param("channel", Value(std::int32_t(3)))
            .param("type", Value(std::int32_t(1)))
            .param("threshold", Value(40.0f))
            .param("softness", Value(25.0f))
            .param("choke", Value(1.5f))
            .param("blur", Value(8.0f))
            .param("invert", Value(true))
            .input("input", picture);
        test::Result const want = child.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(want.image);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(test::maxDifference(*r.image, *want.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0) << mode;
    }
}

TEST(Pickwell, OffGivesNoMatteAndNoBackgroundNoOutput) {
    auto cpu = test::cpuEngine();
    test::Result const off = pickwell(0, test::picture(kFrame, 6)).eval(Request::whole(kFrame), *cpu, "matte");
    EXPECT_TRUE(off.ok);
    EXPECT_FALSE(off.image);
    test::Result const none = pickwell(1, nullptr).eval(Request::whole(kFrame), *cpu, "matte");
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
}

TEST(Pickwell, ItReadsWhatItsMatteReads) {
    Box const tile(10, 8, 20, 18);
    test::Harness const on = pickwell(1, nullptr);
    Box const reads = on.computeROI(Request::tile(kFrame, tile), "background");
    EXPECT_TRUE(reads.contains(tile.grown(1, 1)));
    EXPECT_EQ(pickwell(0, nullptr).computeROI(Request::tile(kFrame, tile), "background"), tile);
}

test::Conformance table() {
    test::Conformance c{"pickwell",
                        {{"threshold",
                          {{"pcMode", Value(std::int32_t(1))},
                           {"matte.channel", Value(std::int32_t(1))},
                           {"matte.type", Value(std::int32_t(1))},
                           {"matte.softness", Value(20.0)},
                           {"matte.choke", Value(2.0)},
                           {"matte.blur", Value(6.0)}}}},
                        {{"background"}}};
    c.output = "matte";
    c.tolerance = 3e-4;  // as the matte post-process's
    return c;
}
int const conformance = test::addConformance(table());

}  // namespace
}  // namespace fxx::pickwell_test
