// "printerPoints": 25 points leave the picture as it was; with "linear" the master at 37 halves
// every colour channel and at 13 doubles it (12 points a stop); zone groups and the sRGB round
// trip against a direct formula; the sliders' range and default; ganged channels move together;
// the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::printerPoints_test {
namespace {

using test::Request;

// The source picture, the requests and the pixel loops share this size, so source and result can
// be read at the same coordinates.
Size const kFrame{48, 32};

// Reads a pixel as consecutive floats, so the image must hold float channels. The pointer goes
// into the image's own storage and is good only while the image lives.
float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

double decode(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Inverse of decode: the linear segment ends at 0.04045 / 12.92, about 0.0031308. Nothing is
// clamped, so brightened values above 1 stay on the power curve.
double encode(double v) { return v < 0.003130805 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
// Smoothstep from 0 at e0 to 1 at e1. The edges must differ, because their distance is the
// divisor.
double ramp(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
// Weight of a tonal zone at luminance l: 1 at pos, falling smoothly to 0 at two thirds of range on
// either side. With pos 0 and range 1.6 only the falling side is used and it ends near 1.067, so
// black weighs 1, 0.5 about 0.547 and white still about 0.011.
double zone(double pos, double range, double l) {
    l = std::clamp(l, 0.0, 1.0);
    return l < pos ? ramp(pos - range * 0.6666, pos, l) : 1 - ramp(pos, pos + range * 0.6666, l);
}

// Straight colour of an opaque picture, so the operator's straight arithmetic sees it as given.
test::ImagePtr opaquePicture() {
    auto p = test::picture(kFrame, 17);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* q = reinterpret_cast<float*>(p->pixel(x, y));
            // Divides by the old alpha, so this must come before alpha is set to 1. The constant
            // goes first in std::min because a 0 / 0 then yields 1 rather than NaN.
            for (int k = 0; k < 3; ++k) q[k] = std::min(1.0f, q[k] / q[3]);
            q[3] = 1.0f;
        }
    return p;
}

TEST(PrinterPoints, PointsAreTwelfthsOfAStop) {
    struct Case {
        char const* name;
        float master[3];
        float shadowsRed;
        bool linear;
    } const cases[] = {
        {"neutral", {25, 25, 25}, 25, false},
        {"oneStopDarker", {37, 37, 37}, 25, true},
        {"oneStopBrighter", {13, 13, 13}, 25, true},
        {"channels", {31, 19, 40}, 25, true},
        {"srgbWithShadows", {28, 25, 22}, 5, false},
    };
    auto source = opaquePicture();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h("printerPoints");
        h.input("input", source).param("linear", Value(c.linear));
        h.param("master.red", Value(c.master[0])).param("master.green", Value(c.master[1]));
        h.param("master.blue", Value(c.master[2])).param("shadows.red", Value(c.shadowsRed));
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* in = px(*source, x, y);
                double v[3];
                for (int k = 0; k < 3; ++k) v[k] = c.linear ? in[k] : decode(in[k]);
                // Luminance comes from the decoded channels before any gain, so all three channels
                // of a pixel share one zone weight.
                double const l = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
                double const s = zone(0.0, 1.6, l);
                for (int k = 0; k < 3; ++k) {
                    // More points mean less light: 31 gives -0.5 stop (a gain of 0.707), 40 gives
                    // -1.25 stops (0.42).
                    double stops = (c.master[k] - 25) / -12.0;
                    // Zone stops add to the master's before the exponential. Red shadows at 5 give
                    // 1.667 stops times the weight, so with the master at 28 black gets 1.417.
                    // Sliders left at 25 add 0, which is why midtones and highlights are absent
                    // here.
                    if (k == 0) stops += (c.shadowsRed - 25) / -12.0 * s;
                    double const out = v[k] * std::exp2(stops);
                    // Outside linear mode the gain applies to light, not to the stored value: one
                    // stop down takes 0.5 to about 0.361, not 0.25.
                    double const want = c.linear ? out : encode(out);
                    ASSERT_NEAR(px(*res.image, x, y)[k], want, 2e-5) << x << "," << y << " channel " << k;
                }
                ASSERT_EQ(px(*res.image, x, y)[3], 1.0f);
            }
    }
}

TEST(PrinterPoints, SlidersRunFromMinus25To75AroundTwentyFive) {
    // Running init against a recording context captures the parameter definitions without
    // rendering anything.
    test::RecordingInitContext ctx;
    std::unique_ptr<Operator> op(OperatorManager::get().create(ID("printerPoints")));
    ASSERT_TRUE(op && op->init(ctx));
    for (char const* group : {"master", "shadows", "midtones", "highlights"})
        for (char const* channel : {"red", "green", "blue"}) {
            std::string const id = std::string(group) + "." + channel;
            auto const* p = ctx.parameter(ID(id.c_str()));
            ASSERT_NE(p, nullptr) << id;
            EXPECT_EQ(p->definition.defaultValue.toFloat(), 25.0f) << id;
            EXPECT_EQ(p->definition.sliderMin.toFloat(), -25.0f) << id;
            EXPECT_EQ(p->definition.sliderMax.toFloat(), 75.0f) << id;
        }
}

TEST(PrinterPoints, GangedChannelsMoveTogether) {
    std::unique_ptr<Operator> op(OperatorManager::get().create(ID("printerPoints")));
    ASSERT_TRUE(op && op->uiDef());
    test::RecordingUiContext ctx;
    // Green starts apart from red so that a copy in either direction shows up. The steps below
    // build on the values left by the previous one.
    ctx.values = ValueMap{{ID("midtones.red"), Value(25.0f)}, {ID("midtones.green"), Value(40.0f)},
                          {ID("midtones.blue"), Value(25.0f)}, {ID("midtones.gang"), Value(false)}};
    op->uiDef()->changed(ID("midtones.green"), ctx);
    EXPECT_EQ(ctx.values[ID("midtones.red")].toFloat(), 25.0f) << "not ganged";
    ctx.values[ID("midtones.gang")] = Value(true);
    // Switching the gang on takes red as the source, so green drops from 40 to 25. Later edits
    // spread from whichever channel changed.
    op->uiDef()->changed(ID("midtones.gang"), ctx);
    EXPECT_EQ(ctx.values[ID("midtones.green")].toFloat(), 25.0f) << "ganging copies red";
    // The new value is stored before changed() is called, since the call passes only the
    // parameter's id.
    ctx.values[ID("midtones.blue")] = Value(50.0f);
    op->uiDef()->changed(ID("midtones.blue"), ctx);
    EXPECT_EQ(ctx.values[ID("midtones.red")].toFloat(), 50.0f);
    EXPECT_EQ(ctx.values[ID("midtones.green")].toFloat(), 50.0f);
}

// The initializer runs for its side effect, registering the table during static initialization.
// The cases cover both the sRGB and the linear path.
int const conformance = [] {
    test::Conformance c{"printerPoints",
                        {{"defaults", {}},
                         {"graded",
                          {{"master.red", Value(30.0f)}, {"highlights.blue", Value(10.0f)}, {"shadows.green", Value(60.0f)}}},
                         {"linear", {{"linear", Value(true)}, {"midtones.red", Value(0.0f)}}}}};
    c.tolerance = 1e-4;  // pow and exp2 of the two engines
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::printerPoints_test
