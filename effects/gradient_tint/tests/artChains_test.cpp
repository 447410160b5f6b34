// The looks built of children (Tint, Infrared, Night Vision) against the same children run by hand
// in the documented order, and Borders against its definition: the custom band's crop box, the
// roughened edge built by hand from the C library's srand/rand draws, the transformed input at size
// 0, and a stored frame stretched and turned on a landscape picture; Harris Shutter against its
// formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Matrix.h"
#include "effects/gradient_tint/borders.h"
#include "effects/gradient_tint/tests/Resources.h"
#include "framework/OpAdapter.h"
#include "image/ImageFile.h"
#include "imaging/Scaler.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedValues.h"

namespace fxx::artChains_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};
Box const kBox(0, 0, 64, 40);

using Settings = std::vector<std::pair<char const*, Value>>;

ImagePtr run(char const* op, Settings const& s, std::vector<std::pair<char const*, ImagePtr>> const& inputs, Size frame = kFrame,
             char const* output = "output", ResourceManager const* resources = nullptr) {
    Harness h(op);
    for (auto const& [id, v] : s) h.param(id, v);
    for (auto const& [id, image] : inputs) h.input(id, image);
    auto const cpu = test::cpuEngine();
    Request r = Request::whole(frame);
    r.resources = resources;
    test::Result const out = h.eval(r, *cpu, output);
    EXPECT_TRUE(out.ok) << op;
    return out.image;
}

// An opaque chart, so straight and premultiplied colour are the same.
ImagePtr opaqueChart(std::uint32_t seed) {
    ImagePtr const chart = test::chart(kBox, 4, seed, 0.0f, 1.0f, Image::ALPHA_STRAIGHT);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) reinterpret_cast<float*>(chart->pixel(x, y))[3] = 1;
    return chart;
}

TEST(VyxTint, IsTheTintOfTheBlackAndWhitePicture) {
    ImagePtr const s = opaqueChart(5);
    Pixel const color{0.3f, 0.8f, 0.45f, 1};
    ImagePtr const effect = run("vyxTint",
                                {{"bw.enable", Value(true)},
                                 {"bw.filter", Value(std::uint32_t(2))},
                                 {"bw.contrast", Value(25.0)},
                                 {"color.color", Value(color)},
                                 {"color.opacity", Value(60.0)},
                                 {"color.mode", Value(std::uint32_t(1))}},
                                {{"input", s}});
    ImagePtr const bw = run("blackAndWhite", {{"filter", Value(std::uint32_t(2))}, {"contrast", Value(25.0)}}, {{"input", s}});
    ImagePtr const byHand =
        run("tint", {{"color", Value(color)}, {"opacity", Value(60.0)}, {"mode", Value(std::uint32_t(1))}}, {{"input", bw}});
    ASSERT_TRUE(effect && byHand);
    EXPECT_LE(test::maxDifference(*effect, *byHand, kBox), 1e-6);
    // Without the black and white, the tint of the source with the shown default "#f38417".
    ImagePtr const plain = run("vyxTint", {}, {{"input", s}});
    ImagePtr const tinted = run("tint", {{"color", Value(Pixel{243 / 255.0f, 132 / 255.0f, 23 / 255.0f, 1})}}, {{"input", s}});
    EXPECT_LE(test::maxDifference(*plain, *tinted, kBox), 1e-6);
    // "grad.nd" 100 where the matte is 1 (the first row of "Top-to-bottom") is black, alpha kept.
    ImagePtr const nd = run("vyxTint", {{"grad.enable", Value(true)}, {"grad.nd", Value(100.0)}}, {{"input", s}});
    for (int x = 0; x < kFrame.width; x += 9) EXPECT_TRUE(test::near(test::pixelAt(*nd, x, 0), Pixel{0, 0, 0, 1}, 1e-6)) << x;
}

TEST(Infrared, IsTheBlackAndWhiteOfTheGlowOfTheGrade) {
    ImagePtr const s = opaqueChart(7);
    Settings const look{{"filter", Value(std::uint32_t(3))}, {"blendMode", Value(std::uint32_t(0))}, {"brightness", Value(120.0)},
                        {"blur", Value(Point2D{30, 30})},  {"cc.contrast", Value(35.0)},      {"cc.gamma", Value(-20.0)},
                        {"matte.position", Value(70.0)},   {"matte.range", Value(60.0)},      {"matte.blur", Value(10.0)}};
    ImagePtr const effect = run("infrared", look, {{"input", s}});
    ImagePtr const matte = run("selection", {{"position", Value(70.0)}, {"range", Value(60.0)}, {"blur", Value(10.0)}}, {{"input", s}});
    ImagePtr const graded = run("colorCorrect", {{"contrast", Value(35.0)}, {"gamma", Value(-20.0)}}, {{"input", s}});
    ImagePtr const glow = run("glow", {{"blendMode", Value(std::uint32_t(0))}, {"brightness", Value(120.0)}, {"blur", Value(Point2D{30, 30})}},
                              {{"input", graded}, {"matte", matte}});
    ImagePtr const byHand = run("blackAndWhite", {{"filter", Value(std::uint32_t(3))}}, {{"input", glow}});
    ASSERT_TRUE(effect && byHand);
    EXPECT_LE(test::maxDifference(*effect, *byHand, kBox), 1e-6);
    // "matte" is the selection of the ungraded source.
    ImagePtr const alone = run("infrared", look, {{"input", s}}, kFrame, "matte");
    EXPECT_LE(test::maxDifference(*alone, *matte, kBox), 1e-6);
    // The defaults: the red filter, a screen glow at 75 with blur 50.
    ImagePtr const defaults = run("infrared", {}, {{"input", s}});
    ImagePtr const glow50 = run("glow", {{"blur", Value(Point2D{50, 50})}},
                                {{"input", s}, {"matte", run("selection", {}, {{"input", s}})}});
    EXPECT_LE(test::maxDifference(*defaults, *run("blackAndWhite", {{"filter", Value(std::uint32_t(1))}}, {{"input", glow50}}), kBox), 1e-6);
}

TEST(NightVision, IsMonochromeGrainOverTheGreenTintedGlow) {
    ImagePtr const s = opaqueChart(9);
    Settings const look{{"filter", Value(std::uint32_t(4))}, {"tint.opacity", Value(55.0)}, {"brightness", Value(90.0)},
                        {"grain.size", Value(2.0)},         {"grain.amount.red", Value(60.0)}, {"cc.brightness", Value(15.0)},
                        {"matte.range", Value(50.0)}};
    ImagePtr const effect = run("nightVision", look, {{"input", s}});
    ImagePtr const matte = run("selection", {{"range", Value(50.0)}}, {{"input", s}});
    ImagePtr const bw = run("blackAndWhite", {{"filter", Value(std::uint32_t(4))}}, {{"input", s}});
    ImagePtr const graded = run("colorCorrect", {{"brightness", Value(15.0)}}, {{"input", bw}});
    ImagePtr const glow = run("glow", {{"brightness", Value(90.0)}, {"blur", Value(Point2D{50, 50})}}, {{"input", graded}, {"matte", matte}});
    ImagePtr const tinted = run("tint", {{"color", Value(Pixel{0, 1, 0, 1})}, {"opacity", Value(55.0)}}, {{"input", glow}});
    ImagePtr const byHand =
        run("grain", {{"mono", Value(true)}, {"size", Value(2.0)}, {"amount.red", Value(60.0)}}, {{"input", tinted}});
    ASSERT_TRUE(effect && byHand);
    EXPECT_LE(test::maxDifference(*effect, *byHand, kBox), 1e-6);
    // The grain is monochrome: every pixel's three channels move together over the tinted glow.
    ImagePtr const grey = test::flat(kBox, Pixel{0.5f, 0.5f, 0.5f, 1});
    ImagePtr const out = run("nightVision", {{"tint.opacity", Value(0.0)}, {"filter", Value(std::uint32_t(0))}}, {{"input", grey}});
    ImagePtr const clean = run("nightVision", {{"tint.opacity", Value(0.0)}, {"filter", Value(std::uint32_t(0))}, {"grain.amount.red", Value(0.0)}},
                               {{"input", grey}});
    double spread = 0, moved = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = test::pixelAt(*out, x, y), q = test::pixelAt(*clean, x, y);
            spread = std::max({spread, std::fabs(double(p.r - p.g)), std::fabs(double(p.g - p.b))});
            moved = std::max(moved, std::fabs(double(p.r - q.r)));
        }
    EXPECT_LT(spread, 1e-6);
    EXPECT_GT(moved, 0.01);
}

// ---- Borders ----

using gradient_tint_test::resources;

TEST(Borders, TheCustomBandCropsByTheSmallerSide) {
    // Size 40 on 1920 x 1080: 0.4 x 1080 = 432 on every side, crop box (432, 432, 1488, 648).
    Size const hd{1920, 1080};
    Pixel const grey{0.25f, 0.5f, 0.75f, 1}, color{1, 0.2f, 0.1f, 1};
    Harness h("borders");
    h.param("type", Value(std::uint32_t(0)))
        .param("size", Value(40.0))
        .param("color", Value(color))
        .param("roughness", Value(0.0))
        .param("softness", Value(0.0));
    h.input("input", test::flat(Box(0, 0, 1920, 1080), grey));
    auto const cpu = test::cpuEngine();
    test::Result const out = h.eval(Request::tile(hd, Box(400, 400, 1520, 680)), *cpu);
    ASSERT_TRUE(out.ok && out.image);
    struct Probe {
        int x, y;
        bool band;
    };
    for (Probe const p : {Probe{431, 500, true}, Probe{432, 500, false}, Probe{1487, 500, false}, Probe{1488, 500, true},
                          Probe{800, 431, true}, Probe{800, 432, false}, Probe{800, 647, false}, Probe{800, 648, true}})
        EXPECT_TRUE(test::near(test::pixelAt(*out.image, p.x, p.y), p.band ? color : grey, 1e-6)) << p.x << "," << p.y;
}

TEST(Borders, SizeZeroIsTheTransformedInput) {
    ImagePtr const s = opaqueChart(3);
    for (double scale : {100.0, 106.0}) {
        ImagePtr const out = run("borders", {{"type", Value(std::uint32_t(0))}, {"size", Value(0.0)}, {"dve.scale", Value(scale)}},
                                 {{"input", s}});
        ImagePtr const moved = run("dve", {{"scale", Value(Point2D{float(scale), float(scale)})}}, {{"input", s}});
        ASSERT_TRUE(out && moved);
        EXPECT_LE(test::maxDifference(*out, *moved, kBox), 1e-6) << scale;
    }
}

// The roughened band built by hand: the band K, K blurred, the noise with the scale and
// lacunarity of the first two of three srand/rand draws (randomize 100: seed 3276), the edge rule,
// then the colour through it.
TEST(Borders, TheRoughEdgeDrawsLikeSrandAndRand) {
    ImagePtr const s = opaqueChart(4);
    double const roughness = 6;
    EXPECT_EQ(int(std::trunc(100.0 / 1000 * 32768)), 3276);
    int const e = int(0.15 * std::min(kFrame.height, kFrame.width));
    ImagePtr const band = test::flat(Box(-64, -64, 128, 104), Pixel{1, 1, 1, 1}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    for (int y = band->dod.y0; y < band->dod.y1; ++y)
        for (int x = band->dod.x0; x < band->dod.x1; ++x)
            if (x >= e && x < kFrame.width - e && y >= e && y < kFrame.height - e) *reinterpret_cast<float*>(band->pixel(x, y)) = 0;
    ImagePtr const blurred = run("blur", {{"size", Value(Point2D{float(roughness), float(roughness)})}}, {{"input", band}});
    ASSERT_TRUE(blurred);
    // Each randomize against the chain with its own seed: the draws differ, so the two do too.
    for (double randomize : {100.0, 40.0}) {
        SCOPED_TRACE(randomize);
        ImagePtr const effect = run("borders",
                                    {{"type", Value(std::uint32_t(0))},
                                     {"size", Value(15.0)},
                                     {"roughness", Value(roughness)},
                                     {"softness", Value(0.0)},
                                     {"randomize", Value(randomize)}},
                                    {{"input", s}});
        ASSERT_TRUE(effect);
        std::srand(unsigned(std::trunc(randomize / 1000 * 32768)));
        double const r1 = std::rand(), r2 = std::rand();
        ImagePtr const noise = run("fractalNoise",
                                   {{"scale", Value(float(r1 / 2147483648.0 * 10 + 100))},
                                    {"lacunarity", Value(float(r2 / 2147483648.0 * 2 + 1))},
                                    {"increment", Value(0.02f)},
                                    {"octaves", Value(3.0f)},
                                    {"amplitude", Value(1.0f)}},
                                   {});
        ASSERT_TRUE(noise);
        ImagePtr const edge = test::flat(kBox, Pixel{0, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                double const k = test::pixelAt(*band, x, y).a, b = test::pixelAt(*blurred, x, y).a, n = test::pixelAt(*noise, x, y).a;
                double const v = k == 0 ? 0 : std::clamp(k - std::clamp(std::clamp(n, 0.0, 1.0) * (1 - b) * 5, 0.0, 1.0), 0.0, 1.0);
                *reinterpret_cast<float*>(edge->pixel(x, y)) = float(v);
            }
        ImagePtr const byHand = run("compositeColor", {{"color", Value(Pixel{1, 1, 1, 1})}}, {{"input", s}, {"matte", edge}});
        EXPECT_LE(test::maxDifference(*effect, *byHand, kBox), 1e-5);
    }
}

void expectStretched(Image const& frame, Size size);

// Border 1 over opaque black: rgb = brightness x t, t = clamp((coverage - 0.5) 2, 0, 1) x coverage,
// with the stored frame stretched over the output and turned by 90 degrees when the output is
// wider than high.
TEST(Borders, AStoredFrameTurnsOnALandscapePicture) {
    for (Size const size : {Size{96, 54}, Size{60, 60}, Size{320, 180}}) {
        SCOPED_TRACE(size.width);
        // Small outputs take the container's thumbnail, as the effect does.
        ImagePtr const frame =
            resources()->loadImage(resources()->buildPath(String("$(IMAGES)/Borders/Border.01.fxi")), size, Image::kChannelMask_RGBA);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->format, Image::kFormat_UInt8);
        expectStretched(*frame, size);
    }
}

void expectStretched(Image const& frame, Size const size) {
    double const fw = frame.dod.width(), fh = frame.dod.height();
    auto byte = [&](int x, int y, int c) {
        x = std::clamp(x, 0, int(fw) - 1);
        y = std::clamp(y, 0, int(fh) - 1);
        return double(frame.pixel(x, y)[c]) / 255;  // bytes B, G, R, A
    };
    auto sample = [&](double qx, double qy, int c) {
        int const ix = int(std::floor(qx)), iy = int(std::floor(qy));
        double const dx = qx - ix, dy = qy - iy;
        double const v = byte(ix, iy, c) * (1 - dx) * (1 - dy) + byte(ix + 1, iy, c) * dx * (1 - dy) + byte(ix, iy + 1, c) * (1 - dx) * dy +
                         byte(ix + 1, iy + 1, c) * dx * dy;
        return std::trunc(v * 255 + 0.5) / 255;
    };
    {
        Box const box(0, 0, size.width, size.height);
        ImagePtr const out = run("borders", {{"roughness", Value(0.0)}, {"softness", Value(0.0)}},
                                 {{"input", test::flat(box, Pixel{0, 0, 0, 1})}}, size, "output", resources());
        ASSERT_TRUE(out);
        bool const turned = size.width > size.height;
        double const W = size.width, H = size.height;
        double worst = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // The output position about the centre, normalised, turned, moved to the frame.
                double const u = (x - W / 2) / W, v = (y - H / 2) / H;
                double const tu = turned ? v : u, tv = turned ? -u : v;
                double const qx = fw * (tu + 0.5) - 0.5, qy = fh * (tv + 0.5) - 0.5;
                double const g = sample(qx, qy, 2), c = sample(qx, qy, 3);
                double const t = std::clamp((c - 0.5) * 2, 0.0, 1.0) * c;
                Pixel const got = test::pixelAt(*out, x, y);
                worst = std::max({worst, std::fabs(got.r - g * t), std::fabs(got.a - 1.0)});
            }
        // Samples half-way between two bytes may round either way: a few byte steps through t.
        EXPECT_LT(worst, 3.5 / 255);
    }
}

// The stored frame by hand, to the bit: its red and alpha bytes sampled with
// fxx::sampleBilinearClamped at each output pixel through the matrix of the frame's stretch
// (scaled to the frame image, centred, turned, normalised by the output, moved to its corner).
struct StretchedFrame {
    ImagePtr frame;
    Matrix m;
    bool invert = false;

    StretchedFrame(int type, Size size, int orientation, bool inverted) : invert(inverted) {
        char path[64];
        std::snprintf(path, sizeof path, "$(IMAGES)/Borders/Border.%02d.fxi", type);
        frame = resources()->loadImage(resources()->buildPath(String(path)), size, Image::kChannelMask_RGBA);
        float const angle = 90.0f * float(orientation) + (size.width > size.height ? 90.0f : 0.0f);
        float const W = float(size.width), H = float(size.height);
        m.scale(Point4D{float(frame->dod.width()), float(frame->dod.height()), 1.0f, 1.0f});
        m.translate(Point4D{0.5f, 0.5f, 0.0f, 0.0f});
        m.rotate(angle * float(M_PI) / -180.0f);
        m.scale(Point4D{1.0f / W, 1.0f / H, 1.0f, 1.0f});
        m.translate(Point4D{-0.5f * W, -0.5f * H, 0.0f, 0.0f});
    }
    Pixel32 at(int x, int y) const {
        float const fx = float(x), fy = float(y);
        float const w = m.m[3] * fx + m.m[7] * fy + m.m[11] + m.m[15];
        Point2D const q{(m.m[0] * fx + m.m[4] * fy + m.m[8] + m.m[12]) / w - 0.5f, (m.m[1] * fx + m.m[5] * fy + m.m[9] + m.m[13]) / w - 0.5f};
        return sampleBilinearClamped(*frame, frame->dod, q);
    }
    float brightness(int x, int y) const {
        float const v = float(at(x, y).r) / 255.0f;
        return invert ? 1.0f - v : v;
    }
    float coverage(int x, int y) const { return float(at(x, y).a) / 255.0f; }
};

// The frame laid over the picture p through the matte k, as the effect's last step defines it.
Pixel framed(Pixel const& p, float g, float k, float v) {
    float const t = std::clamp((k - 0.5f) * 2.0f, 0.0f, 1.0f) * v;
    return Pixel{p.r * (1.0f - t) + g * t, p.g * (1.0f - t) + g * t, p.b * (1.0f - t) + g * t, t + (1.0f - t) * p.a};
}

ImagePtr opaqueChartOver(Box const& box, std::uint32_t seed) {
    ImagePtr const chart = test::chart(box, 4, seed, 0.0f, 1.0f, Image::ALPHA_STRAIGHT);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) reinterpret_cast<float*>(chart->pixel(x, y))[3] = 1;
    return chart;
}

void expectBits(Image const& got, Box const& box, std::function<Pixel(int, int)> const& want) {
    long wrong = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const g = test::pixelAt(got, x, y), w = want(x, y);
            if (!(g.r == w.r && g.g == w.g && g.b == w.b && g.a == w.a) && wrong++ < 3)
                ADD_FAILURE() << x << "," << y << ": " << g.r << " " << g.a << " against " << w.r << " " << w.a;
        }
    EXPECT_EQ(wrong, 0);
}

// Without roughness and softness the output is the frame sampled pixel by pixel laid over the
// picture, to the bit: landscape (turned), square and portrait outputs, a turn of its own and
// the inverted brightness, widths that are no multiple of four.
TEST(Borders, AStoredFrameIsItsBilinearSamplesToTheBit) {
    struct Case {
        Size size;
        int type, orientation;
        bool invert;
    };
    for (Case const c : {Case{{322, 181}, 1, 0, false}, Case{{203, 203}, 4, 1, true}, Case{{150, 263}, 9, 3, false},
                         Case{{97, 60}, 2, 2, true}}) {
        SCOPED_TRACE(c.size.width);
        Box const box(0, 0, c.size.width, c.size.height);
        ImagePtr const picture = opaqueChartOver(box, 8);
        ImagePtr const out = run("borders",
                                 {{"type", Value(std::uint32_t(c.type))},
                                  {"orientation", Value(std::uint32_t(c.orientation))},
                                  {"invert", Value(c.invert)},
                                  {"roughness", Value(0.0)},
                                  {"softness", Value(0.0)}},
                                 {{"input", picture}}, c.size, "output", resources());
        ASSERT_TRUE(out);
        StretchedFrame const f(c.type, c.size, c.orientation, c.invert);
        expectBits(*out, box, [&](int x, int y) {
            float const v = f.coverage(x, y);
            return framed(test::pixelAt(*picture, x, y), f.brightness(x, y), v, v);
        });
    }
}

// One instance rendered again and again, its frame, turn, inversion and size changed between
// renders and changed back: each render is the frame its own settings stretch, and its roughened
// and softened matte that of its own settings (the instance keeps its last stretch and matte from
// render to render and must make them again when one of their settings changes).
TEST(Borders, EachRenderOfOneInstanceStretchesItsOwnSettings) {
    struct Case {
        Size size;
        int type, orientation;
        bool invert;
    };
    Harness h("borders");
    h.param("roughness", Value(0.0));
    h.param("softness", Value(0.0));
    auto const cpu = test::cpuEngine();
    for (Case const c : {Case{{97, 60}, 2, 0, false}, Case{{97, 60}, 2, 0, false}, Case{{97, 60}, 3, 0, false},
                         Case{{97, 60}, 3, 1, false}, Case{{97, 60}, 3, 1, true}, Case{{60, 97}, 3, 1, true},
                         Case{{97, 60}, 2, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height << " type " << c.type << " turn "
                                          << c.orientation << " invert " << c.invert);
        Box const box(0, 0, c.size.width, c.size.height);
        ImagePtr const picture = opaqueChartOver(box, 3);
        h.param("type", Value(std::uint32_t(c.type)));
        h.param("orientation", Value(std::uint32_t(c.orientation)));
        h.param("invert", Value(c.invert));
        h.input("input", picture);
        Request r = Request::whole(c.size);
        r.resources = resources();
        test::Result const out = h.eval(r, *cpu, "output");
        ASSERT_TRUE(out.ok && out.image);
        StretchedFrame const f(c.type, c.size, c.orientation, c.invert);
        expectBits(*out.image, box, [&](int x, int y) {
            float const v = f.coverage(x, y);
            return framed(test::pixelAt(*picture, x, y), f.brightness(x, y), v, v);
        });
    }
    // The roughened and softened matte too: each render of the one instance equals a render of a
    // new instance with the same settings, to the bit.
    struct Soft {
        double roughness, softness, randomize;
    };
    Size const size{97, 60};
    Box const box(0, 0, size.width, size.height);
    ImagePtr const picture = opaqueChartOver(box, 5);
    h.param("type", Value(std::uint32_t(4)));
    h.input("input", picture);
    for (Soft const c : {Soft{2, 2, 0}, Soft{2, 2, 0}, Soft{6, 2, 0}, Soft{6, 5, 0}, Soft{6, 5, 40}, Soft{2, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << "roughness " << c.roughness << " softness " << c.softness << " randomize "
                                          << c.randomize);
        Settings const settings{{"type", Value(std::uint32_t(4))},
                                {"orientation", Value(std::uint32_t(0))},
                                {"invert", Value(false)},
                                {"roughness", Value(c.roughness)},
                                {"softness", Value(c.softness)},
                                {"randomize", Value(c.randomize)}};
        for (auto const& [id, v] : settings) h.param(id, v);
        Request r = Request::whole(size);
        r.resources = resources();
        test::Result const out = h.eval(r, *cpu, "output");
        ASSERT_TRUE(out.ok && out.image);
        ImagePtr const fresh = run("borders", settings, {{"input", picture}}, size, "output", resources());
        ASSERT_TRUE(fresh);
        expectBits(*out.image, box, [&](int x, int y) { return test::pixelAt(*fresh, x, y); });
    }
}

// The roughened stored frame against its children run by hand, to the bit: the coverage over
// what the blur reads, blurred, the noise of the srand/rand draws over the whole frame, the edge
// rule, the frame laid over the picture. The noise eats only into the frame's band, so whatever
// the effect leaves out of it does not show.
TEST(Borders, ARoughStoredFrameIsItsChildrenToTheBit) {
    for (double randomize : {0.0, 100.0}) {
        SCOPED_TRACE(randomize);
        Size const size{330, 190};
        Box const box(0, 0, size.width, size.height);
        float const roughness = 3;
        ImagePtr const picture = opaqueChartOver(box, 9);
        ImagePtr const out = run("borders", {{"roughness", Value(double(roughness))}, {"softness", Value(0.0)}, {"randomize", Value(randomize)}},
                                 {{"input", picture}}, size, "output", resources());
        ASSERT_TRUE(out);

        StretchedFrame const f(1, size, 0, false);
        Harness blur("blur");
        blur.param("size", Value(Point2D{roughness, roughness}));
        Box const reads = blur.computeROI(Request::whole(size)).unite(box);
        ImagePtr const coverage = test::flat(reads, Pixel{}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
        for (int y = reads.y0; y < reads.y1; ++y)
            for (int x = reads.x0; x < reads.x1; ++x) *reinterpret_cast<float*>(coverage->pixel(x, y)) = f.coverage(x, y);
        ImagePtr const blurred = run("blur", {{"size", Value(Point2D{roughness, roughness})}}, {{"input", coverage}}, size);
        std::srand(unsigned(std::trunc(float(randomize) / 1000.0f * 32768.0f)));
        float const r1 = float(std::rand()), r2 = float(std::rand()), twoTo31 = 1.0f / 2147483648.0f;
        ImagePtr const noise = run("fractalNoise",
                                   {{"scale", Value(r1 * twoTo31 * 10.0f + 100.0f)},
                                    {"lacunarity", Value(r2 * twoTo31 * 2.0f + 1.0f)},
                                    {"increment", Value(0.02f)},
                                    {"octaves", Value(3.0f)},
                                    {"amplitude", Value(1.0f)}},
                                   {}, size);
        ASSERT_TRUE(blurred && noise);
        long eaten = 0;
        expectBits(*out, box, [&](int x, int y) {
            float const k = test::pixelAt(*coverage, x, y).a, b = test::pixelAt(*blurred, x, y).a, n = test::pixelAt(*noise, x, y).a;
            float const rough =
                k == 0.0f ? 0.0f : std::clamp(k - std::clamp(std::clamp(n, 0.0f, 1.0f) * (1.0f - b) * 5.0f, 0.0f, 1.0f), 0.0f, 1.0f);
            eaten += rough != k;
            return framed(test::pixelAt(*picture, x, y), f.brightness(x, y), rough, k);
        });
        EXPECT_GT(eaten, 100);  // the noise did eat into the band
    }
}

// ---- Harris Shutter with file sources ----

// A host that offers file sources (HostCap::Bit28).
struct FileSourceHost : Host {
    ID name() const override { return ID("files"); }
    std::uint32_t flags() const override { return std::uint32_t(HostCap::Bit28); }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return -1; }
};

// The red channel from an opaque picture file: the file has no alpha of its own and counts as
// opaque in the sum (0.33333332; green and blue, without paths, add nothing and keep the input's
// channels); without any path the assembled alpha is 0 and the output is the input.
// "type" enables the custom band's size and colour, or the stored frame's orientation and
// inversion; a type the UI is not given is read as the render reads it, the default stored frame.
TEST(Borders, TheTypeSwitchesTheBandOrTheFramesControls) {
    using V = test::TypedValues<ops::Borders>;
    using P = V::Params;
    boost::intrusive_ptr<Operator> const op(Operator::create(ops::Borders::kName));
    ASSERT_TRUE(op && op->uiDef());
    struct Case {
        char const* what;
        ValueMap values;
        bool custom;
    };
    Case const cases[] = {
        {"the custom band", V::of({.type = 0}), true},
        {"a stored frame", V::of({.type = 4}), false},
        {"no type given", {}, false},
    };
    for (Case const& c : cases) {
        test::RecordingUiContext ui;
        ui.values = c.values;
        op->uiDef()->update(V::id(&P::size), ui);
        EXPECT_EQ(ui.enabled.at(V::id(&P::size)), c.custom) << c.what;
        EXPECT_EQ(ui.enabled.at(V::id(&P::color)), c.custom) << c.what;
        EXPECT_EQ(ui.enabled.at(V::id(&P::orientation)), !c.custom) << c.what;
        EXPECT_EQ(ui.enabled.at(V::id(&P::invert)), !c.custom) << c.what;
        test::RecordingUiContext other;
        other.values = c.values;
        op->uiDef()->update(V::id(&P::softness), other);  // not one of the switched rows
        EXPECT_TRUE(other.enabled.empty()) << c.what;
    }
}

// Red and blue from layers, green from the input, all translucent and premultiplied: X's colour is
// each channel of its source, its alpha the weighted sum, scaled straight by the amounts, laid over
// the input (Normal, premultiplied compositing), against the formula.
TEST(HarrisShutter, LayersAssembleAndLayOverTheInput) {
    ImagePtr const input = test::chart(kBox, 4, 3, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    ImagePtr const red = test::chart(kBox, 4, 11, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    ImagePtr const blue = test::chart(kBox, 4, 29, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    struct Case {
        char const* what;
        Settings settings;
        double amount[3];
    };
    std::vector<Case> const cases = {
        {"full amounts", {}, {100, 100, 100}},
        {"green at half", {{"green.amount", Value(50.0)}}, {100, 50, 100}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr const out = run("harrisShutter", c.settings, {{"input", input}, {"red", red}, {"blue", blue}});
        ASSERT_TRUE(out);
        double worst = 0;
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                Pixel const i = test::pixelAt(*input, x, y), r = test::pixelAt(*red, x, y), b = test::pixelAt(*blue, x, y);
                double const x3[3] = {r.r, i.g, b.b}, alphas[3] = {r.a, i.a, b.a}, bg[3] = {i.r, i.g, i.b};
                double a = 0;
                for (int k = 0; k < 3; ++k) a += alphas[k] * c.amount[k] / 300.0;
                double const qa = a + i.a * (1 - a);
                Pixel p = test::pixelAt(*out, x, y);
                if (out->alphaType == Image::ALPHA_PREMULT) p = Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
                float const got[3] = {p.r, p.g, p.b};
                for (int k = 0; k < 3; ++k) {
                    double const straight = x3[k] / a * c.amount[k] / 100.0;  // X straightened, scaled
                    worst = std::max(worst, std::abs(got[k] - (straight * a + bg[k] * (1 - a)) / qa));
                }
                worst = std::max(worst, std::abs(p.a - qa));
            }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(HarrisShutter, AFileSourceCountsAsOpaque) {
    FileSourceHost const host;
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("harrisShutter"), &host));
    ASSERT_TRUE(adapter.declares(ID("red.path")));
    ASSERT_FALSE(adapter.declares(ID("red.offset")));
    test::TempDir folder;
    std::string const path = folder.file("red.png");
    Box const box(0, 0, 16, 8);
    ASSERT_TRUE(ImageFile::save(test::flat(box, Pixel{0.8f, 0.2f, 0.2f, 1}), String(path.c_str()), "PNG", 100));
    ImagePtr const input = test::flat(box, Pixel{0.1f, 0.2f, 0.3f, 0.5f});  // premultiplied, alpha 0.5
    auto const cpu = test::cpuEngine();
    for (bool withFile : {true, false}) {
        SCOPED_TRACE(withFile);
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input).setParam(ID("red.path"), Value(String(withFile ? path.c_str() : "")));
        Request r = Request::whole(Size{16, 8});
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(r, cpu.get());
        ctx.output.host = &host;
        ctx.output.resources = resources();
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        ASSERT_TRUE(ctx.image);
        ImagePtr const out = cpu->download(ctx.image);
        Pixel p = test::pixelAt(*out, 5, 5);
        double const w = 0.33333332;
        double const a = withFile ? w : 0.0;
        EXPECT_NEAR(p.a, a + 0.5 * (1 - a), 1e-6);
        if (out->alphaType == Image::ALPHA_PREMULT) p = Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
        // Red: the file's 0.8 under the assembled alpha, over the input's premultiplied 0.1.
        double const red = withFile ? 0.8 : 0.0;
        EXPECT_NEAR(p.r, (red + 0.1 * (1 - a)) / (a + 0.5 * (1 - a)), 2e-3);  // the file holds 8-bit red
    }
}

}  // namespace
}  // namespace fxx::artChains_test
