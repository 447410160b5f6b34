// Depth Map ML and License Plate ML on the OpenCL engine against the CPU, with the learning library
// in test mode: every output mode, the mappings and the refinements (1e-5: the children's own
// tolerances bound it), and tiles against the whole frame on OpenCL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "ml/host/MLPluginHost.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mlDepthEstimation_ocl_test {
namespace {

using test::ImagePtr;

// The initialiser runs before main, so the library path, the test switch and the environment
// variable are in place before a test body can start a learning host.
bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

// The box below spells out the same extents, so the two must change together; the tiles further
// down are also written for 80 by 48.
Size const kFrame{80, 48};
Box const kWhole(0, 0, 80, 48);

// Only the listed values are set on the effect, so an empty list tests its defaults.
struct Case {
    char const* effect;
    char const* output;
    std::vector<std::pair<char const*, Value>> values;
};

TEST(LearningEffectsOcl, OpenCLEqualsTheCpuAndTilesTheWholeFrame) {
    ASSERT_TRUE(libraryReady);
    ImagePtr const input = test::picture(kFrame, 17);
    ImagePtr withPlate = test::picture(kFrame, 18);
    // An opaque magenta block, 40 columns by 14 rows (x 20 to 59, y 16 to 29), drawn over the
    // picture that only the licensePlateML cases receive. With alpha 1 its colours are the same
    // straight or premultiplied.
    for (int y = 16; y < 30; ++y)
        for (int x = 20; x < 60; ++x) {
            float* q = withPlate->row<float>(y) + x * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    Case const cases[] = {
        {"mlDepthEstimation", "output", {}},
        {"mlDepthEstimation", "output", {{"outputMode", Value(std::uint32_t(1))}}},
        {"mlDepthEstimation",
         "output",
         {{"outputMode", Value(std::uint32_t(2))}, {"mappingMode", Value(std::uint32_t(0))}}},
        {"mlDepthEstimation", "output", {{"outputMode", Value(std::uint32_t(3))}, {"rm.blur", Value(8.0)}}},
        {"mlDepthEstimation",
         "output",
         {{"outputMode", Value(std::uint32_t(4))}, {"mappingMode", Value(std::uint32_t(2))}}},
        {"mlDepthEstimation",
         "output",
         {{"outputMode", Value(std::uint32_t(5))}, {"invert", Value(true)}, {"cc.mBrightness", Value(40.0)}}},
        {"mlDepthEstimation", "matte", {{"blackLevel", Value(20.0)}, {"whiteLevel", Value(80.0)}}},
        {"licensePlateML", "output", {}},
        {"licensePlateML", "overlay", {}},
    };
    auto cpu = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " " << c.output << " " << c.values.size());
        // A fresh harness for each case keeps one case's parameters from leaking into the next.
        test::Harness h(c.effect);
        h.input("input", std::string(c.effect) == "licensePlateML" ? withPlate : input);
        for (auto const& [id, v] : c.values) h.param(id, v);
        test::Result a = h.eval(test::Request::whole(kFrame), *cpu, c.output);
        test::Result b = h.eval(test::Request::whole(kFrame), test::oclEngine(), c.output);
        ASSERT_TRUE(a.image && b.image);
        // Premultiplying both results first weights colour by alpha, so a difference in colour
        // where alpha is near 0 hardly counts.
        EXPECT_LE(test::maxDifference(*cpu->premultiply(a.image), *cpu->premultiply(b.image), kWhole), 1e-5);
        // Two opposite quadrants, then a tile with odd corners that straddles the centre (40, 24).
        // A pass that took positions from the tile's corner instead of the frame's would shift its
        // result in the tiles that do not start at 0, 0.
        for (Box const tile : {Box(0, 0, 40, 24), Box(40, 24, 80, 48), Box(13, 7, 61, 39)}) {
            test::Result part = h.eval(test::Request::tile(kFrame, tile), test::oclEngine(), c.output);
            ASSERT_TRUE(part.image);
            // Both pictures come from the same engine, so they are compared without premultiplying
            // and to a tighter bound than against the CPU, over the tile's pixels only.
            EXPECT_LE(test::maxDifference(*part.image, *b.image, tile), 1e-6);
        }
    }
}

}  // namespace
}  // namespace fxx::mlDepthEstimation_ocl_test
