// ST Map through the service program as a user runs it: a picture file as the ST map layer, a
// Target Layer with --layer source=..., an identity map in an EXR (half floats) or a TIFF (16-bit
// or float) file by --set imagePath=..., rendered on the CPU and with OpenCL in float tiles into
// float EXR files: each gives the Target Layer back and the engines agree; a file that is gone
// draws its message and writes its log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/warp/tests/StMapFiles.h"
#include "tests/support/ServiceTest.h"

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

TEST_F(StMapService, AFileThatIsGoneDrawsItsMessageAndLogsItsLine) {
    test::ImagePtr const target = test::picture(kSize, 8);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    ASSERT_TRUE(ImageFile::save(cpu->convert(cpu->straighten(target), Image::kFormat_UInt8, Image::kChannelMask_RGBA),
                                String(file("layer.png").c_str()), "PNG", 100));
    std::string const gone = file("gone.exr");
    ASSERT_TRUE(run({"--render", "stMap", "-i", file("layer.png"), "--set", "imagePath=" + gone}, file("message.png")));
    EXPECT_NE(log().find("ERROR: SLX+ ST Map external file - file doesn't exist or otherwise can't load file at path: " + gone + "\n"),
              std::string::npos)
        << log();
    test::ImagePtr const out = readPremultiplied(file("message.png"));
    ASSERT_TRUE(out);
    float const* corner = reinterpret_cast<float const*>(out->pixel(0, 0));
    EXPECT_EQ(corner[0], 0.0f);  // opaque black around the text
    EXPECT_EQ(corner[3], 1.0f);
}

}  // namespace
}  // namespace fxx::stMap_service_ocl_test
