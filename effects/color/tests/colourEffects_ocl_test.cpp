// High contrast, fluorescent, develop and low contrast on the OpenCL engine against their CPU rows
// (the reference): 1e-5 of full scale (relative above 1) on charts with values below 0 and above 1,
// whole and in a tile, but for the differences the effects state: high contrast raises a negative
// value's non-negative part on OpenCL (0) where the CPU keeps its sign, and develop's kernel takes
// the device's fast power (and its HLS step is checked on colour within [0, 1]). The spread matte's kernel reads 0 outside the mattes' data boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/ChartDifference.h"
#include "tests/support/Cases.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colourEffects_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

using test::relativeDifference;

struct Case {
    char const* name;
    char const* effect;
    std::vector<std::pair<char const*, double>> values;
    float low = -0.2f;  // the chart's range
    double tolerance = 1e-5;
    char const* output = "output";
    float high = 1.4f;
};

Case const kCases[] = {
    {"highContrastDefaults", "highContrast", {}, 0.0f},
    {"highContrastStrong", "highContrast", {{"contrast", 100}, {"amount", 60}}, 0.0f},
    {"fluorescent", "fluorescent", {{"temperature", 17}}},
    {"developWithoutHls", "develop",
     {{"temperature", 40}, {"tint", -30}, {"exposure", 0.8}, {"blacks", 30}, {"contrast", 50}, {"fill", 20}, {"recovery", 60}}},
    // Colour within [0, 1] where the HLS step runs: above 1 its saturation d / (2 - max - min) has
    // a pole, near which the devices' last bits part without bound.
    {"developHls", "develop", {{"vibrance", 70}, {"saturation", -40}, {"contrast", -30}, {"recovery", 30}}, -0.2f, 1e-5, "output", 1.0f},
    // The device's fast power: within 5e-5.
    {"developPower", "develop", {{"gamma", 2.4}, {"brightness", 20}, {"recovery", 40}, {"exposure", -0.5}}, -0.2f, 5e-5},
    {"lowContrast", "lowContrast", {{"light.spread", 40}, {"position", 70}, {"range", 60}}},
    {"lowContrastSpread", "lowContrast", {{"light.spread", 25}, {"shadow.brightness", 20}}, -0.2f, 1e-5, "spread"},
    {"lowContrastMatte", "lowContrast", {{"blur", 15}}, -0.2f, 1e-5, "matte"},
};

int const cases = test::cases("ColourEffectsOcl", "AgreeWithTheCpu", kCases, [](Case const& c) {
    Box const dod(-4, 3, 77, 50);
    Harness h(c.effect);
    for (auto const& [id, v] : c.values) h.param(id, Value(v));
    h.input("input", test::chart(dod, 4, 19, c.low, c.high, Image::ALPHA_PREMULT));
    for (Box const roi : {dod, Box(10, 0, 40, 30)}) {
        SCOPED_TRACE(::testing::Message() << roi.x0 << "," << roi.y0);
        Request const request = Request::tile(Size{160, 90}, roi);
        auto const cpu = test::cpuEngine();
        test::Result const want = h.eval(request, *cpu, c.output);
        test::Result const got = h.eval(request, test::oclEngine(), c.output);
        ASSERT_TRUE(want.ok && got.ok && want.image && got.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        ASSERT_EQ(got.image->channelMask, want.image->channelMask);
        EXPECT_LE(relativeDifference(*got.image, *want.image, want.image->dod), c.tolerance);
    }
});

// The engines' one difference: a negative channel's power.
TEST(ColourEffectsOcl, HighContrastNegativeValues) {
    ImagePtr const negative = test::flat(Box(0, 0, 4, 2), Pixel{-0.5f, 0.25f, 0.5f, 1}, Image::ALPHA_STRAIGHT);
    for (auto const& [amount, onCpu, onOcl] : {std::tuple{100.0, -0.35355339, 0.0}, std::tuple{50.0, -0.42677670, -0.25}}) {
        Harness h("highContrast");
        h.param("amount", Value(amount)).input("input", negative);
        auto const cpu = test::cpuEngine();
        test::Result const c = h.eval(Request::whole(Size{16, 8}), *cpu);
        test::Result const o = h.eval(Request::whole(Size{16, 8}), test::oclEngine());
        ASSERT_TRUE(c.image && o.image);
        EXPECT_NEAR(test::pixelAt(*c.image, 1, 1).r, onCpu, 1e-6);
        EXPECT_NEAR(test::pixelAt(*o.image, 1, 1).r, onOcl, 1e-6);
        EXPECT_NEAR(test::pixelAt(*o.image, 1, 1).g, test::pixelAt(*c.image, 1, 1).g, 1e-6);
    }
}

// The spread matte's kernel over a box that reaches past both mattes' data boxes: 0 is read there,
// as the CPU reads it, never whatever lies beyond the device images.
TEST(ColourEffectsOcl, SpreadMatteReadsZeroOutsideTheMattes) {
    Size const frame{48, 32};
    auto matte = [&](Box const& dod, float seed) {
        ImagePtr image(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, dod}));
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                *reinterpret_cast<float*>(image->pixel(x, y)) = 0.5f + 0.5f * std::sin(seed + 0.3f * float(x) + 0.7f * float(y));
        return image;
    };
    ImagePtr const a = matte(Box(0, 0, 20, 10), 1.0f), b = matte(Box(5, 3, 30, 20), 2.0f);
    Box const box(-6, -4, 40, 28);
    OclEngine& engine = test::oclEngine();
    ImagePtr const out = engine.create(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box},
                                       Image::kType_Engine);
    ocl::Kernel::Runner(kit::kernel("lowContrast", engine, "vyx.xorMatte")).args(engine.upload(a), engine.upload(b), out).execute(box);
    ImagePtr const host = test::toHost(out);
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double const u = a->dod.contains(x, y) ? test::at(*a, x, y) : 0.0, v = b->dod.contains(x, y) ? test::at(*b, x, y) : 0.0;
            worst = std::max(worst, std::fabs(test::at(*host, x, y) - (u + v - 2 * u * v)));
        }
    EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace fxx::colourEffects_ocl_test
