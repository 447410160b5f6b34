// Grunge through the service program: it has no look of its own, so the file comes back as it was
// read, whole and in tiles, on both engines and in 8-bit and float tiles; the built-in card renders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::grungeTexture_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using GrungeService = test::ChartServiceTest;

TEST_F(GrungeService, HandsItsInputOn) {
    for (char const* engine : {"cpu", "opencl"})
        for (char const* tile : {"", "32", "50x30"}) {
            SCOPED_TRACE(std::string(engine) + " " + tile);
            std::vector<std::string> arguments = {"--render", "grungeTexture", "-i", *input_, "--engine", engine};
            if (*tile) arguments.insert(arguments.end(), {"--tile", tile});
            ImagePtr const out = render(arguments);
            ASSERT_TRUE(out);
            EXPECT_EQ(test::scaledDifference(*out, *source_), 0.0);
        }
    // 8-bit tiles: the file's bytes.
    ASSERT_TRUE(run({"--render", "grungeTexture", "-i", *input_}, file("grunge.png")));
    ImagePtr const bytes = readPremultiplied(file("grunge.png"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(test::scaledDifference(*bytes, *source_), 0.0);
    EXPECT_TRUE(render({"--render", "grungeTexture"}));
}

}  // namespace
}  // namespace fxx::grungeTexture_service_ocl_test
