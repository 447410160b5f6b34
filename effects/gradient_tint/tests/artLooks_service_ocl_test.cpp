// The art looks and tints built here through the service program: on an image file on both engines
// (the per-pixel ones against their definitions in double precision), on the built-in frame whole
// and in tiles on each engine, and Harris Shutter on numbered frames of a moving square, with a
// layer for one channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::artLooks_service_ocl_test {
namespace {

using ArtLooksService = test::ChartServiceTest;

double smoothstep(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double overlay(double q, double s) {
    if (q < 0.5) return 2 * q * s;
    double const t = std::max({s, q, 1.0});
    return t - 2 * (t - s) * (t - q);
}

// Color Infrared with "hue" 0 on an opaque pixel: the hue matrix of 0 degrees from its table.
Pixel colorInfrared(Pixel const& p) {
    double const r0 = p.r, b0 = p.b;
    double r = std::min(r0 * 1.3, 1.0), g = b0, b = std::min(b0 * 1.2, 1.0);
    double const s = r;
    double const l = std::clamp(b, 0.0, 1.0);
    double const w = l < 0.1 ? smoothstep(0.1 - 0.5 * 0.6666, 0.1, l) : 1 - smoothstep(0.1, 0.1 + 0.5 * 0.6666, l);
    // Rows at 0 degrees: identity but for -0.001 that red and green add to blue.
    double const x[3] = {r, g, b - 0.001 * r - 0.001 * g};
    double const in[3] = {r, g, b};
    Pixel out{0, 0, 0, p.a};
    for (int c = 0; c < 3; ++c) {
        double const q = x[c] * w + in[c] * (1 - w);
        (&out.r)[c] = float(overlay(q, s) * 0.6 + q * 0.4);
    }
    return out;
}

// Colorize Gradient with only the Highlights stop: the pixel's luminance with that chroma.
Pixel oneStop(Pixel const& p) {
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    double const c[3] = {0.2, 0.5, 0.9};
    double const i = 0.595716 * c[0] - 0.274453 * c[1] - 0.321263 * c[2], q = 0.211456 * c[0] - 0.522591 * c[1] + 0.311135 * c[2];
    return Pixel{float(l + 0.9563 * i + 0.6210 * q), float(l - 0.2721 * i - 0.6473 * q), float(l - 1.1070 * i + 1.7046 * q), p.a};
}

std::vector<test::ChartSetting> const kPerPixel = {
    {"colorInfrared", "colorInfrared", {"hue=0", "magenta=30", "blue=20", "contrast=60"}, colorInfrared},
    {"colorizeOneStop", "colorizeGradient", {"color1.enable=0", "color2.enable=0", "color3.color=0.2,0.5,0.9"}, oneStop},
};

// The host shows declared colours through its own curve, so the colour is given here.
TEST_F(ArtLooksService, ImageFileFollowsTheDefinitionsOnBothEngines) { expectImageFileOnBothEngines(kPerPixel, 2e-5); }

// The glow's recursive blur rounds differently over a tile's region than over the whole frame
// (1e-6); the transform resamples on each engine its own way (1e-4 between them).
std::vector<test::ChartSetting> const kSettings = {
    {"colorInfrared", "colorInfrared", {}, nullptr},
    {"colorizeGradient", "colorizeGradient", {"grad.enable=1", "grad.nd=30", "opacity=80"}, nullptr},
    {"colorShadow", "colorShadow", {"threshold=60", "grad.type=Left-to-right"}, nullptr},
    {"vyxTint", "vyxTint", {"bw.enable=1", "color.mode=Hue", "grad.enable=1"}, nullptr},
    {"infrared", "infrared", {"cc.contrast=30"}, nullptr, 1e-5, 1e-6},
    {"nightVision", "nightVision", {"grain.softness=1"}, nullptr, 1e-5, 1e-6},
    {"bordersCustom", "borders", {"type=Custom", "size=8", "randomize=20"}, nullptr},
    {"bordersStored", "borders", {"type=Border 5", "orientation=90 Degrees", "invert=1", "dve.rotate=2"}, nullptr, 1e-4},
    {"harrisShutter", "harrisShutter", {"green.amount=60"}, nullptr},
};

TEST_F(ArtLooksService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

// ---- Harris Shutter on a moving square ----

Size const kSquareFrame{48, 32};

// Frame n: opaque black with a white 6 x 6 square at (2 + 2n, y0).
void writeSquares(std::string const& pattern, int frames, int y0) {
    for (int n = 0; n < frames; ++n) {
        Box const box(0, 0, kSquareFrame.width, kSquareFrame.height);
        test::ImagePtr const picture = test::flat(box, Pixel{0, 0, 0, 1});
        for (int y = y0; y < y0 + 6; ++y)
            for (int x = 2 + 2 * n; x < 8 + 2 * n; ++x) {
                float* p = reinterpret_cast<float*>(picture->pixel(x, y));
                p[0] = p[1] = p[2] = 1;
            }
        char name[256];
        std::snprintf(name, sizeof name, pattern.c_str(), n);
        ASSERT_TRUE(ImageFile::save(picture, String(name), "PNG", 100));
    }
}

// Whether the square of frame n (at row y0) covers the pixel.
bool inSquare(int x, int y, int n, int y0) { return x >= 2 + 2 * n && x < 8 + 2 * n && y >= y0 && y < y0 + 6; }

TEST_F(ArtLooksService, HarrisShutterTakesRedFromBeforeAndBlueFromAfter) {
    std::string const squares = file("square_%04d.png"), layer = file("layer_%04d.png");
    writeSquares(squares, 16, 4);
    writeSquares(layer, 16, 20);
    struct Case {
        bool redLayer;
        char const* engine;
    };
    for (Case const c : {Case{false, "cpu"}, Case{true, "cpu"}, Case{false, "opencl"}}) {
        SCOPED_TRACE(::testing::Message() << (c.redLayer ? "red layer, " : "") << c.engine);
        std::string const out = file("shutter_%04d.exr");
        std::vector<std::string> arguments = {"--render", "harrisShutter", "-i", squares, "--frames", "0-15",
                                              "--engine", c.engine, "--depth", "float"};
        if (c.redLayer) arguments.insert(arguments.end(), {"--layer", "red.source=" + layer});
        ASSERT_TRUE(run(arguments, out));
        for (int frame : {2, 7}) {
            SCOPED_TRACE(frame);
            char name[32];
            std::snprintf(name, sizeof name, "shutter_%04d.exr", frame);
            boost::intrusive_ptr<Image> const picture = ImageFile::readEXR(String(file(name)), nullptr);
            ASSERT_TRUE(picture);
            int const red = std::max(frame - 5, 0), blue = frame + 5, redRow = c.redLayer ? 20 : 4;
            double worst = 0;
            for (int y = 0; y < kSquareFrame.height; ++y)
                for (int x = 0; x < kSquareFrame.width; ++x) {
                    float const* p = reinterpret_cast<float const*>(picture->pixel(x, y));
                    double const want[4] = {inSquare(x, y, red, redRow) ? 1.0 : 0.0, inSquare(x, y, frame, 4) ? 1.0 : 0.0,
                                            inSquare(x, y, blue, 4) ? 1.0 : 0.0, 1.0};
                    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(p[k] - want[k]));
                }
            EXPECT_LT(worst, 1e-5);
        }
    }
}

// The assembled alpha: each source's alpha at amount / 300 (0.33333332 at full amounts), the
// result over the input; an amount of 50 halves its channel and adds its alpha at 1/6.
TEST(HarrisShutter, TheAlphaSumAndTheAmounts) {
    Size const frame{16, 8};
    Box const box(0, 0, 16, 8);
    test::ImagePtr const input = test::flat(box, Pixel{0.1f, 0.2f, 0.3f, 0.5f});  // premultiplied, alpha 0.5
    struct Case {
        double red, green, blue;
    };
    for (Case const c : {Case{100, 100, 100}, Case{100, 50, 100}, Case{100, 0, 100}}) {
        SCOPED_TRACE(c.green);
        test::Harness h("harrisShutter");
        h.param("red.amount", Value(c.red)).param("green.amount", Value(c.green)).param("blue.amount", Value(c.blue)).input("input", input);
        auto const cpu = test::cpuEngine();
        test::Result const out = h.eval(test::Request::whole(frame), *cpu);
        ASSERT_TRUE(out.ok && out.image);
        double const w = 0.33333332 / 100;
        double const a = 0.5 * (c.red * w + c.green * w + c.blue * w);  // the assembled alpha
        Pixel p = test::pixelAt(*out.image, 3, 3);
        EXPECT_NEAR(p.a, a + 0.5 * (1 - a), 1e-6);
        // The assembled picture holds the input's premultiplied colour under the assembled alpha;
        // straightened, each channel times amount / 100 (an amount of 0 keeps the input's channel
        // and multiplies it by 0); then laid over the input.
        if (out.image->alphaType == Image::ALPHA_PREMULT) p = Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
        double const straight[3] = {0.2, 0.4, 0.6}, amounts[3] = {c.red, c.green, c.blue};
        for (int k = 0; k < 3; ++k) {
            double const x = 0.5 * straight[k] / a * amounts[k] / 100;  // the assembled colour, straight
            double const want = (x * a + straight[k] * 0.5 * (1 - a)) / (a + 0.5 * (1 - a));
            EXPECT_NEAR((&p.r)[k], want, 1e-5) << k;
        }
    }
}

}  // namespace
}  // namespace fxx::artLooks_service_ocl_test
