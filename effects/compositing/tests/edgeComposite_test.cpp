// "edgeComposite" as far as it is built: "matte" the input's alpha, "edge" the band of that matte
// from its definition (the alpha softened by the blur child, folded by 1 - 2 |0.5 - a|), "output"
// the input itself; the treatment it refuses until it is built; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::edgeComposite_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{48, 32};

float first(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y))[0]; }
float alpha(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y))[3]; }

TEST(EdgeComposite, TheMatteIsTheAlphaAndTheEdgeItsBand) {
    ImagePtr const input = test::picture(kFrame, 6, Box(3, 2, 45, 30));
    auto const cpu = test::cpuEngine();
    Box const roi(6, 4, 40, 28);
    for (double size : {0.0, 12.0}) {
        SCOPED_TRACE(size);
        test::Harness h("edgeComposite");
        h.input("input", input).param("edgeSize", Value(size));
        test::Result const matte = h.eval(Request::tile(kFrame, roi), *cpu, "matte");
        ASSERT_TRUE(matte.ok && matte.image);
        EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) ASSERT_EQ(first(*matte.image, x, y), alpha(*input, x, y));

        // The band: the alpha softened by the blur child at "size" (both axes), then folded.
        test::Harness blur("blur");
        blur.input("input", test::Harness("getChannel").input("input", input).eval(Request::whole(kFrame), *cpu).image)
            .param("size", Value(Point2D{float(size), float(size)}));
        ImagePtr const soft = size == 0 ? matte.image : blur.eval(Request::tile(kFrame, roi), *cpu).image;
        test::Result const edge = h.eval(Request::tile(kFrame, roi), *cpu, "edge");
        ASSERT_TRUE(edge.ok && edge.image);
        EXPECT_EQ(edge.image->channelMask, Image::kChannelMask_A);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                float const a = first(*soft, x, y);
                ASSERT_NEAR(first(*edge.image, x, y), std::clamp(1.0f - 2.0f * std::fabs(0.5f - a), 0.0f, 1.0f), 1e-6)
                    << x << "," << y;
            }
    }
}

TEST(EdgeComposite, TheOutputIsTheInputUntilTheTreatmentIsBuilt) {
    ImagePtr const input = test::picture(kFrame, 7);
    auto const cpu = test::cpuEngine();
    test::Harness h("edgeComposite");
    h.input("input", input).param("edgeSize", Value(20.0));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image, input);
    for (auto const& [id, value] : std::vector<std::pair<char const*, Value>>{
             {"edgeOpacity", Value(50.0)}, {"blur", Value(Point2D{4, 4})}, {"saturation", Value(20.0)}}) {
        test::Harness treated("edgeComposite");
        treated.input("input", input).param(id, value);
        EXPECT_THROW(treated.eval(Request::whole(kFrame), *cpu), Exception) << id;
    }
}

int const conformance = test::addConformance({"edgeComposite", {{"defaults", {}}, {"wide", {{"edgeSize", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::edgeComposite_test
