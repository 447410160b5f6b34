// "fstop": one stop per slider unit around 0 (with "linear", +1 on the master doubles every colour
// channel, −1 halves it; the zones weigh their groups by the luminance as a direct formula does);
// sliders from −5 to 5; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "framework/OperatorManager.h"
#include "ops/colour/FStop.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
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

// A channel of about 1e16 and more decodes past a float: it takes both curves' power segments at
// once, E(D(v) g) = (v + 0.055) g^(1 / 2.4) - 0.055, in double here, on the lanes and the
// one-pixel rule alike (it was an infinity); a channel that stays within a float keeps the curves.
TEST(FStop, ASampleBeyondWhatLinearLightHoldsStaysANumber) {
    float const values[] = {1e16f, 1e20f, 1e30f, 1e37f, 65504.0f, 0.5f};
    int const n = int(std::size(values));
    auto const source = test::flat(Box(0, 0, 2 * n, 1), Pixel{0, 0, 0, 1}, Image::ALPHA_STRAIGHT);
    for (int x = 0; x < 2 * n; ++x) *reinterpret_cast<Pixel*>(source->pixel(x, 0)) = Pixel{values[x % n], 0.5f, values[x % n], 1};
    for (float stops : {0.0f, 2.0f, -3.0f}) {
        test::Harness h("fstop");
        h.input("input", source);
        for (char const* ch : {"red", "green", "blue"}) h.param((std::string("master.") + ch).c_str(), Value(stops));
        auto cpu = test::cpuEngine();
        test::Result const res = h.eval(Request::whole(Size{2 * n, 1}), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int x = 0; x < 2 * n; ++x) {
            double const v = values[x % n], g = std::exp2(double(stops));
            double const linear = std::pow((v + 0.055) / 1.055, 2.4) * g;
            double const want = 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            float const got = px(*res.image, x, 0)[0];
            ASSERT_TRUE(std::isfinite(got)) << v << " at " << stops;
            EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << v << " at " << stops;
        }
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

// The CPU rows take the sRGB curve's powers and 2^stops on eight lanes in double precision, each
// within a unit in the last place of powf and exp2f, which the family's one-pixel rule takes: a
// pixel through decode, zones, exposure and encode within four units of that rule (within one with
// neutral sliders, where only the curve's two powers differ), NaN where it gives NaN, on opaque values around the curve's knees, negatives, zeros, large values and
// infinities; and a tile whose pixels sit in other lanes (and in a row's last pixels) gives the
// whole frame's bits.
TEST(FStop, LaneRowsKeepToTheOnePixelRuleWithinAUnit) {
    Size const frame{37, 11};
    float const special[] = {0.0f, -0.0f, -0.5f, 1e-30f, 0.003130805f, 0.0031308f, 0.0031309f, 0.04045f, 0.04044f,
                             0.0405f, 0.5f, 1.0f, 1.5f, 40.0f, 3e30f, INFINITY, -INFINITY, NAN};
    auto const source = test::picture(frame, 3);
    std::uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = const_cast<float*>(px(*source, x, y));
            for (int k = 0; k < 3; ++k) {
                std::uint32_t const r = next();
                p[k] = r % 4 == 0 ? special[(r >> 2) % std::size(special)] : float(r % 100000) / 80000.0f;
            }
            p[3] = 1.0f;
        }
    struct Case {
        char const* name;
        bool linear;
        float stops[4][3];  // master, shadows, midtones, highlights: red, green, blue
    } const cases[] = {{"neutral", false, {}},
                       {"master", false, {{0.7f, -1.3f, 2.0f}}},
                       {"zones", false, {{0.25f, 0, 0}, {-2, 0, 1}, {0, 3, 0}, {1.5f, 1.5f, -4}}},
                       {"linear", true, {{-5, 5, 0.5f}, {0, 0, 0}, {1, 1, 1}, {0, -1, 0}}}};
    auto ulps = [](float a, float b) -> long long {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 1LL << 40;
        if (a == b) return 0;
        auto ordered = [](float v) {
            std::int32_t i;
            std::memcpy(&i, &v, sizeof i);
            return i < 0 ? -(long long)(i & 0x7fffffff) : (long long)i;
        };
        return std::llabs(ordered(a) - ordered(b));
    };
    char const* const groups[4] = {"master", "shadows", "midtones", "highlights"};
    char const* const channels[3] = {"red", "green", "blue"};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h("fstop");
        h.input("input", source).param("linear", Value(c.linear));
        color::fstop::Exposure e;
        for (int g = 0; g < 4; ++g) {
            for (int k = 0; k < 3; ++k) h.param((std::string(groups[g]) + "." + channels[k]).c_str(), Value(c.stops[g][k]));
            e.stops[g] = Pixel{c.stops[g][0], c.stops[g][1], c.stops[g][2], 0.0f};
        }
        float const pos[3] = {0, 50, 100}, range[3] = {80, 40, 80};
        for (int z = 0; z < 3; ++z) e.zone[z] = Point2D{pos[z] / 100.0f, range[z] / 50.0f};
        e.linear = c.linear;
        auto cpu = test::cpuEngine();
        test::Result const whole = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(whole.ok && whole.image);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float const* in = px(*source, x, y);
                Pixel const want = color::fstop::apply(e, Pixel{in[0], in[1], in[2], in[3]});
                float const* got = px(*whole.image, x, y);
                float const w[4] = {want.r, want.g, want.b, want.a};
                for (int k = 0; k < 4; ++k)
                    ASSERT_LE(ulps(got[k], w[k]), c.name == std::string("neutral") ? 1 : 4) << x << "," << y << " channel " << k << ": " << got[k] << " against " << w[k]
                                                     << " from " << in[k];
            }
        Box const box(3, 2, 32, 9);
        test::Result const tile = h.eval(Request::tile(frame, box), *cpu);
        ASSERT_TRUE(tile.ok && tile.image);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(ulps(px(*tile.image, x, y)[k], px(*whole.image, x, y)[k]), 0) << x << "," << y << " channel " << k;
    }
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
