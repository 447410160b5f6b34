// "extract" on the CPU engine: every measure against its definition in double precision, hue and
// saturation against OpenCV's HSV conversion, the window's known values, the output forms and
// the layouts it hands on.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops/matte/extract.h"
#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::extract_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The band window: 1 at p, 0 from p -/+ 0.6666 w on; a window of no width is 1 exactly at p.
double window(double p, double w, double v) {
    v = std::clamp(v, 0.0, 1.0);
    if (w == 0) return v == p ? 1 : 0;
    auto smoothstep = [](double e0, double e1, double x) {
        double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    return v < p ? smoothstep(p - 0.6666 * w, p, v) : 1 - smoothstep(p, p + 0.6666 * w, v);
}

// A frame of colours in [0, 1] with greys, primaries and mixtures in it, premultiplied, alpha in
// [0.25, 1].
Size const kFrame{48, 24};
ImagePtr colours() {
    return test::image(kFrame, Box(0, 0, 48, 24), Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, [](int x, int y) {
        float const a = 0.25f + 0.75f * float((x * 7 + y * 3) % 11) / 10.0f;
        if (y == 0) {  // greys, black and white
            float const v = float(x % 12) / 11.0f;
            return Pixel{v * a, v * a, v * a, a};
        }
        float const r = 0.5f + 0.5f * std::sin(float(x) * 0.31f + float(y) * 0.17f);
        float const g = 0.5f + 0.5f * std::sin(float(x) * 0.13f - float(y) * 0.29f + 2.0f);
        float const b = y % 5 == 0 ? r : 0.5f + 0.5f * std::sin(float(x + y) * 0.23f + 4.0f);  // some ties
        return Pixel{r * a, g * a, b * a, a};
    });
}

// Hue in degrees and saturation of a pixel's colour, by OpenCV. Both stay the same when the colour
// is scaled, and OpenCV adds a float epsilon to its divisors, so it is given the colour scaled to a
// largest component of 1.
cv::Vec3f hsvOf(Pixel const& p) {
    double const k = std::max({p.r, p.g, p.b}) > 0 ? 1.0 / std::max({p.r, p.g, p.b}) : 1.0;
    cv::Mat rgb(1, 1, CV_32FC3, cv::Scalar(p.r * k, p.g * k, p.b * k)), hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    return hsv.at<cv::Vec3f>(0, 0);
}

// The matte of one premultiplied pixel by the definitions.
double expected(int mode, bool linear, double p, double w, Pixel const& px) {
    double const r = px.r, g = px.g, b = px.b, a = px.a;
    double v = 0;
    switch (mode) {
    case 1: {
        cv::Vec3f const hsv = hsvOf(px);
        double const f = hsv[0] / 360.0, s = hsv[1];
        if (s == 0) return 0;
        if (linear) return std::clamp(f * s, 0.0, 1.0);
        double const q = p > 0.5 ? p - 1 : p;
        return std::clamp(s * (window(q, w / 2, f) + window(q + 1, w / 2, f)), 0.0, 1.0);
    }
    case 0: v = 0.299 * r + 0.587 * g + 0.114 * b; break;
    case 2: v = hsvOf(px)[1]; break;
    case 3: v = (r + g + b) / 3; break;
    case 4: v = r; break;
    case 5: v = g; break;
    case 6: v = b; break;
    case 7: v = (g + b) / 2; break;
    case 8: v = (r + b) / 2; break;
    case 9: v = (r + g) / 2; break;
    case 10: v = a; break;
    default: v = 0; break;
    }
    return std::clamp(linear ? v : window(p, w, v), 0.0, 1.0);
}

struct ModeCase {
    char const* name;
    Value selection;
    int mode;  // what the selection stands for
    bool linear;
    double position, range;
};
void PrintTo(ModeCase const& c, std::ostream* os) { *os << c.name; }

class ExtractModes : public ::testing::TestWithParam<ModeCase> {};

// Every measure, windowed and linear, as a one-channel matte over the request within the input.
TEST_P(ExtractModes, MatchTheirDefinitions) {
    ModeCase const& c = GetParam();
    Harness h("extract");
    ImagePtr const input = colours();
    h.input("input", input)
        .param("selection", c.selection)
        .param("linear", Value(c.linear))
        .param("position", Value(c.position))
        .param("range", Value(c.range));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(kFrame, Box(-4, 0, 40, 30)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    ASSERT_EQ(r.image->dod, Box(0, 0, 40, 24));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            Pixel const px = test::pixelAt(*input, x, y);
            ASSERT_NEAR(test::at(*r.image, x, y), expected(c.mode, c.linear, c.position / 100, c.range / 50, px), 2e-5)
                << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractModes,
    ::testing::Values(ModeCase{"luminance", Value(std::int32_t(0)), 0, false, 100, 80},
                      ModeCase{"luminanceMidtones", Value(std::int32_t(0)), 0, false, 50, 20},
                      ModeCase{"hueRed", Value(std::int32_t(1)), 1, false, 0, 50},
                      ModeCase{"hueGreen", Value(std::int32_t(1)), 1, false, 33.33, 80},
                      ModeCase{"hueMagenta", Value(std::int32_t(1)), 1, false, 85, 30},
                      ModeCase{"hueLinear", Value(std::int32_t(1)), 1, true, 100, 80},
                      ModeCase{"saturation", Value(std::int32_t(2)), 2, false, 60, 40},
                      ModeCase{"saturationLinear", Value(std::int32_t(2)), 2, true, 100, 80},
                      ModeCase{"average", Value(std::int32_t(3)), 3, false, 40, 60},
                      ModeCase{"red", Value(std::int32_t(4)), 4, true, 100, 80},
                      ModeCase{"green", Value(std::int32_t(5)), 5, false, 70, 30},
                      ModeCase{"blue", Value(std::int32_t(6)), 6, false, 20, 50},
                      ModeCase{"cyan", Value(std::int32_t(7)), 7, true, 100, 80},
                      ModeCase{"magenta", Value(std::int32_t(8)), 8, false, 50, 50},
                      ModeCase{"yellow", Value(std::int32_t(9)), 9, false, 90, 10},
                      ModeCase{"alphaByNumber", Value(std::int32_t(10)), 10, false, 60, 40},
                      ModeCase{"alphaByName", Value(String("Alpha")), 10, true, 100, 80},
                      ModeCase{"byName", Value(String("Magenta")), 8, true, 100, 80},
                      ModeCase{"nameOfNoMode", Value(String("Chroma")), 0, false, 100, 80},
                      ModeCase{"numberOfNoMode", Value(std::int32_t(12)), -1, false, 0, 50},
                      ModeCase{"negativeNumber", Value(std::int32_t(-3)), -1, true, 100, 80}));

// Eight pixels of a row are measured at a time and the row's end one by one: the same colours give
// the same bits either way, in every measure and form.
TEST(Extract, RowEndsMatchTheirLanes) {
    std::vector<Pixel> row{{0.9f, 0.2f, 0.1f, 1}, {0.3f, 0.6f, 0.6f, 0.8f}, {0.5f, 0.5f, 0.5f, 0.5f},
                           {0.1f, 0.2f, 0.7f, 1},  {0.25f, 0.8f, 0.3f, 1},  {0, 0, 0, 0.3f},
                           {1.2f, -0.1f, 0.4f, 1}, {0.6f, 0.05f, 0.55f, 0.9f}};
    for (int i = 0; i < 3; ++i) row.push_back(row[std::size_t(i)]);  // pixels 8 to 10 repeat 0 to 2
    auto const cpu = test::cpuEngine();
    for (std::int32_t mode = 0; mode <= 11; ++mode)
        for (bool linear : {false, true})
            for (std::int32_t mask : {1, 15}) {
                Harness h("extract");
                h.input("input", test::row(row))
                    .param("selection", Value(mode))
                    .param("linear", Value(linear))
                    .param("channelMask", Value(mask))
                    .param("position", Value(mode == 1 ? 10.0 : 45.0))
                    .param("range", Value(mode == 1 ? 40.0 : 60.0));
                test::Result const r = h.eval(Request::whole(Size{11, 1}), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                for (int x = 0; x < 3; ++x)
                    for (int c = 0; c < Image::channelCount(r.image->channelMask); ++c)
                        ASSERT_EQ(test::at(*r.image, x, 0, c), test::at(*r.image, x + 8, 0, c))
                            << "mode " << mode << " linear " << linear << " mask " << mask << " pixel " << x;
            }
}

// The matte's rows as a parent makes them (op_extract::matteRow) hold the bits of the operator's
// one-channel matte, from any column on (the eight-pixel groups then fall elsewhere), in every
// measure, windowed and linear; so do the rows of the premultiplied form premultiplied once more
// (op_extract::premultipliedTwiceRow): the operator's premultiplied form with its colour times its
// alpha, worked here pixel by pixel.
TEST(Extract, MatteRowsEqualTheOperatorsMatte) {
    struct RowCase {
        ops::Extract::Measure measure;
        bool linear;
        float position, range;
    };
    using M = ops::Extract::Measure;
    auto const cpu = test::cpuEngine();
    ImagePtr const input = colours();
    for (RowCase const& c : {RowCase{M::Luminance, false, 100, 80}, RowCase{M::Luminance, false, 50, 20},
                             RowCase{M::Luminance, true, 100, 80}, RowCase{M::Hue, false, 85, 30},
                             RowCase{M::Saturation, false, 60, 40}, RowCase{M::Average, true, 100, 80},
                             RowCase{M::Blue, false, 20, 50}, RowCase{M::Alpha, false, 60, 0},
                             RowCase{M(12), false, 0, 50}}) {
        Harness h("extract");
        h.input("input", input)
            .param("selection", Value(std::int32_t(c.measure)))
            .param("linear", Value(c.linear))
            .param("position", Value(double(c.position)))
            .param("range", Value(double(c.range)));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ops::Extract::Params const p{.selection = c.measure, .position = c.position, .range = c.range, .linear = c.linear};
        std::vector<float> row(std::size_t(kFrame.width));
        for (int x0 : {0, 3, 17})
            for (int y = 0; y < kFrame.height; ++y) {
                int const n = kFrame.width - x0;
                op_extract::matteRow(p, reinterpret_cast<float const*>(input->pixel(x0, y)), row.data(), n);
                ASSERT_EQ(std::memcmp(row.data(), r.image->pixel(x0, y), std::size_t(n) * sizeof(float)), 0)
                    << "measure " << int(c.measure) << " from " << x0 << " row " << y;
            }
        h.param("premultiply", Value(true)).param("channelMask", Value(std::int32_t(Image::kChannelMask_RGBA)));
        test::Result const form = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(form.ok && form.image);
        std::vector<float> twice(4 * std::size_t(kFrame.width));
        for (int x0 : {0, 3, 17})
            for (int y = 0; y < kFrame.height; ++y) {
                op_extract::premultipliedTwiceRow(p, reinterpret_cast<float const*>(input->pixel(x0, y)), twice.data(),
                                                  kFrame.width - x0);
                for (int x = x0; x < kFrame.width; ++x) {
                    float const* o = reinterpret_cast<float const*>(form.image->pixel(x, y));
                    float const want[4] = {o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]};
                    ASSERT_EQ(std::memcmp(want, &twice[4 * std::size_t(x - x0)], sizeof want), 0)
                        << "measure " << int(c.measure) << " from " << x0 << " at " << x << "," << y;
                }
            }
    }
}

// The default window is an S-shaped rise over the whole range, in a one-channel opaque matte.
TEST(Extract, DefaultWindowKnownValues) {
    double const want[][2] = {{0, 0.0112}, {0.25, 0.212}, {0.5, 0.5467}, {0.75, 0.8609}, {1, 1}};
    std::vector<Pixel> greys;
    for (auto const& w : want) greys.push_back(Pixel{float(w[0]), float(w[0]), float(w[0]), 1});
    Harness h("extract");
    h.input("input", test::row(greys));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{5, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(test::at(*r.image, x, 0), want[x][1], 1e-4) << want[x][0];
}

// Hue on pure and mixed colours: linear gives the hue fraction, a window at red wraps around to
// the magenta-reds, and saturation scales the windowed hue.
TEST(Extract, HueKnownValues) {
    auto hueAt = [](float degrees) {  // fully saturated, full value
        float const h = degrees / 60.0f;
        auto f = [h](float n) {
            float const k = std::fmod(n + h, 6.0f);
            return 1.0f - std::max(0.0f, std::min({k, 4.0f - k, 1.0f}));
        };
        return Pixel{f(5), f(3), f(1), 1};
    };
    std::vector<Pixel> const pixels{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.4f, 0.4f, 0.4f, 1},
                                    hueAt(350), hueAt(330), {0.5f, 1, 0.5f, 1}};
    auto const cpu = test::cpuEngine();
    auto run = [&](bool linear, double position, double range) {
        Harness h("extract");
        h.input("input", test::row(pixels))
            .param("selection", Value(String("Hue")))
            .param("linear", Value(linear))
            .param("position", Value(position))
            .param("range", Value(range));
        test::Result const r = h.eval(Request::whole(Size{7, 1}), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        std::vector<float> v;
        for (int x = 0; x < 7; ++x) v.push_back(test::at(*r.image, x, 0));
        return v;
    };
    std::vector<float> const linear = run(true, 100, 80);
    EXPECT_NEAR(linear[0], 0, 1e-6);
    EXPECT_NEAR(linear[1], 1.0 / 3, 1e-6);
    EXPECT_NEAR(linear[2], 2.0 / 3, 1e-6);
    EXPECT_EQ(linear[3], 0.0f);  // grey: no hue
    std::vector<float> const red = run(false, 0, 50);
    EXPECT_NEAR(red[0], 1, 1e-6);
    EXPECT_NEAR(red[4], 0.9803, 1e-4);
    EXPECT_NEAR(red[5], 0.8437, 1e-4);
    EXPECT_NEAR(red[1], 0, 1e-6);
    EXPECT_EQ(red[3], 0.0f);
    std::vector<float> const green = run(false, 33.33, 80);
    EXPECT_NEAR(green[1], 1, 1e-4);
    EXPECT_NEAR(green[6], 0.5, 1e-4);  // half saturated
}

// A window of range 0 is 1 exactly at its position (no 0/0) and 0 elsewhere.
TEST(Extract, WindowWithoutWidthIsOneAtThePosition) {
    Harness h("extract");
    h.input("input", test::row({{0.25f, 0.25f, 0.25f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.75f, 0.75f, 1}}))
        .param("selection", Value(String("Red")))
        .param("position", Value(50.0))
        .param("range", Value(0.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{3, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::at(*r.image, 0, 0), 0.0f);
    EXPECT_EQ(test::at(*r.image, 1, 0), 1.0f);
    EXPECT_EQ(test::at(*r.image, 2, 0), 0.0f);
}

struct FormCase {
    char const* name;
    bool premultiply;
    std::int32_t channelMask;
    Image::ChannelMask inputMask;
    Image::ChannelMask outputMask;
    Image::AlphaType alpha;
};
void PrintTo(FormCase const& c, std::ostream* os) { *os << c.name; }

class ExtractForms : public ::testing::TestWithParam<FormCase> {};

// The forms other than the matte: the input's layout with the matte as alpha, premultiplied by it
// or in every channel; prepare reports four channels for them.
TEST_P(ExtractForms, KeepTheInputsLayout) {
    FormCase const& c = GetParam();
    ImagePtr const input = test::image(kFrame, Box(2, 1, 30, 20), c.inputMask, Image::ALPHA_PREMULT, [](int x, int y) {
        float const a = 0.5f + 0.02f * float(x % 20);
        return Pixel{a * float(x) / 30.0f, a * float(y) / 20.0f, a * 0.5f, a};
    });
    Harness h("extract");
    h.input("input", input)
        .param("premultiply", Value(c.premultiply))
        .param("channelMask", Value(c.channelMask))
        .param("selection", Value(String("Red")))
        .param("linear", Value(true));
    Request const request = Request::tile(kFrame, Box(0, 0, 20, 24));
    auto const [ok, out] = h.prepare(request);
    EXPECT_EQ(out.channelMask, 15u);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, c.outputMask);
    EXPECT_EQ(r.image->alphaType, c.alpha);
    ASSERT_EQ(r.image->dod, Box(2, 1, 20, 20));
    int const channels = Image::channelCount(c.outputMask);
    for (int y = 1; y < 20; ++y)
        for (int x = 2; x < 20; ++x) {
            Pixel const p = test::pixelAt(*input, x, y);
            float const m = std::clamp(p.r, 0.0f, 1.0f);
            float want[4];
            if (c.premultiply) want[0] = p.r * m, want[1] = p.g * m, want[2] = p.b * m, want[3] = m;
            else if (c.channelMask == 15) want[0] = p.r, want[1] = p.g, want[2] = p.b, want[3] = m;
            else want[0] = want[1] = want[2] = want[3] = m;
            for (int k = 0; k < channels; ++k) ASSERT_FLOAT_EQ(test::at(*r.image, x, y, k), want[k]) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractForms,
    ::testing::Values(
        FormCase{"colourWithMatte", false, 15, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT},
        FormCase{"premultiplied", true, 1, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT},
        FormCase{"premultipliedAndMask", true, 15, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT},
        FormCase{"matteEverywhere", false, 7, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT},
        FormCase{"rgbWithMatteInItsAlphaSlot", false, 15, Image::kChannelMask_RGB, Image::kChannelMask_RGB, Image::ALPHA_OPAQUE},
        FormCase{"twoChannels", false, 15, Image::kChannelMask_Dual, Image::kChannelMask_Dual, Image::ALPHA_OPAQUE}));

// The one-channel matte reports one channel; a value of "channelMask" that is not an integer counts
// as 0, a form other than the matte.
TEST(Extract, PrepareReportsTheMattesChannels) {
    Harness h("extract");
    Request const request = Request::whole(kFrame);
    EXPECT_EQ(h.prepare(request).second.channelMask, 1u);
    h.param("channelMask", Value(1.0f));
    EXPECT_EQ(h.prepare(request).second.channelMask, 15u);
}

// A two-channel picture reads as (r, g, 0, 1) and its rows are never stepped past.
TEST(Extract, TwoChannelInputsReadAsKernelsReadThem) {
    ImagePtr const input = test::image(kFrame, Box(0, 0, 48, 24), Image::kChannelMask_Dual, Image::ALPHA_OPAQUE,
                                       [](int x, int y) { return Pixel{float(x) / 48.0f, float(y) / 24.0f, 9, 9}; });
    auto const cpu = test::cpuEngine();
    for (auto const& [selection, want] : {std::pair<char const*, std::function<float(int, int)>>{
                                              "Green", [](int, int y) { return float(y) / 24.0f; }},
                                          {"Blue", [](int, int) { return 0.0f; }},
                                          {"Alpha", [](int, int) { return 1.0f; }},
                                          {"Yellow", [](int x, int y) { return (float(x) / 48.0f + float(y) / 24.0f) / 2; }}}) {
        Harness h("extract");
        h.input("input", input).param("selection", Value(String(selection))).param("linear", Value(true));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_NEAR(test::at(*r.image, x, y), want(x, y), 1e-6) << selection;
    }
}

// Layouts without colour (a matte, an image without channels) are handed on untouched; no input
// gives nothing.
TEST(Extract, HandsOnLayoutsWithoutColour) {
    auto const cpu = test::cpuEngine();
    ImagePtr const matte = test::matte(kFrame, Box(0, 0, 48, 24), [](int x, int) { return float(x) / 48.0f; });
    Image::Descriptor const none{kFrame, Image::kFormat_Float, Image::ChannelMask(0), Image::ALPHA_OPAQUE, Box(0, 0, 48, 24)};
    for (ImagePtr const& input : {matte, ImagePtr(new Image(none))}) {
        Harness h("extract");
        h.input("input", input);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.image, input);
    }
    Harness h("extract");
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

// A request that misses the input gives an empty output.
TEST(Extract, RequestMissingTheInputGivesNoPixels) {
    Harness h("extract");
    h.input("input", test::picture(kFrame, 3, Box(0, 0, 20, 20)));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(kFrame, Box(30, 0, 40, 10)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

int const conformance = test::addConformance(
    {"extract",
     {{"defaults", {}},
      {"midtones", {{"position", Value(50.0)}, {"range", Value(40.0)}}},
      {"hue", {{"selection", Value(std::int32_t(1))}, {"position", Value(20.0)}, {"range", Value(60.0)}}},
      {"saturationLinear", {{"selection", Value(std::int32_t(2))}, {"linear", Value(true)}}},
      {"colourWithMatte", {{"selection", Value(std::int32_t(7))}, {"channelMask", Value(std::int32_t(15))}}},
      {"premultiplied", {{"selection", Value(std::int32_t(10))}, {"premultiply", Value(true)}}}}});

}  // namespace
}  // namespace fxx::extract_test
