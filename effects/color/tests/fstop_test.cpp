// "fstop": one stop per slider unit around 0 (with "linear", +1 on the master doubles every colour
// channel, −1 halves it; the zones weigh their groups by the luminance as a direct formula does);
// sliders from −5 to 5; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/OperatorManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::fstop_test {
namespace {

using test::Request;

Size const kFrame{40, 30};

float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

double ramp(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double zone(double pos, double range, double l) {
    l = std::clamp(l, 0.0, 1.0);
    return l < pos ? ramp(pos - range * 0.6666, pos, l) : 1 - ramp(pos, pos + range * 0.6666, l);
}

TEST(FStop, StopsPerUnitInLinearLight) {
    struct Case {
        char const* name;
        float master;
        float highlights;
        float midtonesPos;
    } const cases[] = {{"double", 1, 0, 50}, {"half", -1, 0, 50}, {"highlights", 0, 2, 50}, {"movedZone", 0.5f, -1.5f, 30}};
    auto source = test::picture(kFrame, 8);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h("fstop");
        h.input("input", source).param("linear", Value(true));
        for (char const* ch : {"red", "green", "blue"}) {
            h.param((std::string("master.") + ch).c_str(), Value(c.master));
            h.param((std::string("highlights.") + ch).c_str(), Value(c.highlights));
        }
        h.param("midtones.pos", Value(c.midtonesPos));
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        // The arithmetic is on straight colour; the result says which form it is in.
        bool const straight = res.image->alphaType == Image::ALPHA_STRAIGHT;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* in = px(*source, x, y);
                double const a = in[3];
                double v[3];
                for (int k = 0; k < 3; ++k) v[k] = in[k] / a;  // straight colour
                double const l = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
                double const gain = std::exp2(c.master + c.highlights * zone(1.0, 1.6, l));
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(px(*res.image, x, y)[k], v[k] * gain * (straight ? 1.0 : a), 2e-5) << x << "," << y << " channel " << k;
                ASSERT_NEAR(px(*res.image, x, y)[3], a, 1e-6);
            }
    }
}

// With "linear" off and every slider neutral the picture goes through the sRGB decode and encode
// alone: the straight input again, to float rounding.
TEST(FStop, NeutralSlidersGiveTheSrgbRoundTrip) {
    auto const source = test::picture(kFrame, 5);
    test::Harness h("fstop");
    h.input("input", source);
    auto cpu = test::cpuEngine();
    test::Result const res = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(res.ok && res.image);
    ASSERT_EQ(res.image->alphaType, Image::ALPHA_STRAIGHT);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int k = 0; k < 4; ++k) {
                double const a = px(*source, x, y)[3];
                double const want = k == 3 ? a : px(*source, x, y)[k] / a;
                ASSERT_NEAR(px(*res.image, x, y)[k], want, 2e-6) << x << "," << y << " channel " << k;
            }
}

// A zone's output is the "extract" child's luminance matte at the zone's position and range: at the
// defaults, the midtones' 50 and 40.
TEST(FStop, MidtonesMatteIsTheExtractAtItsZone) {
    auto const source = test::picture(kFrame, 9);
    auto cpu = test::cpuEngine();
    test::Harness fstop("fstop");
    fstop.input("input", source);
    test::Harness extract("extract");
    extract.input("input", source).param("position", Value(50.0f)).param("range", Value(40.0f));
    for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(3, 4, 30, 21))}) {
        test::Result const got = fstop.eval(r, *cpu, "midtones");
        test::Result const want = extract.eval(r, *cpu);
        ASSERT_TRUE(got.image && want.image);
        EXPECT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(got.image->channelMask, want.image->channelMask);
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, want.image->dod), 0.0);
    }
}

TEST(FStop, SlidersRunFromMinus5To5AroundZero) {
    test::RecordingInitContext ctx;
    std::unique_ptr<Operator> op(OperatorManager::get().create(ID("fstop")));
    ASSERT_TRUE(op && op->init(ctx));
    auto const* p = ctx.parameter(ID("shadows.green"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->definition.defaultValue.toFloat(), 0.0f);
    EXPECT_EQ(p->definition.sliderMin.toFloat(), -5.0f);
    EXPECT_EQ(p->definition.sliderMax.toFloat(), 5.0f);
}

int const conformance = [] {
    test::Conformance c{"fstop",
                        {{"defaults", {}},
                         {"graded", {{"master.red", Value(1.5f)}, {"shadows.blue", Value(-2.0f)}, {"highlights.green", Value(3.0f)}}}}};
    c.tolerance = 1e-4;  // pow and exp2 of the two engines
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::fstop_test
