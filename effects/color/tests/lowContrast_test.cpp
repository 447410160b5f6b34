// "lowContrast": the whole graph against its four children run by hand with the lift and the
// spread matte written out, the documented lift values, the spread matte's values, the outputs
// "matte" and "spread", the declarations, and the conformance table (tiles equal the whole frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::lowContrast_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 48};

struct Settings {
    double lightBrightness = 100, lightSpread = 200, shadowBrightness = 5;
    double position = 100, range = 80, blur = 0;
};

test::Result lowContrast(Settings const& s, ImagePtr const& input, char const* output = "output",
                         Request r = Request::whole(kFrame)) {
    Harness h("lowContrast");
    h.param("light.brightness", Value(s.lightBrightness))
        .param("light.spread", Value(s.lightSpread))
        .param("shadow.brightness", Value(s.shadowBrightness))
        .param("position", Value(s.position))
        .param("range", Value(s.range))
        .param("blur", Value(s.blur))
        .input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu, output);
}

// The lift written out: w = s (1 - smoothstep(0, 1, L)) on red, green and blue.
ImagePtr lifted(ImagePtr const& straight, double s) {
    ImagePtr out(new Image(straight->descriptor()));
    for (int y = straight->dod.y0; y < straight->dod.y1; ++y)
        for (int x = straight->dod.x0; x < straight->dod.x1; ++x) {
            Pixel const p = test::pixelAt(*straight, x, y);
            double const l = std::clamp(0.299 * p.r + 0.587 * p.g + 0.114 * p.b, 0.0, 1.0);
            float const w = float(s * (1 - l * l * (3 - 2 * l)));
            *reinterpret_cast<Pixel*>(out->pixel(x, y)) = Pixel{p.r + w, p.g + w, p.b + w, p.a};
        }
    return out;
}

// The exclusive-or of two one-channel mattes over the box, 0 outside each.
ImagePtr exclusiveOr(Image const& a, Image const& b, Box const& box) {
    ImagePtr out(new Image(Image::Descriptor{a.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box}));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double const u = test::pixelAt(a, x, y).a, v = test::pixelAt(b, x, y).a;
            *reinterpret_cast<float*>(out->pixel(x, y)) = float(u + v - 2 * u * v);
        }
    return out;
}

// The graph by hand: each child through its own harness over the whole frame.
struct ByHand {
    ImagePtr s, m, bm, x, bp, out;
};

ByHand byHand(Settings const& k, ImagePtr const& input) {
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    ByHand r;
    r.s = lifted(cpu->straighten(input), k.shadowBrightness / 100);
    Harness selection("selection");
    selection.param("position", Value(k.position)).param("range", Value(k.range)).param("blur", Value(k.blur)).input("input", r.s);
    r.m = selection.eval(whole, *cpu).image;
    Harness blur("blur");
    blur.param("size", Value(Point2D{float(k.lightSpread), float(k.lightSpread)})).input("input", r.m);
    r.bm = blur.eval(whole, *cpu).image;
    r.x = exclusiveOr(*r.m, *r.bm, r.s->dod);
    Harness premultiply("premultiply");
    premultiply.input("input", r.s).input("matte", r.x);
    ImagePtr const p = premultiply.eval(whole, *cpu).image;
    blur.input("input", p);
    r.bp = blur.eval(whole, *cpu).image;
    Harness blend("colorBlend");
    blend.param("mode", Value(std::int32_t(1))).param("amount", Value(float(k.lightBrightness)))
        .input("foreground", r.bp).input("background", r.s);
    r.out = blend.eval(whole, *cpu).image;
    return r;
}

TEST(LowContrast, EqualsItsChildrenRunByHand) {
    ImagePtr const input = test::chart(Box(0, 0, kFrame.width, kFrame.height), 4, 29, 0.0f, 1.2f, Image::ALPHA_PREMULT);
    for (Settings const& k : {Settings{}, Settings{250, 60, 20, 70, 50, 10}, Settings{40, 0, 0, 30, 90, 0}}) {
        SCOPED_TRACE(::testing::Message() << k.lightBrightness << " " << k.lightSpread << " " << k.shadowBrightness);
        ByHand const want = byHand(k, input);
        ASSERT_TRUE(want.out && want.m && want.bm);
        test::Result const out = lowContrast(k, input), matte = lowContrast(k, input, "matte"),
                           spread = lowContrast(k, input, "spread");
        ASSERT_TRUE(out.ok && out.image && matte.image && spread.image);
        EXPECT_EQ(out.image->dod, input->dod);
        EXPECT_LT(test::maxDifference(*out.image, *want.out, input->dod), 1e-5);
        EXPECT_LT(test::maxDifference(*matte.image, *want.m, input->dod), 1e-6);
        EXPECT_LT(test::maxDifference(*spread.image, *want.x, input->dod), 1e-5);
        EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(spread.image->channelMask, Image::kChannelMask_A);
    }
}

// A straight input with no lift is S itself, to the bit: the whole frame's light, whose kept rows
// are made as the blur reads them and whose screen is written over the blur, must then give the
// values of "premultiply", "blur" and "colorBlend" run by hand on S and the effect's own spread
// matte, exactly.
TEST(LowContrast, WholeFrameLightIsItsChildrenToTheBit) {
    ImagePtr const input = test::chart(Box(0, 0, kFrame.width, kFrame.height), 4, 29, 0.0f, 1.2f, Image::ALPHA_STRAIGHT);
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    for (Settings const& k : {Settings{100, 200, 0}, Settings{250, 60, 0, 70, 50, 10}}) {
        SCOPED_TRACE(::testing::Message() << k.lightBrightness << " " << k.lightSpread);
        test::Result const out = lowContrast(k, input), spread = lowContrast(k, input, "spread");
        ASSERT_TRUE(out.ok && out.image && spread.image);
        Harness premultiply("premultiply");
        premultiply.input("input", input).input("matte", spread.image);
        Harness blur("blur");
        blur.param("size", Value(Point2D{float(k.lightSpread), float(k.lightSpread)}))
            .input("input", premultiply.eval(whole, *cpu).image);
        Harness blend("colorBlend");
        blend.param("mode", Value(std::int32_t(1))).param("amount", Value(float(k.lightBrightness)))
            .input("foreground", blur.eval(whole, *cpu).image).input("background", input);
        ImagePtr const want = blend.eval(whole, *cpu).image;
        ASSERT_TRUE(want);
        EXPECT_EQ(test::maxDifference(*out.image, *want, input->dod), 0.0);
    }
}

// Light brightness 0 leaves max(S, 0): the lift alone.
TEST(LowContrast, DocumentedLift) {
    ImagePtr const input(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                     Image::ALPHA_STRAIGHT, Box(0, 0, 5, 1)}));
    Pixel const pixels[5] = {{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.8f}, {1, 1, 1, 1}, {1.3f, 1.2f, 1.1f, 1}, {-0.2f, 0.1f, 0.1f, 1}};
    for (int i = 0; i < 5; ++i) *reinterpret_cast<Pixel*>(input->pixel(i, 0)) = pixels[i];
    Settings k;
    k.lightBrightness = 0;
    test::Result const r = lowContrast(k, input);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 0, 0), Pixel{0.05f, 0.05f, 0.05f, 1}));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 1, 0), Pixel{0.525f, 0.525f, 0.525f, 0.8f}));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 2, 0), Pixel{1, 1, 1, 1}));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 3, 0), Pixel{1.3f, 1.2f, 1.1f, 1}));
    double const l = 0.299 * -0.2 + 0.587 * 0.1 + 0.114 * 0.1, w = 0.05 * (1 - l * l * (3 - 2 * l));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 4, 0), Pixel{0, float(0.1 + w), float(0.1 + w), 1}));
    k.shadowBrightness = 30;
    EXPECT_TRUE(test::near(test::pixelAt(*lowContrast(k, input).image, 0, 0), Pixel{0.3f, 0.3f, 0.3f, 1}));
}

// The lift's CPU rows take eight pixels at a time and the rest of each row one by one: the same
// pixel gives the same bits either way (values above 1, alpha too small to divide). With no light
// the output is the lifted picture: the light's blurs mix neighbours, so the values stay finite and
// not negative, where its share is exactly 0.
TEST(LowContrast, LiftsEightPixelRowsEqualThePixelRuleToTheBit) {
    float const values[] = {0.0f, 1e-6f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.3f, 0.4f, 7.0f, 0.00005f, 0.9f, 0.1f};
    int const rows = 40;
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (double shadows : {5.0, 30.0}) {
            Settings k;
            k.lightBrightness = 0;
            k.shadowBrightness = shadows;
            test::Result const r = lowContrast(k, input, "output", Request::whole(Size{15, rows}));
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(test::laneTailMismatch(*r.image), "");
        }
    }
}

// With no light spread the blurred matte is the matte: X = 2a(1 - a), 0.5 where the selection is
// half on, 0 where it is fully on or off.
TEST(LowContrast, SpreadWithoutBlur) {
    ImagePtr const input = test::chart(Box(0, 0, 30, 20), 4, 7, 0.0f, 1.0f, Image::ALPHA_OPAQUE);
    Settings k;
    k.lightSpread = 0;
    k.position = 50;
    k.range = 60;
    test::Result const m = lowContrast(k, input, "matte"), x = lowContrast(k, input, "spread");
    ASSERT_TRUE(m.image && x.image);
    for (int y = 0; y < 20; ++y)
        for (int i = 0; i < 30; ++i) {
            double const a = test::pixelAt(*m.image, i, y).a;
            ASSERT_NEAR(test::pixelAt(*x.image, i, y).a, 2 * a * (1 - a), 1e-6);
        }
}

TEST(LowContrast, DeclarationsAndEdges) {
    boost::intrusive_ptr<Operator> const op(Operator::create("lowContrast"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str());
    EXPECT_EQ(ids, (std::vector<std::string>{"light.brightness", "light.spread", "shadow.brightness", "position", "range", "blur"}));
    EXPECT_EQ(ctx.parameters[3].groups, std::vector<ID>{ID("matte")});
    EXPECT_EQ(ctx.outputs.size(), 3u);
    EXPECT_FALSE(lowContrast({}, ImagePtr()).ok);
    ImagePtr const input = test::flat(Box(0, 0, 10, 10), Pixel{0.2f, 0.4f, 0.6f, 1});
    test::Result const beside = lowContrast({}, input, "output", Request::tile(kFrame, Box(40, 30, 50, 40)));
    ASSERT_TRUE(beside.ok && beside.image);
    EXPECT_TRUE(beside.image->dod.isEmpty());
}

// NaN settings render without failing (a NaN spread blurs nothing).
TEST(LowContrast, NaNNeverFails) {
    ImagePtr const input = test::chart(Box(0, 0, 24, 16), 4, 5, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    double const nan = std::nan("");
    for (Settings k : {Settings{nan}, Settings{100, nan}, Settings{100, 200, nan}, Settings{100, 200, 5, nan, nan, nan}}) {
        for (char const* output : {"output", "matte", "spread"}) EXPECT_TRUE(lowContrast(k, input, output).ok) << output;
    }
}

int const conformance = test::addConformance(
    {"lowContrast",
     {{"defaults", {{"light.spread", Value(30.0)}}},
      {"brightLight", {{"light.brightness", Value(300.0)}, {"light.spread", Value(50.0)}, {"position", Value(60.0)},
                       {"shadow.brightness", Value(0.0)}, {"blur", Value(20.0)}}}}});

int const spreadConformance = test::addConformance(
    {"lowContrast", {{"spreadMatte", {{"light.spread", Value(40.0)}}}}, {{"input"}}, 1e-5, 1e-5, Size{80, 56}, true, true,
     true, nullptr, "spread"});

}  // namespace
}  // namespace fxx::lowContrast_test
