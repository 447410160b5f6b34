// "mathComposite": the 21 modes with the six channel choices against a double-precision loop of
// their definition on charts beyond 0..1; the known answers of the defaults, the black clip, the
// alpha channel, colour ties and colours without hue; the HSV modes against OpenCV's; stored values
// outside the menus; the outputs, missing pictures and boxes; the rule that disables "Black Clip";
// the conformance table.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/compositing/tests/CompositingReference.h"
#include "ops/colour/tests/Chart.h"
#include "framework/UiDefinition.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::mathComposite_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;
namespace mc = test::mathcomposite;

Size const kFrame{24, 18};

char const* const kTypes[] = {"Add",          "Subtract",     "Multiply",    "Screen",       "Difference", "Darken",
                              "Lighten",      "Overlay",      "Soft Light",  "Hard Light",   "Vivid Light",
                              "Linear Light", "Pin Light",    "Color Burn",  "Linear Burn",  "Darker Color",
                              "Color Dodge",  "Linear Dodge", "Lighter Color", "Hue",        "Saturation"};
char const* const kChannels[] = {"RGB", "RGBA", "Alpha", "Red", "Green", "Blue"};
unsigned const kMasks[] = {7, 15, 8, 1, 2, 4};

test::Harness math(ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("mathComposite");
    h.input("foreground", fg).input("background", bg);
    return h;
}

// The largest difference relative to the larger of 1 and the wanted value.
double relative(Pixel const& got, Pixel const& want) {
    double worst = 0;
    for (int c = 0; c < 4; ++c) {
        double const w = (&want.r)[c], g = (&got.r)[c];
        worst = std::max(worst, std::fabs(g - w) / std::max(1.0, std::fabs(w)));
    }
    return worst;
}

TEST(MathComposite, EveryModeAndChannelChoiceIsItsDefinition) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::chart(Box(0, 0, 24, 18), 4, 1, -0.5f, 1.5f);
    ImagePtr const bg = test::chart(Box(0, 0, 24, 18), 4, 2, -0.5f, 1.5f);
    for (int mode = 0; mode < 21; ++mode)
        for (int k = 0; k < 6; ++k)
            for (auto [level, clip] : {std::pair{100.0, 0.0}, std::pair{150.0, 25.0}}) {
                SCOPED_TRACE(std::string(kTypes[mode]) + " / " + kChannels[k] + " level " + std::to_string(level));
                test::Harness h = math(fg, bg);
                h.param("type", Value(String(kTypes[mode]))).param("channels", Value(String(kChannels[k])));
                h.param("level", Value(level)).param("blackClip", Value(clip));
                test::Result const r = h.eval(Request::whole(kFrame), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                double const K = k == 2 ? 0.0 : double(float(clip) / 100.0f);
                double worst = 0;
                for (int y = 0; y < kFrame.height; ++y)
                    for (int x = 0; x < kFrame.width; ++x) {
                        Pixel const want = mc::expected(pixelAt(*fg, x, y), pixelAt(*bg, x, y), mode, kMasks[k],
                                                        double(float(level) / 100.0f), K);
                        worst = std::max(worst, relative(pixelAt(*r.image, x, y), want));
                    }
                EXPECT_LT(worst, 1e-5);
            }
}

struct KnownCase {
    char const* name;
    Pixel f, b;
    std::vector<std::pair<char const*, Value>> params;
    Pixel want;
};

KnownCase const kKnown[] = {
    {"defaultsAdd", {0.25f, 1.5f, -0.5f, 0.5f}, {0.5f, 0.25f, 0.75f, 0.25f}, {}, {0.75f, 1.75f, 0.25f, 0.5f}},
    {"blackClipHalf", {0.5f, 0.75f, 1.0f, 0.5f}, {0, 0, 0, 0}, {{"blackClip", Value(50.0)}}, {0.0f, 0.5f, 1.0f, 0.5f}},
    {"alphaAddClamped", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.75f},
     {{"channels", Value(String("Alpha"))}, {"level", Value(150.0)}, {"blackClip", Value(90.0)}},
     {0.25f, 0.5f, 0.75f, 1.0f}},
    {"alphaAdd", {0.25f, 0.5f, 0.75f, 0.2f}, {0.5f, 0.5f, 0.5f, 0.3f},
     {{"channels", Value(String("Alpha"))}, {"level", Value(200.0)}, {"blackClip", Value(60.0)}},
     {0.25f, 0.5f, 0.75f, 0.7f}},
    {"levelZeroMultiply", {0.5f, 0.6f, 0.7f, 0.8f}, {0.4f, 0.4f, 0.4f, 1.0f},
     {{"type", Value(String("Multiply"))}, {"level", Value(0.0)}}, {0, 0, 0, 0.8f}},
    // Equal lumas: the background whole (its alpha shows under "RGBA").
    {"darkerColorTie", {0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 0.5f},
     {{"type", Value(String("Darker Color"))}, {"channels", Value(String("RGBA"))}}, {0.2f, 0.4f, 0.6f, 0.5f}},
    {"lighterColorTie", {0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 0.5f},
     {{"type", Value(String("Lighter Color"))}, {"channels", Value(String("RGBA"))}}, {0.2f, 0.4f, 0.6f, 0.5f}},
    {"colorBurnOfZero", {0.0f, 0.5f, 0.0f, 1.0f}, {0.3f, 0.9f, 1.0f, 1.0f}, {{"type", Value(String("Color Burn"))}},
     {0.0f, 0.8f, 0.0f, 1.0f}},
    {"colorDodgeOfOne", {1.0f, 0.5f, 1.0f, 1.0f}, {0.3f, 0.2f, 0.0f, 1.0f}, {{"type", Value(String("Color Dodge"))}},
     {1.0f, 0.4f, 1.0f, 1.0f}},
    // The colour choices compare the processed foreground: clipped at 50 %, (0.6, 0.6, 0.6) is
    // (0.2, 0.2, 0.2), darker than the background's 0.4, so "Darker Color" takes it.
    {"darkerColorOfTheClippedForeground", {0.6f, 0.6f, 0.6f, 1.0f}, {0.4f, 0.4f, 0.4f, 1.0f},
     {{"type", Value(String("Darker Color"))}, {"blackClip", Value(50.0)}}, {0.2f, 0.2f, 0.2f, 1.0f}},
    // A grey has no hue: "Hue" of a grey foreground is the grey of the background's value, and
    // "Saturation" over a grey background likewise (not a red); the alpha is the background's.
    {"hueOfAGrey", {0.5f, 0.5f, 0.5f, 1.0f}, {0.2f, 0.8f, 0.4f, 0.6f},
     {{"type", Value(String("Hue"))}, {"channels", Value(String("RGBA"))}}, {0.8f, 0.8f, 0.8f, 0.6f}},
    {"saturationOverAGrey", {0.9f, 0.1f, 0.1f, 1.0f}, {0.3f, 0.3f, 0.3f, 0.6f},
     {{"type", Value(String("Saturation"))}, {"channels", Value(String("RGBA"))}}, {0.3f, 0.3f, 0.3f, 0.6f}},
    // The light modes blend the alpha too: P = 0.5, Bc = 0.8 gives 2 Bc P = 0.8.
    {"hardLightAlpha", {0.8f, 0.6f, 0.4f, 0.5f}, {0.3f, 0.6f, 0.9f, 0.8f},
     {{"type", Value(String("Hard Light"))}, {"channels", Value(String("Alpha"))}}, {0.8f, 0.6f, 0.4f, 0.8f}},
    // Values outside the menus: a channel index past the mask table counts as "RGB", a type past the
    // blend table leaves the processed foreground.
    {"channelNineIsRgb", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {{"channels", Value(std::int32_t(9))}},
     {0.75f, 1.0f, 1.25f, 0.5f}},
    {"channelUnknownTextIsRgb", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f},
     {{"channels", Value(String("Purple"))}}, {0.75f, 1.0f, 1.25f, 0.5f}},
    {"channelNegativeIsRgb", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f},
     {{"channels", Value(std::int32_t(-3))}}, {0.75f, 1.0f, 1.25f, 0.5f}},
    {"typePastTheTable", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f},
     {{"type", Value(std::int32_t(40))}, {"level", Value(200.0)}}, {0.5f, 1.0f, 1.5f, 0.5f}},
    {"typeUnknownText", {0.25f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {{"type", Value(String("Glow"))}},
     {0.25f, 0.5f, 0.75f, 0.5f}},
};

int const known = test::cases("MathComposite", "KnownAnswers", kKnown, [](KnownCase const& c) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    test::Harness h = math(test::flat(box, c.f, Image::ALPHA_STRAIGHT), test::flat(box, c.b, Image::ALPHA_STRAIGHT));
    for (auto const& [id, value] : c.params) h.param(id, value);
    test::Result const r = h.eval(Request::whole(Size{4, 4}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 2, 1), c.want, 1e-6));
});

// OpenCV's float HSV (hue in degrees): the hue of one picture with the saturation and value of the
// other, converted back.
Pixel viaOpenCv(Pixel const& hueFrom, Pixel const& rest, bool hueMode) {
    cv::Mat3f rgb(1, 2);
    rgb(0, 0) = cv::Vec3f(hueFrom.r, hueFrom.g, hueFrom.b);
    rgb(0, 1) = cv::Vec3f(rest.r, rest.g, rest.b);
    cv::Mat3f hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    cv::Vec3f const a = hsv(0, 0), b = hsv(0, 1);
    cv::Mat3f mixed(1, 1);
    mixed(0, 0) = hueMode ? cv::Vec3f(a[0], b[1], b[2]) : cv::Vec3f(b[0], a[1], b[2]);
    cv::Mat3f back;
    cv::cvtColor(mixed, back, cv::COLOR_HSV2RGB);
    return Pixel{back(0, 0)[0], back(0, 0)[1], back(0, 0)[2], 0};
}

TEST(MathComposite, TheHsvModesAreOpenCvsWhereAHueExists) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::chart(Box(0, 0, 24, 18), 4, 5, 0.0f, 1.0f);
    ImagePtr const bg = test::chart(Box(0, 0, 24, 18), 4, 6, 0.0f, 1.0f);
    for (bool hue : {true, false}) {
        SCOPED_TRACE(hue ? "Hue" : "Saturation");
        test::Harness h = math(fg, bg);
        h.param("type", Value(String(hue ? "Hue" : "Saturation")));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y);
                Pixel want = hue ? viaOpenCv(f, b, true) : viaOpenCv(f, b, false);
                want.a = f.a;  // "RGB": the foreground's alpha
                // The hue kept is taken from its colour at half precision (eleven bits).
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want, 1e-3)) << x << "," << y;
            }
    }
}

TEST(MathComposite, OutputsMissingPicturesAndBoxes) {
    auto const cpu = test::cpuEngine();
    // Premultiplied inputs come out straight.
    ImagePtr const fg = test::flat(Box(0, 0, 6, 4), Pixel{0.25f, 0.25f, 0.25f, 0.5f});
    ImagePtr const bg = test::flat(Box(10, 6, 16, 12), Pixel{0.2f, 0.4f, 0.6f, 1.0f});
    Request const whole = Request::whole(Size{16, 12});
    test::Result r = math(fg, bg).eval(whole, *cpu, "foreground");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.5f, 0.5f, 0.5f, 0.5f}));
    r = math(fg, nullptr).eval(whole, *cpu, "background");
    EXPECT_TRUE(r.ok && !r.image);
    r = math(nullptr, bg).eval(whole, *cpu);
    EXPECT_TRUE(r.ok && r.image && r.image->dod == bg->dod);
    r = math(fg, nullptr).eval(whole, *cpu);
    EXPECT_TRUE(r.ok && r.image && r.image->dod == fg->dod);
    r = math(nullptr, nullptr).eval(whole, *cpu);
    EXPECT_FALSE(r.ok || r.image);

    // Boxes that do not touch: the union within the request, each side transparent black for the
    // picture it lies outside of.
    r = math(fg, bg).eval(Request::tile(Size{16, 12}, Box(2, 1, 14, 10)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(2, 1, 14, 10));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 2), Pixel{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 12, 8), Pixel{0.2f, 0.4f, 0.6f, 0.0f}));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 8, 5), Pixel{}));
}

TEST(MathComposite, PrepareUnitesTheBoxes) {
    test::Harness const h("mathComposite");
    test::BoxedInputs in;
    Size const frame{16, 12};
    in.boxes = {{"foreground", Box(0, 0, 6, 4)}, {"background", Box(10, 6, 16, 12)}};
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(0, 0, 16, 12));
    EXPECT_EQ(test::preparedBox(h.op(), "foreground", in, frame), Box(0, 0, 6, 4));
    EXPECT_EQ(test::preparedBox(h.op(), "background", in, frame), Box(10, 6, 16, 12));
    in.boxes.erase("background");
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(0, 0, 6, 4));
    in.boxes = {{"background", Box(10, 6, 16, 12)}};
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(10, 6, 16, 12));
}

TEST(MathComposite, BlackClipIsDisabledWhileTheChannelsAreAlpha) {
    test::Harness h("mathComposite");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    for (auto const& [channels, enabled] : {std::pair{"Alpha", false}, std::pair{"RGB", true}, std::pair{"Red", true}}) {
        SCOPED_TRACE(channels);
        test::RecordingUiContext ctx;
        ctx.values[ID("channels")] = Value(String(channels));
        // The change asks for the control to be brought up to date; the update sets it.
        ui->changed(ID("channels"), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update blackClip"), ctx.transcript.end());
        ui->update(ID("blackClip"), ctx);
        ASSERT_TRUE(ctx.enabled.count(ID("blackClip")));
        EXPECT_EQ(ctx.enabled[ID("blackClip")], enabled);
    }
}

int const conformance = test::addConformance({"mathComposite",
                                              {{"defaults", {}},
                                               {"overlay", {{"type", Value(String("Overlay"))}, {"blackClip", Value(20.0)}}},
                                               {"screenRgba", {{"type", Value(String("Screen"))}, {"channels", Value(String("RGBA"))}, {"level", Value(180.0)}}}},
                                              {{"foreground"}, {"background"}}});

}  // namespace
}  // namespace fxx::mathComposite_test
