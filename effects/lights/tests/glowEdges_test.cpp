// "glowEdges": equals its children run by hand (sobel, blur, glow, alphaPost), the edge matte's
// scale at full and half render scale against the Sobel formula, the under-source road; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::glowEdges_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 50};

// A grey step of 0.05 between columns 9 and 10: the Sobel magnitude there is 4 x 0.05 on the step's
// two columns, divided by 5.66, times the scale 2 x edge.brightness and the vertical render scale.
TEST(GlowEdges, EdgeScaleFollowsTheRenderScale) {
    auto const cpu = test::cpuEngine();
    Size const frame{20, 12};
    ImagePtr const input = test::picture(frame, 1);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // Columns 0 to 9 are 0.4 and columns 10 to 19 are 0.45, the same in every row, so the
            // vertical gradient is zero and the horizontal one alone makes the magnitude.
            float const v = x < 10 ? 0.4f : 0.45f;
            *reinterpret_cast<Pixel*>(input->pixel(x, y)) = Pixel{v, v, v, 1};
        }
    input->alphaType = Image::ALPHA_STRAIGHT;
    for (float scale : {1.0f, 0.5f}) {
        SCOPED_TRACE(scale);
        Harness op("glowEdges");
        // Without the edge blur the matte holds the bare Sobel value; a blur would spread the step
        // and lower its peak.
        op.input("input", input).param("edge.blur", Value(0.0));
        Request r = Request::whole(frame);
        // The picture keeps its 20 x 12 pixels and its step; the request's scale alone changes, so
        // the expected value simply halves.
        r.renderScale = Point2D{scale, scale};
        test::Result const e = op.eval(r, *cpu, "edge");
        ASSERT_TRUE(e.ok && e.image);
        // The factor 20 is 2 x the default edge.brightness of 10. This gives about 0.707 at full
        // scale and 0.353 at half.
        double const want = 4 * 0.05 / 5.66 * 20 * scale;
        // Column 9 is the last dark one: its neighbours differ by 0.05 and the Sobel weights 1 + 2
        // + 1 add up to 4. Column 3 has equal neighbours and must stay at zero.
        EXPECT_NEAR(reinterpret_cast<float const*>(e.image->pixel(9, 6))[0], want, 1e-4);
        EXPECT_NEAR(reinterpret_cast<float const*>(e.image->pixel(3, 6))[0], 0.0, 1e-6);
    }
}

TEST(GlowEdges, EqualsItsChildrenRunByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 51);
    struct Setting {
        char const* name;
        double edgeBrightness, edgeBlur, under;
        std::vector<std::pair<char const*, Value>> glow;
    };
    for (Setting const& s : {Setting{"defaults", 10, 3, 0, {}},
                             Setting{"screen", 4, 12, 0,
                                     {{"blendMode", Value(std::uint32_t(1))}, {"brightness", Value(150.0)},
                                      {"blur", Value(Point2D{30, 8})}, {"color", Value(Pixel{0.3f, 0.7f, 1, 1})}}},
                             Setting{"under", 10, 3, 70, {{"brightness", Value(300.0)}}}}) {
        SCOPED_TRACE(s.name);
        Harness op("glowEdges"), sobel("sobel"), blur("blur"), glow("glow"), post("alphaPost");
        op.input("input", input).param("edge.brightness", Value(s.edgeBrightness)).param("edge.blur", Value(s.edgeBlur)).param("underSource", Value(s.under));
        // The effect is not given these two values, so the "defaults" setting also checks that it
        // hands the same ones to its glow. The loop then overrides both sides alike.
        glow.param("blendMode", Value(std::uint32_t(0))).param("brightness", Value(50.0));
        for (auto const& [id, v] : s.glow) {
            op.param(id, v);
            glow.param(id, v);
        }
        Request const request = Request::whole(kFrame);
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);

        glow.input("input", input).param("fromAlpha", Value(0.0)).param("channelMask", Value(std::int32_t(15)));
        Request matte = request;
        // Regions run backwards, from the output through the glow to the blur, and rendering then
        // runs forwards from the sobel. The glow already has its blur size here, which its region
        // may depend on.
        matte.roi = glow.computeROI(request);
        blur.param("size", Value(s.edgeBlur));
        Request edges = matte;
        edges.roi = blur.computeROI(matte);
        // The effect's brightness is doubled into the sobel's scale: 10 becomes 20 and 4 becomes
        // 8.
        sobel.input("input", input).param("scale", Value(float(2 * s.edgeBrightness)));
        blur.input("input", sobel.eval(edges, *cpu).image);
        glow.input("matte", blur.eval(matte, *cpu).image);
        ImagePtr want = glow.eval(request, *cpu).image;
        // At 0 the chain ends with the glow; at 70 its result passes through alphaPost together
        // with the source.
        if (s.under != 0) {
            post.input("input", want).input("source", input).param("underSource", Value(float(s.under)));
            want = post.eval(request, *cpu).image;
        }
        ASSERT_TRUE(want);
        EXPECT_LT(test::maxDifference(*cpu->straighten(r.image), *cpu->straighten(want), Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
    }
}

// The rows cover the plain glow, another blend mode with a wider edge blur, and the road through
// underSource.
int const conformance = test::addConformance(
    {"glowEdges",
     {{"defaults", {}},
      {"screen", {{"blendMode", Value(std::uint32_t(1))}, {"blur", Value(Point2D{50, 20})}, {"edge.blur", Value(10.0)}}},
      {"under", {{"underSource", Value(40.0)}, {"fromAlpha", Value(20.0)}}}},
     {{"input"}},
     1e-4,
     1e-5});

}  // namespace
}  // namespace fxx::glowEdges_test
