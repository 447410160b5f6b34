// "color": the colour over the request, "RGB" dropping alpha, the frame for an unbounded request.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::color_test {
namespace {

using test::Harness;
using test::Request;

// Renders "color", an operator without an input, on the CPU engine and compares the pixels exactly
// with the parameter values. Two tests evaluate tile requests and check domain and pixels; the
// third only prepares the operator and looks at the domain and channels it announces. The closing
// initializer registers two parameter sets for the shared conformance run.
Size const kFrame{64, 40};

TEST(Color, FillsTheRequestWithTheColour) {
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* channels;
        Pixel colour;
        float alpha;
    };
    // Components outside 0..1 must come back unclamped, here -0.5 and 1.5. The "RGB" case expects
    // alpha 0, not 1, although its colour is opaque.
    for (Case const& c : {Case{"RGBA", Pixel{0.2f, -0.5f, 1.5f, 0.7f}, 0.7f}, Case{"RGB", Pixel{1, 0, 0, 1}, 0.0f}}) {
        SCOPED_TRACE(c.channels);
        Harness h("color");
        h.param("color", Value(c.colour)).param("channels", Value(String(c.channels)));
        // Starts at x = -3, left of the frame, so a fill clipped to the frame would fail the
        // domain check.
        Box const roi(-3, 5, 20, 17);
        test::Result const r = h.eval(Request::tile(kFrame, roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, roi);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                ASSERT_EQ(test::at(*r.image, x, y, 0), c.colour.r);
                ASSERT_EQ(test::at(*r.image, x, y, 1), c.colour.g);
                ASSERT_EQ(test::at(*r.image, x, y, 2), c.colour.b);
                ASSERT_EQ(test::at(*r.image, x, y, 3), c.alpha);
            }
    }
}

TEST(Color, AnUnboundedRequestCoversTheFrame) {
    auto const cpu = test::cpuEngine();
    test::Result const r = Harness("color").eval(Request::tile(kFrame, Box::infiniteBox()), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(0, 0, kFrame.width, kFrame.height));
    // Boxes exclude their upper edges, so (63, 39) is the last pixel of the 64 by 40 frame.
    EXPECT_EQ(test::at(*r.image, 63, 39, 3), 1.0f);  // the default opaque black
}

TEST(Color, AnUnknownDomainBecomesThePlane) {
    Request r = Request::whole(kFrame);
    r.dod = Box();
    auto [ok, out] = Harness("color").prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.dod.isInfinite());
    EXPECT_EQ(out.channelMask, unsigned(Image::kChannelMask_RGBA));
}

int const conformance = [] {
    test::Conformance c{"color",
                        {{"opaque", {{"color", Value(Pixel{0.3f, 0.6f, 0.9f, 1})}}},
                         {"rgb", {{"color", Value(Pixel{0.5f, 0.25f, 2.0f, 0.5f})}, {"channels", Value(std::int32_t(0))}}}}};
    c.needsInput = false;
    c.tolerance = 0;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::color_test
