// The gel, gradient, spot and band tints through the service program: on an image file on both
// engines (the per-pixel ones against their definitions in double precision), and on the built-in
// frame whole and in tiles on each engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::tints_service_ocl_test {
namespace {

using TintsService = test::ChartServiceTest;

double band(double l) {
    double const e0 = 1 - 1.6 * 0.6666, t = std::clamp((l - e0) / (1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The gel of colour k at weight w with highlights hl handed back, on an opaque pixel.
Pixel gel(Pixel const& p, double kr, double kg, double kb, double w, double hl) {
    double const l0 = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b, v = hl * band(l0);
    auto one = [&](double s, double k) { return float(s * v + (s * k * w + s * (1 - w)) * (1 - v)); };
    return Pixel{one(p.r, kr), one(p.g, kg), one(p.b, kb), p.a};
}

double lin(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double enc(double x) { return x < 0.04045 / 12.92 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

std::vector<test::ChartSetting> const kPerPixel = {
    {"sepia", "sepia", {"amount=100"}, [](Pixel const& p) { return gel(p, 201 / 255.0, 80 / 255.0, 0, 1, 0.5); }},
    {"gels", "gels", {"opacity=60", "highlights=20", "color=0.2,0.7,0.9"}, [](Pixel const& p) { return gel(p, 0.2, 0.7, 0.9, 0.6, 0.2); }},
    // The host shows a declared colour through its own curve, so the colour is given here; the
    // highlights keep Skin Tone's default 25.
    {"skinTone", "skinTone", {"color=0.95,0.8,0.67"}, [](Pixel const& p) { return gel(p, 0.95, 0.8, 0.67, 1, 0.25); }},
    {"ndFlat", "ndGrad", {"grad.enable=0", "exposure=3"},
     [](Pixel const& p) {
         double const e = 1 / 8.0;
         return Pixel{float(enc(lin(p.r) * e)), float(enc(lin(p.g) * e)), float(enc(lin(p.b) * e)), p.a};
     },
     1e-4},
};

TEST_F(TintsService, ImageFileFollowsTheDefinitionsOnBothEngines) { expectImageFileOnBothEngines(kPerPixel, 2e-5); }
std::vector<test::ChartSetting> const kSettings = {
    {"sepia", "sepia", {"grad.enable=1", "grad.nd=40"}, nullptr},
    {"photographic", "photographic", {"exposure=50"}, nullptr},
    {"skinTone", "skinTone", {}, nullptr},
    {"colorGrad", "colorGrad", {"grad.type=Vertical Strip"}, nullptr},
    {"gels", "gels", {"grad.enable=1", "grad.angle=30"}, nullptr},
    {"dualGrad", "dualGrad", {"exposure=40", "grad.type=Left-to-right"}, nullptr},
    {"radialTint", "radialTint", {"mode=Tint", "spot.enable=1", "rotation=20"}, nullptr},
    {"radialHue", "radialTint", {"mode=Hue", "exposure=30"}, nullptr},
    {"colorSpot", "colorSpot", {"opacity=70"}, nullptr},
    {"sunset", "sunset", {"grad.angle=25", "highlights=80"}, nullptr},
    {"splitTone", "splitTone", {"shadows.opacity=80", "midtones.opacity=50", "highlights.opacity=60"}, nullptr},
    {"ndGrad", "ndGrad", {"highlights=40"}, nullptr, 1e-4},
};

TEST_F(TintsService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

// The radial and triple ramps ("grad") keep the source's alpha on both engines, which agree.
TEST(TintsOnOpenCL, RampsKeepTheSourceAlpha) {
    Size const frame{40, 24};
    test::ImagePtr const input = test::picture(frame, 5);
    for (char const* op : {"radialTint", "sunset"}) {
        test::Harness h(op);
        h.input("input", input);
        auto const cpu = test::cpuEngine();
        test::Result const onCpu = h.eval(test::Request::whole(frame), *cpu, "grad");
        test::Result const onOcl = h.eval(test::Request::whole(frame), test::openclEngine(), "grad");
        ASSERT_TRUE(onCpu.image && onOcl.image) << op;
        EXPECT_LT(test::maxDifference(*onCpu.image, *onOcl.image, Box(0, 0, 40, 24)), 1e-5) << op;
        for (int y = 0; y < frame.height; y += 7)
            for (int x = 0; x < frame.width; x += 9)
                EXPECT_EQ(reinterpret_cast<float const*>(onOcl.image->pixel(x, y))[3],
                          reinterpret_cast<float const*>(input->pixel(x, y))[3])
                    << op << " " << x << "," << y;
    }
}

// A missing program is an OpenCL failure, so that the host renders the frame again on the CPU.
TEST(TintsOnOpenCL, AMissingKernelIsAnOpenCLError) {
    EXPECT_THROW(kit::kernel("dualGrad", test::openclEngine(), "tints.noSuchKernel"), ocl::Exception);
}

}  // namespace
}  // namespace fxx::tints_service_ocl_test
