// The Rack Focus and Camera Shake effects through the whole host road: the service program renders
// them on an image file and on its built-in frame, on the CPU and with OpenCL, whole and in tiles
// that divide the frame and tiles that do not; the engines and the tilings agree within the
// tolerance each setting states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::diffusionLens_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::scaledDifference;
using DiffusionLensService = test::ChartServiceTest;

struct Setting {
    char const* name;
    char const* effect;
    std::vector<std::string> sets;  // "ID=VALUE"
    double engines = 1e-4;          // OpenCL against the CPU
    double tiles = 1e-5;            // tiles against the whole frame
};

// The service renders frame 0, on the shake noise's lattice: "randomize" moves off it.
std::vector<Setting> settings() {
    return {
        {"rackFocusDefaults", "rackFocus", {"matte.position=60", "matte.range=50"}},
        {"rackFocusWide", "rackFocus", {"blur=80,40", "facets=7", "curvature=50", "blend=Add", "matte.position=50"}},
        {"cameraShake", "cameraShake", {"randomize=4.3", "amplitude=6", "rotate=8", "scale=10"}},
        {"cameraShakeBlurred", "cameraShake", {"randomize=2.2", "amplitude=6", "edgeMode=Wrap", "motionBlur.enable=1",
                                               "motionBlur.samples=4"}},
    };
}

TEST_F(DiffusionLensService, ImageFileAndTestCardOnBothEnginesWholeAndInTiles) {
    for (Setting const& s : settings()) {
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
            std::vector<std::string> arguments = {"--render", s.effect, "--engine", engine};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            ASSERT_TRUE(render(arguments));  // the test card
            std::vector<std::string> onFile = arguments;
            onFile.insert(onFile.end(), {"-i", *input_});
            byEngine[e] = render(onFile);
            ASSERT_TRUE(byEngine[e]);
            EXPECT_EQ(byEngine[e]->dod, source_->dod);
            EXPECT_GT(scaledDifference(*byEngine[e], *source_), 0.01);  // the effect shows
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = onFile;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_LE(scaledDifference(*tiles, *byEngine[e]), s.tiles) << tile;
            }
        }
        EXPECT_LE(scaledDifference(*byEngine[1], *byEngine[0]), s.engines) << s.name;
    }
}

}  // namespace
}  // namespace fxx::diffusionLens_service_ocl_test
