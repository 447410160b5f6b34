// --depth float on the OpenCL device: the layer an effect reads keeps its float samples there (the
// GPU precision the default leaves at half floats is float), so every blend mode of Alpha
// Composite renders what the CPU renders, to float rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::DepthFloat_ocl_test {

char const* const kModes[] = {"None",       "Normal",      "Lighten",    "Darken",     "Multiply", "Screen",
                              "Difference", "Lighter",     "Darker",     "ScaleMultiply", "ScaleScreen",
                              "DifferenceX2", "DifferenceX4", "Add",      "Subtract",   "Overlay",  "SoftLight",
                              "HardLight",  "Hue",         "Saturation", "Color",      "Lightness", "Under",
                              "Stencil"};

TEST(DepthFloatOcl, AlphaCompositeModesAgreeWithTheCpuToFloatRounding) {
    fxx::test::TempDir const dir;
    setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
    // Float samples that half floats cannot hold (steps of 1e-4 across 0..1, some beyond 1), with
    // partial alpha on the foreground.
    int const w = 48, h = 32;
    std::string const fg = dir.file("fg.exr"), bg = dir.file("bg.exr");
    fxtest::exrWrite(fg, w, h, [](int x, int y) {
        float const a = 0.25f + 0.015f * float(x);
        return std::array<float, 4>{a * (0.1234f + 0.0171f * float(x)), a * (0.0371f * float(y)), a * 0.4321f, a};
    }, true);
    fxtest::exrWrite(bg, w, h, [](int x, int y) {
        return std::array<float, 4>{0.0317f * float(y) + 0.0001f, 0.9876f - 0.0191f * float(x), 0.2345f + 0.0113f * float(x + y),
                                    1.0f};
    }, true);
    hosttest::ServiceSession session;
    for (char const* mode : kModes) {
        SCOPED_TRACE(mode);
        fxtest::Pixels results[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            std::string const out = dir.file(std::string(mode) + "-" + engine + ".exr");
            auto const [text, status] = session.render({"--render", "alphaComposite", "-i", fg, "--layer", "background=" + bg,
                                                        "--set", std::string("mode=") + mode, "--depth", "float",
                                                        "--engine", engine, "-o", out});
            ASSERT_EQ(status, 0) << text;
            EXPECT_EQ(text.find("OpenCL is not available"), std::string::npos) << text;
            results[e] = fxtest::exrRead(out);
            ASSERT_EQ(results[e].values.size(), std::size_t(w) * h * 4);
        }
        EXPECT_LE(fxtest::largestDifference(results[0], results[1]), 1e-5);
    }
    session.stop();
}

}  // namespace fxx::DepthFloat_ocl_test
