// "splitScreen": every pixel of the view is the foreground's or the background's own, on the side
// of the line that the pixel's centre lies on, against the line written from its definition;
// regions, layouts of the line, missing pictures; the conformance table (the engines agree to the
// bit).
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::splitScreen_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{40, 24};

struct Case {
    char const* name;
    Value split;  // as a parent may set it
    double wipe;
    Box roi;
    float pixelAspect;
    bool vertical;  // the line the case should give
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SplitScreenView : public ::testing::TestWithParam<Case> {};

TEST_P(SplitScreenView, EachSideIsItsPicturesOwnPixels) {
    Case const& c = GetParam();
    ImagePtr const fg = test::picture(kFrame, 5), bg = test::picture(kFrame, 6);
    Request request = Request::tile(kFrame, c.roi);
    request.pixelAspect = c.pixelAspect;
    test::Harness h("splitScreen");
    h.input("foreground", fg).input("background", bg).param("wipe", Value(c.wipe));
    if (!c.split.empty()) h.param("split", c.split);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, c.roi);
    double const line = c.wipe / 100.0 * (c.vertical ? kFrame.width : kFrame.height);
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x) {
            bool const front = (c.vertical ? x : y) + 0.5 >= line;
            ASSERT_EQ(pixelAt(*r.image, x, y), pixelAt(front ? *fg : *bg, x, y)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitScreenView,
    ::testing::Values(Case{"halves", Value(), 50, Box(0, 0, 40, 24), 1.0f, true},
                      Case{"aTileKeepsTheFramesLine", Value(), 30, Box(5, 3, 21, 17), 1.0f, true},
                      Case{"pixelAspectDoesNotMoveIt", Value(), 30, Box(0, 0, 40, 24), 2.0f, true},
                      Case{"lineThroughAPixelCentre", Value(), 51.25, Box(0, 0, 40, 24), 1.0f, true},
                      Case{"wipe0IsTheForeground", Value(), 0, Box(0, 0, 40, 24), 1.0f, true},
                      Case{"wipe100IsTheBackground", Value(), 100, Box(0, 0, 40, 24), 1.0f, true},
                      Case{"horizontal", Value(std::int32_t(1)), 25, Box(0, 0, 40, 24), 1.0f, false},
                      Case{"horizontalByName", Value(String("Horizontal")), 60, Box(2, 4, 30, 20), 1.0f, false},
                      Case{"aNameOfNoItemIsHorizontal", Value(String("Vertical")), 60, Box(0, 0, 40, 24), 1.0f, false}));

// A 1920 x 1080 frame at the default wipe splits at column 960 whatever the pixel aspect or the
// tile asked for: column 959 is the background's, 960 the foreground's.
TEST(SplitScreen, HalvesAFullFrameAtColumn960) {
    Size const frame{1920, 1080};
    ImagePtr const fg = test::picture(frame, 5, Box(900, 500, 1020, 540));
    ImagePtr const bg = test::picture(frame, 6, Box(900, 500, 1020, 540));
    auto const cpu = test::cpuEngine();
    for (float pixelAspect : {1.0f, 0.9f, 2.0f})
        for (Box const& roi : {Box(900, 500, 1020, 540), Box(955, 510, 961, 512), Box(960, 500, 1000, 520)}) {
            Request request = Request::tile(frame, roi);
            request.pixelAspect = pixelAspect;
            test::Harness h("splitScreen");
            h.input("foreground", fg).input("background", bg);
            test::Result const r = h.eval(request, *cpu);
            ASSERT_TRUE(r.image);
            for (int x : {959, 960}) {
                if (roi.contains(x, roi.y0)) {
                    EXPECT_EQ(pixelAt(*r.image, x, roi.y0), pixelAt(x == 960 ? *fg : *bg, x, roi.y0)) << pixelAspect;
                }
            }
        }
}

// One picture missing: the other as it came; neither: nothing, and no failure.
TEST(SplitScreen, AMissingPictureHandsOnTheOther) {
    ImagePtr const fg = test::picture(kFrame, 5, Box(4, 2, 30, 20));
    auto const cpu = test::cpuEngine();
    test::Harness h("splitScreen");
    h.input("foreground", fg);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, fg->dod);
    EXPECT_EQ(test::maxDifference(*r.image, *fg, fg->dod), 0.0);
    test::Result const none = test::Harness("splitScreen").eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(none.image);
}

int const conformance = test::addConformance(
    {"splitScreen",
     {{"defaults", {}}, {"wipe30", {{"wipe", Value(30.0)}}}, {"horizontal", {{"wipe", Value(70.0)}, {"split", Value(1)}}}},
     {{"foreground"}, {"background"}},
     0.0,
     0.0});

}  // namespace
}  // namespace fxx::splitScreen_test
