// The Video Glitch effect through the service program: on an image file at a frame of an event
// on both engines (they agree), whole and in tiles on each engine; with every stage off the file
// comes back as it was read; its built-in frame renders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::videoGlitch_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using GlitchService = test::ChartServiceTest;

std::vector<std::string> const kSets = {"--set", "shift.minimumIntensity=100", "--set", "flicker.minimumIntensity=100",
                                        "--set", "shift.lineDuplication=60",   "--set", "enableBlockDamage=0",
                                        "--set", "enableShake=0",              "--set", "glitchIntensity=90"};

TEST_F(GlitchService, FileOnBothEnginesWholeAndInTiles) {
    ImagePtr byEngine[2];
    for (int e = 0; e < 2; ++e) {
        char const* const engine = e ? "opencl" : "cpu";
        SCOPED_TRACE(engine);
        std::vector<std::string> arguments = {"--render", "videoGlitch", "-i", *input_, "--engine", engine};
        arguments.insert(arguments.end(), kSets.begin(), kSets.end());
        byEngine[e] = render(arguments);
        ASSERT_TRUE(byEngine[e]);
        for (char const* tile : {"32", "50x30"}) {
            std::vector<std::string> tiled = arguments;
            tiled.insert(tiled.end(), {"--tile", tile});
            ImagePtr const tiles = render(tiled);
            ASSERT_TRUE(tiles);
            EXPECT_EQ(test::scaledDifference(*tiles, *byEngine[e]), 0.0) << tile;
        }
    }
    EXPECT_GT(test::scaledDifference(*byEngine[0], *source_), 0.01);
    EXPECT_LT(test::scaledDifference(*byEngine[1], *byEngine[0]), 2e-5);
}

TEST_F(GlitchService, EveryStageOffGivesTheFileAndTheCardRenders) {
    ImagePtr const plain = render({"--render", "videoGlitch", "-i", *input_, "--set", "enableBlockDamage=0", "--set",
                                   "enableShift=0", "--set", "enableShake=0", "--set", "enableFlicker=0"});
    ASSERT_TRUE(plain);
    EXPECT_LT(test::scaledDifference(*plain, *source_), 1e-6);
    for (char const* engine : {"cpu", "opencl"}) EXPECT_TRUE(render({"--render", "videoGlitch", "--engine", engine})) << engine;
}

// Every stage at full strength, the motion blur and the curve view over the effect: on the file
// and the built-in frame, on both engines (they agree), in tiles equal to the whole frame.
TEST_F(GlitchService, EveryStageAndTheCurveViewOnBothEnginesAndInTiles) {
    std::vector<std::string> sets = {"glitchIntensity=90", "shake.motionBlur=1", "curveView=2", "blockDamage.blockSize=2"};
    for (char const* g : {"blockDamage", "shift", "shake", "flicker"}) sets.push_back(std::string(g) + ".minimumIntensity=100");
    std::vector<test::ChartSetting> const settings = {{"everyStage", "videoGlitch", sets, nullptr, 2e-5, 0.0}};
    expectImageFileOnBothEngines(settings, 0);
    expectTestCardAndTilesOnBothEngines(settings);
}

}  // namespace
}  // namespace fxx::videoGlitch_service_ocl_test
