// The Blur effect through the whole host road: the service program, driven by its headless host
// from the command line, renders "multiBlur" on an image file and on its built-in frame, with
// every quality and edge mode, on the CPU and with OpenCL. Each render is checked against an
// independent reference at the radius the effect derives (OpenCV's bordered filtering for box
// and pyramid, a direct recursion for the Gaussian), and the two engines against each other.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/blur/tests/ServiceRun.h"

namespace fxx::multiBlur_service_ocl_test {
namespace {

using test::Picture;

// The service's whole road in 8 bits: one rounding of the result, one of its alpha.
constexpr double kRoad = 1.5 / 255;
// CPU and OpenCL renders: the same 8-bit values but for a rounding step.
constexpr double kEngines = 1.0 / 255 + 1e-6;

// What the effect gives at "blur" 60 (scale 100 %) on a frame of the picture's size: the radius
// is 60 / 1000 of the frame height; the Gaussian's size 0.65 of it x 1.25, its sigma half that.
Picture expectedPicture(Picture const& src, int quality, EdgeMode mode) {
    Box const frame = src.box;
    float const h = float(frame.height());
    float const radius = 60.0f * (100.0f * 0.01f);
    if (quality == 3) {
        double const sigma = std::min<double>(radius * 0.65f / 1000.0f * h * 1.25f / 2.0f, frame.height());
        return test::gaussianReference(src, frame, sigma, sigma);
    }
    double const pixels = radius / 1000.0f * h;
    if (quality == 2) {
        double const r = 0.7037f * float(pixels);
        return test::separableReference(test::separableReference(src, frame, true, r, r, mode), frame, true, r, r, mode);
    }
    return test::separableReference(src, frame, quality == 1, pixels, pixels, mode);
}

using BlurService = test::PictureServiceTest;

char const* const kQualities[] = {"Box", "Pyramid", "Pyramid Smoother", "Gaussian"};
char const* const kModes[] = {"Transparent", "Repeat", "Reflect"};

// An image file (straight colour with varying alpha) through every quality and edge mode.
TEST_F(BlurService, ImageFileEveryQualityAndEdgeModeOnBothEngines) {
    Box const frame(0, 0, 120, 80);
    std::string const input = savePattern(Size{120, 80}, 31, "input.png");
    Picture const src = test::readPicture(input);

    for (int quality = 0; quality < 4; ++quality)
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(::testing::Message() << kQualities[quality] << ", " << kModes[mode]);
            Picture const expected = expectedPicture(src, quality, EdgeMode(mode));
            // Float tiles, written as 16-bit files: the result is rounded once, finely.
            std::vector<std::string> const arguments = {"--render",  "multiBlur",
                                                        "-i",        input,
                                                        "--set",     std::string("quality=") + kQualities[quality],
                                                        "--set",     std::string("edgeMode=") + kModes[mode],
                                                        "--set",     "blur=60",
                                                        "--depth",   "float"};
            std::vector<std::string> cpu = arguments, ocl = arguments;
            cpu.insert(cpu.end(), {"--engine", "cpu"});
            ocl.insert(ocl.end(), {"--engine", "opencl"});
            Picture const onCpu = render(cpu, "cpu.png");
            Picture const onOcl = render(ocl, "ocl.png");
            ASSERT_EQ(onCpu.box, frame);
            ASSERT_EQ(onOcl.box, frame);
            EXPECT_LT(test::maxDifference(onCpu, expected, frame), kRoad);
            EXPECT_LT(test::maxDifference(onOcl, expected, frame), kRoad);
            EXPECT_LT(test::maxDifference(onCpu, onOcl, frame), kEngines);
        }
}

// The host renders the frame in tiles, each from the source tile the effect asks for: tiles that
// divide the frame and tiles that do not give the whole frame's picture, on both engines. The
// float results agree to rounding (running sums start at each tile's own first pixel), so the
// written 8-bit file may differ by one code value where a value sits on a rounding boundary.
TEST_F(BlurService, TiledRendersMeetTheWholeFrame) {
    Box const frame(0, 0, 128, 96);
    boost::intrusive_ptr<Image> picture = test::pattern(frame, Size{128, 96}, 7);
    std::string const input = file("tiles.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    for (int quality = 0; quality < 4; ++quality)
        for (int mode : {1, 2}) {
            if (quality == 3 && mode == 1) continue;  // no edge mode for the Gaussian
            for (char const* engine : {"cpu", "opencl"}) {
                SCOPED_TRACE(::testing::Message() << kQualities[quality] << ", " << kModes[mode] << ", " << engine);
                std::vector<std::string> const arguments = {
                    "--render", "multiBlur", "-i", input, "--set", std::string("quality=") + kQualities[quality],
                    "--set", std::string("edgeMode=") + kModes[mode], "--set", "blur=150", "--engine", engine,
                    "--depth", "float"};
                Picture const whole = render(arguments, "whole.png");
                ASSERT_EQ(whole.box, frame);
                for (char const* tile : {"32", "50x30"}) {
                    std::vector<std::string> tiled = arguments;
                    tiled.insert(tiled.end(), {"--tile", tile});
                    Picture const tiles = render(tiled, "tiled.png");
                    ASSERT_EQ(tiles.box, frame) << tile;
                    EXPECT_LT(test::maxDifference(tiles, whole, frame), kEngines) << tile;
                }
            }
        }
}

// The built-in frame: its picture is what the effect renders at "blur" 0.
TEST_F(BlurService, DefaultFrameEveryQualityOnBothEngines) {
    Picture const card = render({"--render", "multiBlur", "--set", "blur=0", "--engine", "cpu"}, "card.png");
    ASSERT_GT(card.box.width(), 0);
    for (int quality = 0; quality < 4; ++quality) {
        SCOPED_TRACE(kQualities[quality]);
        Picture const expected = expectedPicture(card, quality, EdgeMode::Reflect);
        for (char const* engine : {"cpu", "opencl"}) {
            Picture const result = render({"--render", "multiBlur", "--set", std::string("quality=") + kQualities[quality],
                                           "--set", "blur=60", "--engine", engine},
                                          std::string("card-") + engine + ".png");
            ASSERT_EQ(result.box, card.box) << engine;
            EXPECT_LT(test::maxDifference(result, expected, card.box), kRoad) << engine;
        }
    }
}

}  // namespace
}  // namespace fxx::multiBlur_service_ocl_test
