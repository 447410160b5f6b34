// The Vignette through the whole host road: the service program, driven by its headless host from
// the command line, renders it on an image file and on its built-in frame, on the CPU and with
// OpenCL, whole and in tiles. Float EXR output; settings with a per-pixel definition (no strength:
// the frame itself; no shape: the colour everywhere) are checked against it on the decoded input,
// every setting's engines and tilings against each other within the tolerance it states.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"

namespace fxx::vyxVignette_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using test::scaled;
using test::scaledDifference;
using VignetteService = test::ChartServiceTest;

struct Setting {
    char const* name;
    std::vector<std::string> sets;  // "ID=VALUE"
    std::function<Pixel(Pixel const&)> expected;
    double engines = 1e-5;  // OpenCL against the CPU
    double tiles = 1e-5;    // tiles against the whole frame
};

std::vector<Setting> settings() {
    return {
        {"defaults", {}, nullptr},
        {"gaussianMultiply", {"blur=60,30", "applyMode=Multiply", "color=0.9,0.4,0.2", "opacity=70"}, nullptr},
        {"blurOnly", {"blur=40", "opacity=0", "vignette.size=60", "vignette.roundness=30"}, nullptr},
        // The SLT blur's engines agree within 1e-4 (effects/blur/sltBlur.cpp).
        {"sltPyramid", {"sltBlur=true", "blur=50,25", "vignette.pos=0.1,-0.1", "applyMode=Screen"}, nullptr, 1e-4},
        {"noStrength", {"opacity=0"}, [](Pixel const& p) { return p; }},
        {"noShape", {"vignette.size=0", "color=1,0,0", "opacity=100"}, [](Pixel const&) { return Pixel{1, 0, 0, 1}; }},
    };
}

// Each setting on the image file, on both engines, against its definition; the engines agree.
TEST_F(VignetteService, ImageFileOnBothEngines) {
    Box const frame = source_->dod;
    for (Setting const& s : settings()) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> arguments = {"--render", "vyxVignette", "-i", *input_};
        for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
        std::vector<std::string> cpu = arguments, ocl = arguments;
        cpu.insert(cpu.end(), {"--engine", "cpu"});
        ocl.insert(ocl.end(), {"--engine", "opencl"});
        ImagePtr const onCpu = render(cpu), onOcl = render(ocl);
        ASSERT_TRUE(onCpu && onOcl);
        ASSERT_EQ(onCpu->dod, frame);
        if (s.expected) {
            double worst = 0;
            for (int y = frame.y0; y < frame.y1; ++y)
                for (int x = frame.x0; x < frame.x1; ++x) {
                    Pixel const want = s.expected(source(x, y));
                    float const* got = reinterpret_cast<float const*>(onCpu->pixel(x, y));
                    for (int c = 0; c < 4; ++c) worst = std::max(worst, scaled(got[c], (&want.r)[c]));
                }
            EXPECT_LT(worst, 2e-6);
        }
        EXPECT_LE(scaledDifference(*onOcl, *onCpu), s.engines);
    }
}

// The built-in frame (no input file) on both engines, and tiles that divide the frame and tiles
// that do not against the whole frame on each engine.
TEST_F(VignetteService, TestCardAndTilesOnBothEngines) {
    for (Setting const& s : settings()) {
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
            std::vector<std::string> arguments = {"--render", "vyxVignette", "--engine", engine};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            byEngine[e] = render(arguments);
            ASSERT_TRUE(byEngine[e]);
            std::vector<std::string> onFile = arguments;
            onFile.insert(onFile.end(), {"-i", *input_});
            ImagePtr const whole = render(onFile);
            ASSERT_TRUE(whole);
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = onFile;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_LE(scaledDifference(*tiles, *whole), s.tiles) << tile;
            }
        }
        EXPECT_LE(scaledDifference(*byEngine[1], *byEngine[0]), s.engines) << s.name;
    }
}

}  // namespace
}  // namespace fxx::vyxVignette_service_ocl_test
