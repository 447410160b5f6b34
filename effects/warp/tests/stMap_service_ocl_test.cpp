// ST Map through the service program as a user runs it: a picture file as the ST map layer, a
// Target Layer with --layer source=..., an identity map in an EXR (half floats) or a TIFF (16-bit
// or float) file by --set imagePath=..., rendered on the CPU and with OpenCL in float tiles into
// float EXR files: each gives the Target Layer back and the engines agree; without a Target Layer
// the map remaps the layer itself, and a map smaller than the layer stands in its middle, alike in
// tiles and whole; a file that is gone or cut off draws its message and writes its log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/warp/tests/StMapFiles.h"
#include "tests/support/ServiceTest.h"
#include "tests/support/TiffBytes.h"

namespace fxx::stMap_service_ocl_test {
namespace {

using StMapService = test::ServiceTest;

Size const kSize{96, 64};

TEST_F(StMapService, ExternalMapFilesRemapTheTargetLayerOnBothEngines) {
    test::ImagePtr const target = test::picture(kSize, 7);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    // The Target Layer as a 16-bit file, read back as the effect gets it.
    test::ImagePtr const target16 = cpu->convert(cpu->straighten(target), Image::kFormat_UInt16, Image::kChannelMask_RGBA);
    ASSERT_TRUE(ImageFile::save(target16, String(file("target.png").c_str()), "PNG", 100));
    test::ImagePtr const layer = readPremultiplied(file("target.png"), true);
    ASSERT_TRUE(layer);
    test::ImagePtr const map = stfiles::identityMap(kSize);
    stfiles::writeExr(file("map.exr"), *map, true);
    stfiles::writeTiff(file("map16.tif"), *map, 16);
    stfiles::writeTiff(file("map32.tif"), *map, 32);
    struct Kind {
        char const* file;
        double tolerance;  // the map's precision over the layer's steps
    };
    for (Kind const& k : {Kind{"map.exr", 2e-2}, Kind{"map16.tif", 3e-3}, Kind{"map32.tif", 1e-5}}) {
        SCOPED_TRACE(k.file);
        std::vector<std::string> const arguments = {"--render", "stMap", "-i", file("target.png"), "--layer", "source=" + file("target.png"),
                                                    "--set", "imagePath=" + file(k.file), "--depth", "float"};
        std::vector<std::string> onCpu = arguments, onOcl = arguments;
        onCpu.insert(onCpu.end(), {"--engine", "cpu"});
        onOcl.insert(onOcl.end(), {"--engine", "opencl"});
        ASSERT_TRUE(run(onCpu, file("cpu.exr")));
        ASSERT_TRUE(run(onOcl, file("ocl.exr")));
        // The files hold the premultiplied floats as rendered.
        test::ImagePtr const a = ImageFile::readEXR(String(file("cpu.exr").c_str()), nullptr);
        test::ImagePtr const b = ImageFile::readEXR(String(file("ocl.exr").c_str()), nullptr);
        ASSERT_TRUE(a && b);
        Box const whole(0, 0, kSize.width, kSize.height);
        EXPECT_LT(test::maxDifference(*a, *layer, whole), k.tolerance);
        EXPECT_LT(test::maxDifference(*b, *layer, whole), k.tolerance);
        EXPECT_LT(test::maxDifference(*a, *b, whole), 1e-5);
    }
}

// The external map without a Target Layer remaps the layer it is applied to, and a map two or more
// pixels smaller than the layer stands in the layer's middle: the host renders it in tiles as it
// renders the whole frame, on both engines.
TEST_F(StMapService, TilesEqualTheWholeFrameWithoutATargetLayerAndWithASmallMap) {
    test::ImagePtr const picture = test::picture(kSize, 9);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr const layer16 = cpu->convert(cpu->straighten(picture), Image::kFormat_UInt16, Image::kChannelMask_RGBA);
    ASSERT_TRUE(ImageFile::save(layer16, String(file("own.png").c_str()), "PNG", 100));
    test::ImagePtr const layer = readPremultiplied(file("own.png"), true);
    ASSERT_TRUE(layer);
    stfiles::writeTiff(file("whole32.tif"), *stfiles::identityMap(kSize), 32);
    Size const small{64, 40};  // stands at (16, 12) to (80, 52)
    stfiles::writeTiff(file("small32.tif"), *stfiles::identityMap(small), 32);
    Box const whole(0, 0, kSize.width, kSize.height), middle(16, 12, 80, 52);
    for (char const* engine : {"cpu", "opencl"}) {
        for (char const* map : {"whole32.tif", "small32.tif"}) {
            SCOPED_TRACE(std::string(engine) + " " + map);
            std::vector<test::ImagePtr> renders;
            for (char const* tile : {"", "16x12", "7x5"}) {
                std::vector<std::string> arguments = {"--render", "stMap", "-i", file("own.png"), "--set", "imagePath=" + file(map),
                                                      "--depth", "float", "--engine", engine};
                if (*tile) arguments.insert(arguments.end(), {"--tile", tile});
                std::string const out = file(std::string("own-") + engine + "-" + tile + ".exr");
                ASSERT_TRUE(run(arguments, out));
                renders.push_back(ImageFile::readEXR(String(out.c_str()), nullptr));
                ASSERT_TRUE(renders.back());
            }
            for (std::size_t i = 1; i < renders.size(); ++i) EXPECT_LT(test::maxDifference(*renders[i], *renders[0], whole), 1e-5) << i;
            if (std::string(map) == "whole32.tif") {
                EXPECT_LT(test::maxDifference(*renders[0], *layer, whole), 1e-5);  // the layer given back
                continue;
            }
            // The small map: transparent around its place, the layer's picture within it.
            double outside = 0, inside = 1;
            for (int y = 0; y < kSize.height; ++y)
                for (int x = 0; x < kSize.width; ++x) {
                    float const a = reinterpret_cast<float const*>(renders[0]->pixel(x, y))[3];
                    bool const in = x >= middle.x0 && x < middle.x1 && y >= middle.y0 && y < middle.y1;
                    if (in) inside = std::min(inside, double(a));
                    else outside = std::max(outside, double(a));
                }
            EXPECT_EQ(outside, 0.0);
            EXPECT_GT(inside, 0.2);
        }
    }
}

// A file that is gone, and a TIFF map cut short after its directory: each draws its message in
// place of the picture (opaque black around the text) and writes its log line; the cut file is an
// unsupported one, never a map with its lower rows made up.
TEST_F(StMapService, MissingAndCutFilesDrawTheirMessagesAndLogTheirLines) {
    test::ImagePtr const target = test::picture(kSize, 8);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    ASSERT_TRUE(ImageFile::save(cpu->convert(cpu->straighten(target), Image::kFormat_UInt8, Image::kChannelMask_RGBA),
                                String(file("layer.png").c_str()), "PNG", 100));
    // An identity map in 8 bits, cut to 60 % of its bytes.
    std::string const map = test::tiffDirectoryFirst(kSize.width, kSize.height, [](int x, int y, int c) {
        return c == 0 ? x * 255 / kSize.width : c == 1 ? 255 - y * 255 / kSize.height : c == 3 ? 255 : 0;
    });
    stfiles::writeBytes(file("cut.tif"), map.substr(0, map.size() * 6 / 10));
    struct Case {
        std::string path;
        std::string line;
    } const cases[] = {
        {file("gone.exr"), "ERROR: SLX+ ST Map external file - file doesn't exist or otherwise can't load file at path: " + file("gone.exr")},
        {file("cut.tif"), "ERROR: SLX+ ST Map file - file exists but does not load: " + file("cut.tif")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(run({"--render", "stMap", "-i", file("layer.png"), "--set", "imagePath=" + c.path}, file("message.png")));
        EXPECT_NE(log().find(c.line + "\n"), std::string::npos) << log();
        test::ImagePtr const out = readPremultiplied(file("message.png"));
        ASSERT_TRUE(out);
        float const* corner = reinterpret_cast<float const*>(out->pixel(0, 0));
        EXPECT_EQ(corner[0], 0.0f);  // opaque black around the text
        EXPECT_EQ(corner[3], 1.0f);
    }
}

}  // namespace
}  // namespace fxx::stMap_service_ocl_test
