// DeFog with its vanishing point far off, through the service program on both engines. As the
// point recedes every pixel's distance approaches the farthest corner's, so every pixel takes the
// near depth ("minDepth"): the picture tends to the haze removed at that one depth. Points whose
// squared distance overflows a float (from about 1e19) and points beyond the float range give
// that limit with finite pixels; a point a million frames off is still the formula in double.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ops/colour/tests/ColorReference.h"
#include "tests/support/ChartService.h"

namespace fxx::defogFarPoint_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using DefogService = test::ChartServiceTest;

constexpr double kDensity = 40, kNear = 30, kFar = 90;
Pixel const kColour{0.85f, 0.9f, 0.95f, 1};

// The haze removed at one depth, in double.
Pixel atDepth(Pixel const& s, double depth) {
    double const e = std::exp(kDensity / 100 * depth / 20), a = 1 - 1 / e;
    return Pixel{float((s.r - kColour.r * a) * e), float((s.g - kColour.g * a) * e), float((s.b - kColour.b * a) * e), s.a};
}

TEST_F(DefogService, AFarVanishingPointGivesTheNearDepthEverywhereOnBothEngines) {
    struct Case {
        char const* point;
        bool limit;      // the far point's limit, else the formula with the point where it is
        double x = 0, y = 0;
    } const cases[] = {
        {"1e6,1e6", false, 1e6, 1e6},
        {"1e19,-1e19", true},
        {"1e30,1e30", true},
        {"-1e30,1e30", true},
        {"1e30,0", true},
        {"1e38,-1e38", true},  // beyond the float range once in pixels
    };
    Box const frame = source_->dod;
    test::Haze haze;
    haze.color = kColour;
    haze.density = kDensity;
    haze.minDepth = kNear;
    haze.maxDepth = kFar;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.point);
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            SCOPED_TRACE(e ? "opencl" : "cpu");
            byEngine[e] = render({"--render", "defog", "-i", *input_, "--engine", e ? "opencl" : "cpu", "--set",
                                  "density=40", "--set", "color=0.85,0.9,0.95", "--set", "minDepth=30", "--set",
                                  "maxDepth=90", "--set", std::string("vanishingPoint=") + c.point});
            ASSERT_TRUE(byEngine[e]);
            ASSERT_EQ(byEngine[e]->dod, frame);
            test::Haze at = haze;
            at.point = Point2D{float(c.x), float(c.y)};
            double worst = 0;
            int notFinite = 0;
            for (int y = frame.y0; y < frame.y1; ++y)
                for (int x = frame.x0; x < frame.x1; ++x) {
                    Pixel const want = c.limit ? atDepth(source(x, y), kNear)
                                               : test::hazeRemoved(at, source(x, y), x, y, frame.width(), frame.height());
                    float const* got = reinterpret_cast<float const*>(byEngine[e]->pixel(x, y));
                    for (int k = 0; k < 4; ++k) {
                        if (!std::isfinite(got[k])) ++notFinite;
                        else worst = std::max(worst, test::scaled(got[k], (&want.r)[k]));
                    }
                }
            EXPECT_EQ(notFinite, 0);
            EXPECT_LT(worst, 2e-5);
        }
    }
}

}  // namespace
}  // namespace fxx::defogFarPoint_service_ocl_test
