// "develop": every step against the development written out in double precision on a chart with
// values beyond 0..1, the documented values, its HLS against OpenCV's float conversion, the white
// level's rules, the output's format, the UI rule for Auto-Equalize and its declaration per host,
// and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <opencv2/imgproc.hpp>

#include "effects/color/develop.h"
#include "effects/color/tests/DevelopReference.h"
#include "framework/UiDefinition.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::develop_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

using test::developReference;
using Settings = test::Settings;

Size const kFrame{64, 40};

test::Result develop(Settings const& s, ImagePtr const& input, bool equalize = true) {
    Harness h("develop");
    for (auto const& [id, v] : s) h.param(id.c_str(), Value(v));
    h.param("equalize", Value(equalize)).input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu);
}

struct Case {
    char const* name;
    Settings values;
    bool equalize = true;
};

Case const kCases[] = {
    {"defaults", {}},
    {"whiteBalanceAndBrightness", {{"temperature", 60}, {"tint", -40}, {"brightness", 30}}},
    {"blacksAndContrast", {{"blacks", 60}, {"contrast", 70}, {"exposure", 0.5}}},
    {"vibranceAndSaturation", {{"vibrance", 80}, {"saturation", -35}, {"contrast", -30}}},
    {"gammaFillRecovery", {{"gamma", 2.2}, {"fill", 40}, {"recovery", 70}, {"exposure", -1.3}}},
    {"everything",
     {{"whitePoint", 0.8}, {"gamma", 1.6}, {"temperature", -70}, {"tint", 90}, {"exposure", 1.2}, {"recovery", 30},
      {"fill", 15}, {"blacks", 20}, {"brightness", -20}, {"contrast", 40}, {"vibrance", -60}, {"saturation", 50}}},
    {"whitePointWithoutEqualize", {{"whitePoint", 0.5}, {"exposure", 1}, {"contrast", 30}}, false},
};

int const cases = test::cases("Develop", "FollowsItsDefinition", kCases, [](Case const& c) {
    ImagePtr const chart = test::chart(Box(1, 2, 41, 26), 4, 23, -0.2f, 1.4f, Image::ALPHA_PREMULT);
    ImagePtr const straight = test::cpuEngine()->straighten(chart);
    test::Result const r = develop(c.values, chart, c.equalize);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    double worst = 0;
    for (int y = chart->dod.y0; y < chart->dod.y1; ++y)
        for (int x = chart->dod.x0; x < chart->dod.x1; ++x) {
            Pixel const want = developReference(test::pixelAt(*straight, x, y), c.values, c.equalize);
            Pixel const got = test::pixelAt(*r.image, x, y);
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::fabs(double((&got.r)[k]) - (&want.r)[k]) / std::max(1.0, std::fabs(double((&want.r)[k]))));
        }
    EXPECT_LT(worst, 1e-5);
});

TEST(Develop, DocumentedValues) {
    ImagePtr const grey = test::flat(Box(0, 0, 2, 1), Pixel{0.3f, 0.3f, 0.3f, 0.9f}, Image::ALPHA_STRAIGHT);
    auto at = [&](Settings const& s, bool equalize = true) { return test::pixelAt(*develop(s, grey, equalize).image, 0, 0); };
    EXPECT_TRUE(test::near(at({{"exposure", 1}}), Pixel{0.6f, 0.6f, 0.6f, 0.9f}));
    EXPECT_TRUE(test::near(at({{"exposure", -4}}), Pixel{0.3f / 16, 0.3f / 16, 0.3f / 16, 0.9f}));
    EXPECT_TRUE(test::near(at({{"temperature", 100}}), Pixel{0.15f, 0.3f, 0.45f, 0.9f}));
    EXPECT_TRUE(test::near(at({{"tint", 100}}), Pixel{0.45f, 0.15f, 0.45f, 0.9f}));
    float const root = std::sqrt(0.3f) * 1.099f - 0.099f;
    EXPECT_TRUE(test::near(at({{"gamma", 2}}), Pixel{root, root, root, 0.9f}));
    EXPECT_TRUE(test::near(at({{"fill", 100}}), Pixel{0.5f, 0.5f, 0.5f, 0.9f}));
    EXPECT_TRUE(test::near(at({{"saturation", -100}}), Pixel{0.3f, 0.3f, 0.3f, 0.9f}));
    // The white level: 0 with Auto-Equalize on counts as 1; off, the white point is not used.
    EXPECT_TRUE(test::near(at({{"whitePoint", 0}}), Pixel{0.3f, 0.3f, 0.3f, 0.9f}));
    EXPECT_TRUE(test::near(at({{"whitePoint", 0.5}}, false), Pixel{0.3f, 0.3f, 0.3f, 0.9f}));
    EXPECT_TRUE(test::near(at({{"whitePoint", 0.5}}), Pixel{0.6f, 0.6f, 0.6f, 0.9f}));
    // Black with gamma 2 stays below 0; blacks 100 takes a dark pixel to 0.
    ImagePtr const black = test::flat(Box(0, 0, 2, 1), Pixel{0, 0, 0, 1}, Image::ALPHA_OPAQUE);
    EXPECT_NEAR(test::pixelAt(*develop({{"gamma", 2}}, black).image, 0, 0).r, -0.099, 1e-6);
    EXPECT_TRUE(test::near(at({{"blacks", 100}}), Pixel{0, 0, 0, 0.9f}));
    // Recovery 100 halves a pixel of luminance 1 and above, leaves one below 0.5.
    ImagePtr const bright = test::flat(Box(0, 0, 2, 1), Pixel{1.2f, 1.2f, 1.2f, 1}, Image::ALPHA_OPAQUE);
    EXPECT_TRUE(test::near(test::pixelAt(*develop({{"recovery", 100}}, bright).image, 0, 0), Pixel{0.6f, 0.6f, 0.6f, 1}));
    EXPECT_TRUE(test::near(at({{"recovery", 100}}), Pixel{0.3f, 0.3f, 0.3f, 0.9f}));
    // Defaults: negative values raised to 0, values above 1 kept.
    ImagePtr const wide = test::flat(Box(0, 0, 2, 1), Pixel{-0.4f, 1.7f, 0.5f, 1}, Image::ALPHA_OPAQUE);
    EXPECT_TRUE(test::near(test::pixelAt(*develop({}, wide).image, 0, 0), Pixel{0, 1.7f, 0.5f, 1}, 0));
}

// Saturation alone is the HLS round trip with the saturation scaled: OpenCV's float conversion.
TEST(Develop, HlsMatchesOpenCv) {
    ImagePtr const chart = test::chart(Box(0, 0, 32, 20), 4, 31, 0.02f, 0.98f, Image::ALPHA_OPAQUE);
    for (double saturation : {-50.0, 40.0}) {
        test::Result const r = develop({{"saturation", saturation}}, chart);
        ASSERT_TRUE(r.image);
        cv::Mat rgb(20, 32, CV_32FC3), hls;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x) {
                Pixel const p = test::pixelAt(*chart, x, y);
                rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(p.r, p.g, p.b);
            }
        cv::cvtColor(rgb, hls, cv::COLOR_RGB2HLS);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x) hls.at<cv::Vec3f>(y, x)[2] *= float(1 + saturation / 100);
        cv::Mat back;
        cv::cvtColor(hls, back, cv::COLOR_HLS2RGB);
        double worst = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x) {
                Pixel const got = test::pixelAt(*r.image, x, y);
                cv::Vec3f const want = back.at<cv::Vec3f>(y, x);
                for (int c = 0; c < 3; ++c) worst = std::max(worst, double(std::fabs((&got.r)[c] - want[c])));
            }
        EXPECT_LT(worst, 2e-5) << saturation;
    }
}

// The CPU rows take eight pixels at a time and the rest of each row one by one: the same pixel
// gives the same bits either way, for every step at once and for values a chart never holds
// (NaN, infinities, grey, ties between channels, alpha too small to divide).
TEST(Develop, EightPixelRowsEqualThePixelRuleToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, -0.0f, 1e-6f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.3f, -0.4f, 7.0f, inf, -inf, nan, 0.00005f};
    int const rows = 64;
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (Settings const& s : {Settings{{"vibrance", 60}, {"saturation", -30}},
                                  Settings{{"whitePoint", 0.8}, {"gamma", 1.6}, {"temperature", -70}, {"tint", 90}, {"exposure", 1.2},
                                           {"recovery", 30}, {"fill", 15}, {"blacks", 20}, {"brightness", -20}, {"contrast", 40},
                                           {"vibrance", -60}, {"saturation", 50}}}) {
            Harness h("develop");
            for (auto const& [id, v] : s) h.param(id.c_str(), Value(v));
            h.input("input", input);
            test::Result const r = h.eval(Request::whole(Size{15, rows}), *test::cpuEngine());
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(test::laneTailMismatch(*r.image), "");
        }
    }
}

// NaN settings and pixels render without failing.
TEST(Develop, NaNNeverFails) {
    ImagePtr const input = test::flat(Box(0, 0, 3, 2), Pixel{NAN, 0.5f, 2.0f, 1}, Image::ALPHA_STRAIGHT);
    for (char const* id : {"whitePoint", "gamma", "temperature", "exposure", "recovery", "fill", "blacks", "contrast", "vibrance", "saturation"}) {
        test::Result const r = develop({{id, std::nan("")}, {"saturation", 10}}, input);
        EXPECT_TRUE(r.ok && r.image) << id;
    }
}

// The output keeps the input's working format whatever format the request names, so the rows
// written fit the picture.
TEST(Develop, OutputKeepsTheInputsFormat) {
    ImagePtr const chart = test::chart(Box(0, 0, 24, 16), 4, 4, 0.0f, 1.0f, Image::ALPHA_OPAQUE);
    Harness h("develop");
    h.param("exposure", Value(1.0)).input("input", chart);
    OpAdapter::ExecContext ec(h.adapter());
    ec.setParam(ID("exposure"), Value(1.0));
    ec.setInput(ID("input"), chart);
    auto const cpu = test::cpuEngine();
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
    ctx.output.format = Image::kFormat_UInt8;
    ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->format, Image::kFormat_Float);
    EXPECT_TRUE(test::near(test::pixelAt(*ctx.image, 5, 7), developReference(test::pixelAt(*chart, 5, 7), {{"exposure", 1}}), 1e-6));
}

// Auto-Equalize shows exactly while the gamma is not 1; a change of the gamma asks for it.
TEST(Develop, EqualizeShowsWhileGammaIsNotOne) {
    boost::intrusive_ptr<Operator> const op(Operator::create("develop"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    using Values = test::TypedValues<ops::Develop>;
    ID const equalize = Values::id(&Values::Params::equalize);
    test::RecordingUiContext ctx;
    ctx.values = Values::of({.gamma = 2});
    ui.changed(Values::id(&Values::Params::gamma), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), std::string("update ") + equalize.c_str()),
              ctx.transcript.end());
    ui.update(equalize, ctx);
    EXPECT_TRUE(ctx.visible.at(equalize));
    ctx.values = Values::of({.gamma = 1});
    ui.update(equalize, ctx);
    EXPECT_FALSE(ctx.visible.at(equalize));
    ctx.values.clear();  // no gamma given reads as its default, 1
    ui.update(equalize, ctx);
    EXPECT_FALSE(ctx.visible.at(equalize));
}

class FlagsHost : public Host {
public:
    explicit FlagsHost(std::uint32_t flags) : flags_(flags) {}
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return flags_; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    std::uint32_t flags_;
};

// Fourteen parameters in order; Auto-Equalize hidden unless the host has the capability.
TEST(Develop, Declarations) {
    for (std::uint32_t flags : {1u, 0x10000001u}) {
        FlagsHost const host(flags);
        boost::intrusive_ptr<Operator> const op(Operator::create("develop"));
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        ASSERT_TRUE(op->init(ctx));
        ASSERT_EQ(ctx.parameters.size(), 14u);
        EXPECT_EQ(ctx.parameters[3].id, ID("equalize"));
        EXPECT_EQ(ctx.parameters[3].definition.flags, flags == 1u ? 0x3u : 0x1u) << flags;
        EXPECT_EQ(ctx.parameters[2].definition.flags, 0x8000006u);
        EXPECT_EQ(ctx.parameters[13].id, ID("saturation"));
    }
}

// The kernel's power is the device's fast one: OpenCL within 5e-5 of the CPU.
int const conformance = test::addConformance(
    {"develop",
     {{"defaults", {}},
      {"everything",
       {{"gamma", Value(1.8)}, {"temperature", Value(30.0)}, {"exposure", Value(0.7)}, {"recovery", Value(40.0)},
        {"fill", Value(10.0)}, {"blacks", Value(15.0)}, {"contrast", Value(25.0)}, {"vibrance", Value(50.0)},
        {"saturation", Value(-20.0)}}}},
     {{"input"}},
     5e-5});

}  // namespace
}  // namespace fxx::develop_test
