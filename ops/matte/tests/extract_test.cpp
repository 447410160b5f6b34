// "extract" (its luminance window so far) against the window written from its definition in
// double precision, with the known values of the default window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// A window of no width weighs 1 exactly at its position and 0 elsewhere.
double window(double p, double w, double v) {
    if (w == 0) return std::clamp(v, 0.0, 1.0) == p ? 1 : 0;
    auto smoothstep = [](double e0, double e1, double x) {
        double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    v = std::clamp(v, 0.0, 1.0);
    return v < p ? smoothstep(p - 0.6666 * w, p, v) : 1 - smoothstep(p, p + 0.6666 * w, v);
}

float component(Image const& image, int x, int y, int c) { return reinterpret_cast<float const*>(image.pixel(x, y))[c]; }

// A straight grey ramp: luminance x / 10 at column x, alpha 1 on the left half and 0.5 on the right.
ImagePtr greys() {
    Image::Descriptor const d{Size{32, 4}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, 22, 4)};
    ImagePtr image(new Image(d));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 22; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = p[1] = p[2] = float(x) / 10.0f - 0.5f;
            p[3] = y < 2 ? 1.0f : 0.5f;
        }
    return image;
}

struct Case {
    char const* name;
    double position, range;  // as set, percent
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ExtractWindow : public ::testing::TestWithParam<Case> {};

// The matte is the window of the premultiplied luminance, clamped; one channel over the request.
TEST_P(ExtractWindow, MatchesTheDefinition) {
    Case const& c = GetParam();
    Harness h("extract");
    h.param("position", Value(c.position)).param("range", Value(c.range)).input("input", greys());
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(Size{32, 4}, Box(-3, 0, 30, 4)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(r.image->dod, Box(0, 0, 22, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 22; ++x) {
            double const l = (double(float(x) / 10.0f) - 0.5) * (y < 2 ? 1.0 : 0.5);
            EXPECT_NEAR(component(*r.image, x, y, 0), window(c.position / 100, c.range / 50, l), 1e-6) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractWindow,
                         ::testing::Values(Case{"defaults", 100, 80}, Case{"midtones", 50, 40}, Case{"narrow", 30, 10},
                                           Case{"noWidth", 50, 0}, Case{"beyondTheSliders", 140, 120}));

// The default window is an S-shaped rise over the whole range.
TEST(Extract, DefaultWindowKnownValues) {
    double const want[][2] = {{0, 0.0112}, {0.25, 0.212}, {0.5, 0.5467}, {0.75, 0.8609}, {1, 1}};
    Harness h("extract");
    Image::Descriptor const d{Size{5, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, Box(0, 0, 5, 1)};
    ImagePtr input(new Image(d));
    for (int x = 0; x < 5; ++x) {
        float* p = reinterpret_cast<float*>(input->pixel(x, 0));
        p[0] = p[1] = p[2] = float(want[x][0]);
        p[3] = 1;
    }
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{5, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(component(*r.image, x, 0, 0), want[x][1], 1e-4) << want[x][0];
}

// What is not built yet is refused by name rather than computed as something else.
TEST(Extract, RefusesTheMeasuresNotBuilt) {
    auto const cpu = test::cpuEngine();
    for (auto const& [id, value] : {std::pair<char const*, Value>{"selection", Value(std::int32_t(2))},
                                    {"linear", Value(true)},
                                    {"premultiply", Value(true)},
                                    {"channelMask", Value(std::int32_t(15))}}) {
        Harness h("extract");
        h.param(id, value).input("input", greys());
        try {
            h.eval(Request::whole(Size{32, 4}), *cpu);
            ADD_FAILURE() << id << ": no error";
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("extract: ", 0), 0u) << e.what();
        }
    }
}

int const conformance = test::addConformance(
    {"extract", {{"defaults", {}}, {"midtones", {{"position", Value(50.0)}, {"range", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx
