// Chromatic Aberration, DeFringe, Radial Exposure and Textures through the whole host road: the service
// program renders them on an image file on both engines (the DeFringe, a per-pixel rule, against
// its definition in double precision), on its built-in frame and on the file whole and in tiles
// that divide the frame and tiles that do not, and over a range of frames; the engines and the
// tilings agree within the tolerance each setting states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"

namespace fxx::lensTones_service_ocl_test {
namespace {

using LensTonesService = test::ChartServiceTest;

double smoothstep(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// DeFringe with one scope at (amount, position, range), written out from its definition.
Pixel defringed(Pixel p, double amount, double position, double range) {
    double const r = p.r, g = p.g, b = p.b;
    double const mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx == mn) return p;
    double const d = mx - mn, l = (mx + mn) / 2, den = l < 0.5 ? mx + mn : 2 - mx - mn;
    if (den == 0) return p;
    double h = (r == mx ? (g - b) / d : g == mx ? 2 + (b - r) / d : 4 + (r - g) / d) / 6;
    if (h < 0) h += 1;
    double const w = range / 50, q0 = position / 100 > 0.5 ? position / 100 - 1 : position / 100;
    auto T = [&](double q) { return h < q ? smoothstep(q - 0.6666 * w, q, h) : 1 - smoothstep(q, q + 0.6666 * w, h); };
    double const v = std::clamp(amount / 100 * (T(q0) + T(q0 + 1)), 0.0, 1.0);
    double const L = 0.299 * r + 0.587 * g + 0.114 * b;
    return Pixel{float(L * v + (1 - v) * r), float(L * v + (1 - v) * g), float(L * v + (1 - v) * b), p.a};
}

std::vector<test::ChartSetting> settings() {
    return {
        {"chromatic", "chromaticAberration", {"red.amount=100", "blue.amount=-60", "blue.posX=20"}, {}, 1e-4, 1e-5},
        {"chromaticSqueezed", "chromaticAberration", {"green.amount=80", "green.squeeze=3", "green.asymetricX=2"}, {}, 1e-4, 1e-5},
        {"defringeRed", "defringe", {"red.amount=100"}, [](Pixel const& p) { return defringed(p, 100, 100, 15); }, 1e-5, 0},
        {"defringeGreen", "defringe", {"green.amount=70", "green.range=40"}, [](Pixel const& p) { return defringed(p, 70, 33, 40); },
         1e-5, 0},
        {"exposure", "radialExposure", {"edges=-3", "center=1"}, {}, 1e-4, 1e-5},
        {"exposureMoved", "radialExposure", {"edges=2", "spot.position=0.2,-0.1", "spot.radius=40", "spot.falloff=50"}, {}, 1e-4,
         1e-5},
        // The library's default texture, placed by the transform (its own engine tolerance) and laid over.
        {"texture", "texture", {"amount=60"}, {}, 1e-4, 1e-5},
        {"texturePlaced", "texture", {"amount=100", "dve.rotate=30", "dve.scale=60,140"}, {}, 1e-4, 1e-5},
    };
}

TEST_F(LensTonesService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 1e-5); }

TEST_F(LensTonesService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

// Each effect changes the picture, and renders the same on every frame of a range.
TEST_F(LensTonesService, FramesOfARange) {
    for (test::ChartSetting const& s : settings()) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> arguments = {"--render", s.effect, "-i", *input_, "--frames", "0-2", "--depth", "float"};
        for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
        ASSERT_TRUE(run(arguments, file("lens_%04d.exr")));
        boost::intrusive_ptr<Image> const first = ImageFile::readEXR(String(file("lens_0000.exr")), nullptr);
        boost::intrusive_ptr<Image> const last = ImageFile::readEXR(String(file("lens_0002.exr")), nullptr);
        ASSERT_TRUE(first && last);
        EXPECT_GT(test::scaledDifference(*first, *source_), 0.01);
        EXPECT_EQ(test::scaledDifference(*last, *first), 0.0);
    }
}

}  // namespace
}  // namespace fxx::lensTones_service_ocl_test
