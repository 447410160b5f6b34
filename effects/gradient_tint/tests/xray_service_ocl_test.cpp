// The X-Ray effect through the service program: on an image file on both engines against the look
// written out in double precision (black and white, inversion, colour correction, overlay), and on
// its built-in frame whole and in tiles on each engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ops/colour/tests/ColorReference.h"
#include "tests/support/ChartService.h"

namespace fxx::xray_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using XRayService = test::ChartServiceTest;

// f is the tint colour and b the picture under it, whose value picks the branch. With f = 0.9, b =
// 0.25 gives 2 x 0.9 x 0.25 = 0.45 and b = 0.75 gives 1 - 2 x 0.25 x 0.1 = 0.95; at b = 0.5 both
// branches give f, so there is no step.
double overlay(double f, double b) {
    if (b < 0.5) return 2 * f * b;
    double const t = std::max({f, b, 1.0});
    return t - 2 * (t - b) * (t - f);
}

// "filter" 1, "contrast" 30, "opacity" 70, "color" (0.9, 0.3, 0.2).
Pixel expected(Pixel const& p) {
    Pixel const grey = test::blackAndWhiteReference(p, 1, 0, 0, 0);
    // Contrast acts on the negative, so the inversion has to come first; alpha is not inverted.
    Pixel const q = test::masterReference(Pixel{1 - grey.r, 1 - grey.g, 1 - grey.b, grey.a}, {{"contrast", 30}});
    double const k[3] = {0.9, 0.3, 0.2}, v[3] = {q.r, q.g, q.b}, o = 0.7;
    double out[3];
    // Only the overlay sees the clamped value; the plain share keeps what lies beyond 0..1. A red
    // of 1.2 gives 0.3 x 1.2 + 0.7 x 1 = 1.06.
    for (int c = 0; c < 3; ++c) out[c] = (1 - o) * v[c] + o * overlay(k[c], std::clamp(v[c], 0.0, 1.0));
    return Pixel{float(out[0]), float(out[1]), float(out[2]), q.a};
}

// expected() has these four values written in as constants, so a change here needs the same change
// there.
std::vector<std::string> const kSets = {"--set", "filter=1", "--set", "contrast=30", "--set", "opacity=70",
                                        "--set", "color=0.9,0.3,0.2"};

TEST_F(XRayService, ImageFileFollowsTheLookOnBothEngines) {
    Box const frame = source_->dod;
    ImagePtr byEngine[2];
    for (int e = 0; e < 2; ++e) {
        std::vector<std::string> arguments = {"--render", "xray", "-i", *input_, "--engine", e ? "opencl" : "cpu"};
        arguments.insert(arguments.end(), kSets.begin(), kSets.end());
        byEngine[e] = render(arguments);
        ASSERT_TRUE(byEngine[e]);
        // The loops below read both pictures at the source's coordinates, so the boxes must match
        // first.
        ASSERT_EQ(byEngine[e]->dod, frame);
    }
    double worst = 0;
    for (int y = frame.y0; y < frame.y1; ++y)
        for (int x = frame.x0; x < frame.x1; ++x) {
            Pixel const want = expected(source(x, y));
            float const* got = reinterpret_cast<float const*>(byEngine[0]->pixel(x, y));
            for (int c = 0; c < 4; ++c) worst = std::max(worst, test::scaled(got[c], (&want.r)[c]));
        }
    EXPECT_LT(worst, 5e-5);
    // OpenCL is held to the CPU picture, which the check above ties to the reference.
    EXPECT_LT(test::scaledDifference(*byEngine[1], *byEngine[0]), 2e-5);
}

TEST_F(XRayService, TestCardAndTilesOnBothEngines) {
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        std::vector<std::string> arguments = {"--render", "xray", "-i", *input_, "--engine", engine};
        arguments.insert(arguments.end(), kSets.begin(), kSets.end());
        ImagePtr const whole = render(arguments);
        ASSERT_TRUE(whole);
        for (char const* tile : {"32", "50x30"}) {
            // A fresh copy for each size, so that "--tile" is not passed twice.
            std::vector<std::string> tiled = arguments;
            tiled.insert(tiled.end(), {"--tile", tile});
            ImagePtr const tiles = render(tiled);
            ASSERT_TRUE(tiles);
            // Both renders come from the same engine, so no rounding tolerance is allowed.
            EXPECT_EQ(test::scaledDifference(*tiles, *whole), 0.0) << tile;
        }
        // Neither "-i" nor kSets is passed: this runs the default settings, and only a non-empty
        // picture is required.
        ImagePtr const card = render({"--render", "xray", "--engine", engine});
        ASSERT_TRUE(card);
        EXPECT_FALSE(card->dod.isEmpty());
    }
}

}  // namespace
}  // namespace fxx::xray_service_ocl_test
