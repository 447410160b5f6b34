// The map stage through OpenCL ("displace.tiling", "displace.applyThreshold", "displace.getGamma")
// against the CPU's: tiles and levels to float rounding; with the pre-blur, within what the blur
// child's own engines differ by.
#include <gtest/gtest.h>

#include "effects/warp/tests/MapStageRig.h"

namespace fxx::MapStage_ocl_test {
namespace {

using warptest::Context;
using test::ImagePtr;

// Runs each case through the same stage on both engines; staged() brings either result back as
// float RGBA in host memory, so the two compare directly.
TEST(MapStageOpenCL, EqualsTheCpu) {
    Size const frame{192, 108};
    Box const all(0, 0, frame.width, frame.height);
    // The picture's data box covers only part of the frame while the comparison spans all of it,
    // so pixels beyond the map's data count too.
    ImagePtr const map = test::picture(frame, 7, Box(60, 30, 160, 90));
    struct Case {
        char const* name;
        ValueMap values;
        Box domain;
        double tolerance;
    };
    // Equal black and white levels switch levelling off, so "tile" only moves pixels and must
    // match exactly. In "blurThreshold", 6 x 0.67 gives a 4.02 pixel radius and the threshold is
    // 0.03.
    for (Case const& c : {Case{"levelsGamma", {{ID("blacklevel"), Value(20.0f)}, {ID("whitelevel"), Value(70.0f)}, {ID("gamma"), Value(1.7f)}}, {}, 1e-5},
                          Case{"tile",
                               {{ID("mapBehavior"), Value(2)}, {ID("blacklevel"), Value(10.0f)}, {ID("whitelevel"), Value(10.0f)}},
                               Box(60, 30, 160, 90),
                               0.0},
                          Case{"blurThreshold",
                               {{ID("bluramt"), Value(6.0f)}, {ID("blurThreshold"), Value(3.0f)}, {ID("blacklevel"), Value(26.0f)},
                                {ID("whitelevel"), Value(73.0f)}, {ID("gamma"), Value(1.0f)}},
                               {},
                               2e-3}}) {
        Context ctx;
        // Parameters a case omits read as an empty Value.
        ctx.values = c.values;
        ctx.mapDomain = c.domain;
        auto cpu = test::cpuEngine();
        ImagePtr const a = warptest::staged(*cpu, ctx, map, test::Request::whole(frame));
        ImagePtr const b = warptest::staged(test::openclEngine(), ctx, map, test::Request::whole(frame));
        // LE, not LT: the tile case's tolerance is 0, which LT could never meet.
        EXPECT_LE(test::maxDifference(*a, *b, all), c.tolerance) << c.name;
    }
}

}  // namespace
}  // namespace fxx::MapStage_ocl_test
