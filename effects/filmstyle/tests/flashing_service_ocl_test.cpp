// The Flashing through the whole host road: the service program renders it on an image file and on
// its built-in frame, on the CPU and with OpenCL, whole and in tiles, into float EXR files; the CPU
// against the definition on the decoded (opaque) input, OpenCL against the CPU, tiles against the
// whole frame. Its kernel exists in the program "lorrik".
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/Exception.h"
#include "effects/filmstyle/tests/FilmStyleReference.h"
#include "image/OclEngine.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flashing_service_ocl_test {
namespace {

using FlashingService = test::ChartServiceTest;

struct Band {
    double gain, position, range;
    Pixel color;
};

test::ChartSetting setting(char const* name, std::vector<std::string> sets, Band s, Band h) {
    auto rule = [=](Pixel const& p) {
        double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
        double const sv = filmstyletest::bandWeight(s.position / 100, s.range / 50, l);
        double const hv = filmstyletest::bandWeight(h.position / 100, h.range / 50, l);
        double const in[3] = {p.r, p.g, p.b};
        double const sc[3] = {s.color.r, s.color.g, s.color.b}, hc[3] = {h.color.r, h.color.g, h.color.b};
        float o[3];
        for (int i = 0; i < 3; ++i)
            o[i] = float(in[i] + in[i] * sc[i] * s.gain / 100 * sv - in[i] * (1 - hc[i]) * h.gain / 100 * hv);
        return Pixel{o[0], o[1], o[2], p.a};
    };
    test::ChartSetting c{name, "flashing", std::move(sets), rule};
    c.tiles = 1e-5;
    return c;
}

std::vector<test::ChartSetting> settings() {
    Band const shadows{50, 0, 80, Pixel{1, 1, 1, 1}}, highlights{0, 100, 80, Pixel{0, 0, 0, 0}};
    return {setting("defaults", {}, shadows, highlights),
            setting("bothBands",
                    {"shadows.brightness=85", "shadows.color=1,0.6,0.2", "shadows.position=20", "highlights.brightness=60",
                     "highlights.color=0.2,0.5,1", "highlights.position=80", "highlights.range=40"},
                    Band{85, 20, 80, Pixel{1, 0.6f, 0.2f, 1}}, Band{60, 80, 40, Pixel{0.2f, 0.5f, 1, 1}}),
            // Preset 95, "CC50M", sets the highlight colour (0.8894, 0.5877, 0.8980).
            setting("preset", {"highlights.brightness=100", "highlights.preset=95"}, shadows,
                    Band{100, 100, 80, Pixel{0.8894f, 0.5877f, 0.8980f, 1}}),
            setting("off", {"shadows.brightness=0"}, Band{0, 0, 80, Pixel{1, 1, 1, 1}}, highlights)};
}

TEST_F(FlashingService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 2e-6); }

TEST_F(FlashingService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

TEST(FlashingOcl, ItsKernelExists) {
    Engine& engine = test::openclEngine();
    EXPECT_TRUE(OclEngine::requireKernel(engine, ID("lorrik.flashing"), "test"));
    EXPECT_THROW(OclEngine::requireKernel(engine, ID("lorrik.flash"), "test"), ocl::Exception);
}

}  // namespace
}  // namespace fxx::flashing_service_ocl_test
