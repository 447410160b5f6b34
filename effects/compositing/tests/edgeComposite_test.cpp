// "edgeComposite": "matte" the input's alpha, "edge" the band of that matte from its definition
// (the alpha softened by the blur child, folded by 1 - 2 |0.5 - a|), "output" against its children
// run by hand and the formulas joining them; the conformance table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/support/Cases.h"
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

// A host picture's first channel, 0 outside its data box.
double valueAt(Image const& image, int x, int y) { return image.dod.contains(x, y) ? first(image, x, y) : 0.0; }

// A host picture's pixel in straight colour, as Engine::straighten gives it; transparent outside
// its data box.
std::array<double, 4> straight(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    double const a = p[3];
    if (image.alphaType == Image::ALPHA_STRAIGHT || image.alphaType == Image::ALPHA_OPAQUE) return {p[0], p[1], p[2], a};
    if (!(a >= 0.0001)) return {0, 0, 0, 0};
    return {p[0] / a, p[1] / a, p[2] / a, a};
}

struct TreatmentCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    double edgeSize = 5, edgeOpacity = 0;
    Point2D blur{0, 0};
};

TreatmentCase const kTreatments[] = {
    {"defaults", {}},
    {"thinned", {{"edgeOpacity", Value(60.0)}}, 5, 60},
    {"blurredWide", {{"blur", Value(Point2D{6, 3})}, {"edgeSize", Value(12.0)}}, 12, 0, {6, 3}},
    {"corrected", {{"saturation", Value(40.0)}, {"brightness", Value(-20.0)}, {"edgeOpacity", Value(100.0)}}, 5, 100},
    {"hardBand", {{"edgeSize", Value(0.0)}, {"gamma", Value(30.0)}, {"blur", Value(Point2D{4, 4})}}, 0, 0, {4, 4}},
};

// The output against its children run one by one and the two formulas that join them, in double
// precision: colour = the straight corrected, blurred picture over the straight input through the
// band (the "straight" composite), alpha = clamp(M - E opacity / 100, 0, 1).
int const treatments = test::cases("EdgeComposite", "EqualsItsChildrenByHand", kTreatments, [](TreatmentCase const& c) {
    ImagePtr const input = test::picture(kFrame, 9, Box(4, 3, 44, 29));
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    test::Harness h("edgeComposite");
    h.input("input", input);
    for (auto const& [id, value] : c.params) h.param(id, value);
    test::Result const r = h.eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);

    ImagePtr const matte = test::Harness("getChannel").input("input", input).eval(whole, *cpu).image;
    ImagePtr const band =
        test::Harness("makeEdge").input("input", matte).param("size", Value(c.edgeSize)).eval(whole, *cpu).image;
    test::Harness cc("colorCorrect");
    cc.input("input", input);
    for (auto const& [id, value] : c.params)
        if (std::string(id) != "edgeSize" && std::string(id) != "blur" && std::string(id) != "edgeOpacity") cc.param(id, value);
    ImagePtr const corrected = cc.eval(whole, *cpu).image;
    ImagePtr const blurred =
        test::Harness("blur").input("input", corrected).param("size", Value(c.blur)).eval(whole, *cpu).image;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const m = valueAt(*matte, x, y), e = valueAt(*band, x, y);
            auto const f = straight(*blurred, x, y), b = straight(*input, x, y);
            double const k = f[3] * e, o = k + b[3] * (1 - k);
            std::array<double, 4> want{0, 0, 0, std::clamp(m - e * c.edgeOpacity / 100, 0.0, 1.0)};
            if (o >= 0.00001)
                for (int i = 0; i < 3; ++i) want[i] = (f[i] * k + b[i] * b[3] * (1 - k)) / o;
            auto const got = straight(*r.image, x, y);
            if (want[3] == 0) continue;  // transparent: no colour to compare
            for (int i = 0; i < 4; ++i) ASSERT_NEAR(got[i], want[i], 2e-5) << x << "," << y << " channel " << i;
        }
});

TEST(EdgeComposite, OpacityEmptiesTheAlphaWhereTheMatteIsHalf) {
    // A flat alpha of one half: with no softening the band is 1 everywhere, so the full opacity
    // leaves nothing and none keeps the half.
    ImagePtr const input = test::picture(kFrame, 3);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(input->pixel(x, y));
            float const a = p[3];
            for (int i = 0; i < 3; ++i) p[i] = p[i] / a * 0.5f;
            p[3] = 0.5f;
        }
    auto const cpu = test::cpuEngine();
    for (double opacity : {0.0, 100.0}) {
        test::Harness h("edgeComposite");
        h.input("input", input).param("edgeSize", Value(0.0)).param("edgeOpacity", Value(opacity));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) ASSERT_NEAR(alpha(*r.image, x, y), opacity == 0 ? 0.5f : 0.0f, 1e-6);
    }
}

TEST(EdgeComposite, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("edgeComposite");
    for (char const* output : {"output", "matte", "edge"}) EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu, output).ok) << output;
}

int const conformance = test::addConformance(
    {"edgeComposite",
     {{"defaults", {}},
      {"wide", {{"edgeSize", Value(30.0)}}},
      {"treated", {{"blur", Value(Point2D{8, 5})}, {"edgeOpacity", Value(70.0)}, {"saturation", Value(30.0)}}}}});
int const conformanceMatte = test::addConformance(
    {"edgeComposite", {{"edge", {{"edgeSize", Value(20.0)}}}}, {{"input"}}, 1e-5, 1e-5, {80, 56}, true, true, true,
     nullptr, "edge"});

}  // namespace
}  // namespace fxx::edgeComposite_test
