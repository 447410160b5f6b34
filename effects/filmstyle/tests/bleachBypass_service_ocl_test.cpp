// The Bleach Bypass through the whole host road: the service program renders it on an image file and
// on its built-in frame, on the CPU and with OpenCL, whole and in tiles, into float EXR files; the
// CPU against the definition on the decoded (opaque) input, OpenCL against the CPU, tiles against
// the whole frame. Its kernel exists in the program "lorrik".
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/Exception.h"
#include "image/OclEngine.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::bleachBypass_service_ocl_test {
namespace {

using BleachBypassService = test::ChartServiceTest;

// The definition on an opaque pixel (straight and premultiplied alike), in double precision.
test::ChartSetting setting(char const* name, std::vector<std::string> sets, double amount, double saturation, double contrast,
                           double temperature) {
    auto rule = [=](Pixel const& p) {
        double const a = amount / 100, s = 1 + saturation / 100, ct = 1 + contrast / 100, t = temperature / 100;
        double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
        double const lc = l * ct + (1 - ct) * 0.5;
        double const k[3] = {1 - t, 1, 1 + t}, c[3] = {p.r, p.g, p.b};
        float o[3];
        for (int i = 0; i < 3; ++i) {
            double const q = l + s * (c[i] - l);
            double v;
            if (q < 0.5) {
                v = 2 * q * lc;
            } else {
                double const m = std::max({q, lc, 1.0});
                v = m - 2 * (m - lc) * (m - q);
            }
            o[i] = float((a * v + (1 - a) * c[i]) * k[i]);
        }
        return Pixel{o[0], o[1], o[2], p.a};
    };
    test::ChartSetting c{name, "bleachBypass", std::move(sets), rule};
    c.tiles = 1e-5;
    return c;
}

std::vector<test::ChartSetting> settings() {
    return {setting("defaults", {}, 100, 0, 0, 0),
            setting("everything", {"amount=65", "saturation=40", "contrast=-35", "temperature=30"}, 65, 40, -35, 30),
            setting("cold", {"temperature=-100", "contrast=100"}, 100, 0, 100, -100),
            setting("off", {"amount=0", "saturation=90"}, 0, 90, 0, 0)};
}

TEST_F(BleachBypassService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 2e-6); }

TEST_F(BleachBypassService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

TEST(BleachBypassOcl, ItsKernelExists) {
    Engine& engine = test::openclEngine();
    EXPECT_TRUE(OclEngine::requireKernel(engine, ID("lorrik.bleachBypass"), "test"));
    EXPECT_THROW(OclEngine::requireKernel(engine, ID("lorrik.bleach"), "test"), ocl::Exception);
}

}  // namespace
}  // namespace fxx::bleachBypass_service_ocl_test
