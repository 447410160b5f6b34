// The Rack Focus and Camera Shake effects and the optical diffusion effects through the whole host
// road: the service program renders them on an image file and on its built-in frame, on the CPU and
// with OpenCL, whole and in tiles that divide the frame and tiles that do not; the engines and the
// tilings agree within the tolerance each setting states. Depth of Field takes its depth layer
// through --layer.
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
    bool layer = false;             // the image file as the depth layer too
};

// The service renders frame 0, on the shake noise's lattice: "randomize" moves off it.
std::vector<Setting> settings() {
    return {
        {"rackFocusDefaults", "rackFocus", {"matte.position=60", "matte.range=50"}},
        {"rackFocusWide", "rackFocus", {"blur=80,40", "facets=7", "curvature=50", "blend=Add", "matte.position=50"}},
        {"cameraShake", "cameraShake", {"randomize=4.3", "amplitude=6", "rotate=8", "scale=10"}},
        {"cameraShakeBlurred", "cameraShake", {"randomize=2.2", "amplitude=6", "edgeMode=Wrap", "motionBlur.enable=1",
                                               "motionBlur.samples=4"}},
        {"halo", "halo", {"cc.saturation=20"}},
        {"haloOpaque", "halo", {"opacity=100", "mist.blendMode=Add", "matte.range=100"}},
        {"net", "net", {"opacity=70"}},
        {"mist", "mist", {"matte.range=100", "mist.blur=30"}},
        // The detail child filters at the scale of the region it computes: tiles come close.
        {"frost", "frost", {"smoothing=4"}, 1e-4, 0.05},
        {"silk", "silk", {"matte.enable=1", "matte.blur=10"}, 1e-4, 0.05},
        // The texture's resampling differs between the engines by 1e-4, which the glow amplifies.
        {"diffusion", "vyxDiffusion", {"texture.dve.rotate=15", "texture.blend=Multiply", "matte.range=100"}, 1e-3},
        {"centerSpot", "centerSpot", {"opacity=40", "spot.radius=20"}},
        {"doubleFog", "doubleFog", {"fog.vanishingPoint=0.2,-0.1", "fog.density=40"}},
        {"fog", "fog", {"fog.blendMode=Add"}},
        {"splitField", "splitField", {"split.rotate=30", "split.blur=8", "blur=60"}},
        {"depthOfField", "depthOfField", {"matte.invert=1"}},
        {"depthOfFieldGrad", "depthOfField", {"depthSource=Grad", "grad.type=Horizontal Strip"}},
        {"depthOfFieldLayer", "depthOfField", {"depthSource=Input", "blur=60"}, 1e-4, 1e-5, true},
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
            if (!s.layer) {
                ASSERT_TRUE(render(arguments));  // the test card
            }
            std::vector<std::string> onFile = arguments;
            onFile.insert(onFile.end(), {"-i", *input_});
            if (s.layer) onFile.insert(onFile.end(), {"--layer", "depthInput=" + *input_});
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
