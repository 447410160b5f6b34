// The Lens Flare effect through the whole host road: the service program, driven by its headless
// host from the command line, renders "lensFlare" with its built-in flare on an image file and on
// its built-in frame, on the CPU and with OpenCL, whole and in tiles; each render is checked
// against the built-in flare's elements run one by one in this process and laid over the source by
// hand in linear light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "effects/flare/tests/BuiltInChain.h"
#include "effects/flare/tests/DiscReference.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/ServiceTest.h"

namespace fxx::lensFlare_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The road in 8 bits: one rounding of the source, one of the result.
constexpr double kRoad = 2.0 / 255;
// Tiles and whole frames: the same 8-bit values but for a rounding step.
constexpr double kSteps = 1.0 / 255 + 1e-6;

// The built-in flare at its default position over the source, as a file holds it.
// On OpenCL the elements are run there: the engines differ where the elements are defined to (a circle
// row's very soft edges cut at the kernel's bounds, the triangles' shared edges).
ImagePtr expectedOver(Image const& source, bool opencl = false) {
    Size const frame{source.dod.width(), source.dod.height()};
    ImagePtr const chain = test::builtInChain(frame, Point2D{-0.25f, -0.25f}, opencl ? &test::oclEngine() : nullptr);
    ImagePtr out = test::flat(source.dod, Pixel{});
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel p = test::laidOver(test::pixelAt(*chain, x, y), test::pixelAt(source, x, y), true, false);
            // Straight 8-bit colour holds no more than the alpha.
            for (float* c : {&p.r, &p.g, &p.b}) *c = std::min(std::max(*c, 0.0f), std::min(p.a, 1.0f));
            float* q = reinterpret_cast<float*>(out->pixel(x, y));
            q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = std::min(p.a, 1.0f);
        }
    return out;
}

class LensFlareService : public test::ServiceTest {
protected:
    // Renders and reads the result back; null after a failed run.
    static ImagePtr render(std::vector<std::string> arguments, std::string const& name) {
        std::string const out = file(name);
        return run(std::move(arguments), out) ? readPremultiplied(out) : nullptr;
    }
};

TEST_F(LensFlareService, ImageFileOnBothEnginesWholeAndInTiles) {
    Box const frame(0, 0, 160, 90);
    ImagePtr picture = test::flat(frame, Pixel{});
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            float* p = reinterpret_cast<float*>(picture->pixel(x, y));
            p[0] = float(x) / 160, p[1] = float(y) / 90, p[2] = 0.3f + 0.4f * float((x / 10 + y / 10) % 2), p[3] = 1;
        }
    picture->alphaType = Image::ALPHA_STRAIGHT;
    std::string const input = file("input.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    ImagePtr const source = readPremultiplied(input);
    ImagePtr const expected = expectedOver(*source);

    ImagePtr const onCpu = render({"--render", "lensFlare", "-i", input, "--engine", "cpu"}, "cpu.png");
    ImagePtr const onOcl = render({"--render", "lensFlare", "-i", input, "--engine", "opencl"}, "ocl.png");
    ASSERT_TRUE(onCpu && onOcl);
    ASSERT_EQ(onCpu->dod, frame);
    ASSERT_EQ(onOcl->dod, frame);
    EXPECT_LT(test::maxDifference(*onCpu, *expected, frame), kRoad);
    EXPECT_LT(test::maxDifference(*onOcl, *expectedOver(*source, true), frame), kRoad);
    // The built-in flare renders complete: every element has its operator.
    EXPECT_EQ(log().find("missing operator"), std::string::npos) << log();

    // With softness and a flare near an edge, tiles that divide the frame and tiles that do not.
    for (char const* engine : {"cpu", "opencl"}) {
        std::vector<std::string> const arguments = {"--render", "lensFlare",  "-i",        input,
                                                    "--set",    "blur=12",    "--set",     "position=-0.45,0.1",
                                                    "--set",    "edge.amount=150", "--engine", engine};
        ImagePtr const whole = render(arguments, "whole.png");
        ASSERT_TRUE(whole);
        for (char const* tile : {"32", "50x30"}) {
            std::vector<std::string> tiled = arguments;
            tiled.insert(tiled.end(), {"--tile", tile});
            ImagePtr const tiles = render(tiled, "tiles.png");
            ASSERT_TRUE(tiles);
            EXPECT_LT(test::maxDifference(*tiles, *whole, frame), kSteps) << engine << " " << tile;
        }
    }
}

// The built-in frame: what the effect gives with no brightness is the frame itself.
TEST_F(LensFlareService, TheTestCardOnBothEngines) {
    ImagePtr const card = render({"--render", "lensFlare", "--set", "brightness=0", "--engine", "cpu"}, "card.png");
    ASSERT_TRUE(card);
    for (char const* engine : {"cpu", "opencl"}) {
        ImagePtr const expected = expectedOver(*card, std::string(engine) == "opencl");
        ImagePtr const result = render({"--render", "lensFlare", "--engine", engine}, std::string("card-") + engine + ".png");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->dod, card->dod);
        EXPECT_LT(test::maxDifference(*result, *expected, card->dod), kRoad) << engine;
    }
}

// A photograph in float, the flare laid by Add and by Screen, whole and in tiles: every pixel the
// blend's formula in linear light (a naive loop in double) within a thousandth, those where the
// chain is transparent black among them, and the tiles the whole frame's bits.
TEST_F(LensFlareService, LaysTheChainOverAPhotographByTheBlendsFormula) {
    std::string const photo = "/usr/share/doc/opencv-doc/examples/data/baboon.jpg";
    ImagePtr const source = readPremultiplied(photo);
    if (!source) GTEST_SKIP() << "the photograph " << photo << " is missing (opencv-doc)";
    Box const frame = source->dod;
    // The source beyond the frame's corner: its elements light part of the frame and leave the rest dark.
    ImagePtr const chain = test::builtInChain(Size{frame.width(), frame.height()}, Point2D{-1.5f, -1.5f});
    ASSERT_TRUE(chain);
    int dark = 0;
    for (int y = frame.y0; y < frame.y1; ++y)
        for (int x = frame.x0; x < frame.x1; ++x) {
            Pixel const f = test::pixelAt(*chain, x, y);
            dark += f.r == 0 && f.g == 0 && f.b == 0 && f.a == 0;
        }
    ASSERT_GT(dark, frame.width() * frame.height() / 4) << "the chain should leave part of the frame dark";
    ASSERT_LT(dark, frame.width() * frame.height() * 3 / 4) << "the chain should light part of the frame";

    struct Case {
        char const* blend;
        bool screen;
    };
    for (Case const c : {Case{"Add", false}, Case{"Screen", true}}) {
        std::vector<std::string> const arguments = {"--render", "lensFlare",          "-i",       photo,
                                                    "--set",    std::string("blend=") + c.blend,
                                                    "--set",    "position=-1.5,-1.5", "--engine", "cpu",
                                                    "--depth",  "float"};
        auto const renderTo = [&](std::vector<std::string> a, std::string const& name) -> ImagePtr {
            std::string const out = file(name);
            return run(std::move(a), out) ? ImageFile::readEXR(String(out), nullptr) : nullptr;
        };
        ImagePtr const whole = renderTo(arguments, std::string(c.blend) + "-whole.exr");
        ASSERT_TRUE(whole) << c.blend;
        ASSERT_EQ(whole->dod, frame) << c.blend;
        double worst = 0;
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) {
                Pixel const want =
                    test::laidOver(test::pixelAt(*chain, x, y), test::pixelAt(*source, x, y), c.screen, false);
                Pixel const got = test::pixelAt(*whole, x, y);
                for (auto [g, w] : {std::pair{got.r, want.r}, {got.g, want.g}, {got.b, want.b}, {got.a, want.a}})
                    worst = std::max(worst, std::fabs(double(g) - double(w)));
            }
        EXPECT_LT(worst, 1e-3) << c.blend;
        std::vector<std::string> tiled = arguments;
        tiled.insert(tiled.end(), {"--tile", "50x30"});
        ImagePtr const tiles = renderTo(tiled, std::string(c.blend) + "-tiles.exr");
        ASSERT_TRUE(tiles) << c.blend;
        EXPECT_EQ(test::maxDifference(*tiles, *whole, frame), 0.0) << c.blend;
    }
}

}  // namespace
}  // namespace fxx::lensFlare_service_ocl_test
