// The Lens Distortion and the Wide Angle Lens through the service program: on an image file and on
// the built-in frame, on the CPU and with OpenCL, whole and in tiles that divide the frame and
// tiles that do not. The engines take the same taps; float positions round apart by up to an ulp
// of the coordinates (the kernel may fuse its multiply-adds), which across a sharp edge of the
// built-in frame (640 pixels wide) is 2e-4 of full scale: 1e-4 on the small file, 1e-3 on the
// frame. Tiles are the whole frame exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::lens_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::scaledDifference;
using LensService = test::ChartServiceTest;

struct Setting {
    char const* name;
    char const* effect;
    std::vector<std::string> sets;
};

std::vector<Setting> settings() {
    return {
        {"lensBulge", "lensDistortion", {"amount=6", "edgeMode=2"}},
        {"lensPinchMoved", "lensDistortion", {"amount=-7", "squeeze=2", "asymetricX=1", "center=0.2,-0.1"}},
        {"wideDefaults", "wideAngleLens", {}},
        {"wideStrong", "wideAngleLens", {"amount=9", "asymetricX=0", "edgeMode=3"}},
    };
}

TEST_F(LensService, ImageFileTestCardAndTilesOnBothEngines) {
    for (Setting const& s : settings()) {
        ImagePtr onFile[2], onCard[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
            std::vector<std::string> arguments = {"--render", s.effect, "--engine", engine};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            onCard[e] = render(arguments);
            ASSERT_TRUE(onCard[e]);
            std::vector<std::string> file = arguments;
            file.insert(file.end(), {"-i", *input_});
            onFile[e] = render(file);
            ASSERT_TRUE(onFile[e]);
            EXPECT_EQ(onFile[e]->dod, source_->dod);
            EXPECT_GT(scaledDifference(*onFile[e], *source_), 0.05) << "the picture is bent";
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = file;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_EQ(scaledDifference(*tiles, *onFile[e]), 0.0) << tile;
            }
        }
        EXPECT_LE(scaledDifference(*onFile[1], *onFile[0]), 1e-4) << s.name;
        EXPECT_LE(scaledDifference(*onCard[1], *onCard[0]), 1e-3) << s.name;
    }
}

}  // namespace
}  // namespace fxx::lens_service_ocl_test
