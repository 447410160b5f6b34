// Effects on 8-bit frames through the service program, on the CPU and with OpenCL: the table of
// effects whose working pictures leave 0..1 (a boosted detail band, a light far above white). Both
// engines' 8-bit files lie within two code values of each other and of the CPU's float render
// rounded to 8 bits, so nothing on the way is held in 8 bits but the frame itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::EightBitEngines_ocl_test {

struct EightBitCase {
    char const* name;
    char const* effect;
    std::vector<std::string> settings;
};
void PrintTo(EightBitCase const& c, std::ostream* os) { *os << c.name; }

std::vector<EightBitCase> const& eightBitTable() {
    static std::vector<EightBitCase> const all = {
        {"detailMedium", "vyxDetail", {"medium=1"}},
        {"detailFineMedium", "vyxDetail", {"fine=5", "medium=5"}},
        {"detailCoarseLess", "vyxDetail", {"course=3", "fine=-4"}},
        {"multiStarBright", "multiStar", {"brightness=500", "matte.position=60"}},
        {"multiStarDefaults", "multiStar", {}},
    };
    return all;
}

// An opaque 8-bit picture with saturated colours, hard edges between near-white and near-black
// and smooth ramps: detail boosts push its edges beyond 0 and 1, bright parts make stars.
void writePicture(std::string const& path, int w, int h) {
    fxtest::startVips();
    std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool const light = ((x / 7) + (y / 5)) % 2 == 0;
            double const ramp = double(x) / (w - 1), wave = 0.5 + 0.5 * std::sin(0.7 * x) * std::cos(0.45 * y);
            double const v[3] = {light ? 0.97 : 0.05 + 0.3 * ramp, light ? 0.9 * wave + 0.1 : 0.02,
                                 light ? 0.98 - 0.5 * ramp : 0.6 * double(y) / (h - 1)};
            for (int c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(c)] =
                    static_cast<unsigned char>(std::lround(v[c] * 255));
        }
    VipsImage* image = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    ASSERT_TRUE(image);
    ASSERT_EQ(vips_pngsave(image, path.c_str(), nullptr), 0);
    g_object_unref(image);
}

class EightBitEngines : public ::testing::TestWithParam<EightBitCase> {};

TEST_P(EightBitEngines, BothEnginesWithinTwoCodeValuesOfTheFloatRender) {
    EightBitCase const& c = GetParam();
    fxx::test::TempDir const dir;
    setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
    std::string const input = dir.file("input.png");
    writePicture(input, 120, 80);
    auto render = [&](char const* engine, char const* depth, std::string const& out) {
        std::vector<std::string> arguments = {"--render", c.effect, "-i", input, "--engine", engine, "--depth", depth, "-o", out};
        for (std::string const& s : c.settings) arguments.insert(arguments.end(), {"--set", s});
        auto const [text, status] = fxtest::runProgram(arguments, dir.path());
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text.find("OpenCL is not available"), std::string::npos) << text;
        return fxtest::vipsRead(out);
    };
    fxtest::Pixels const cpu = render("cpu", "8", dir.file("cpu.png"));
    fxtest::Pixels const ocl = render("opencl", "8", dir.file("ocl.png"));
    fxtest::Pixels const exact = render("cpu", "float", dir.file("float.png"));  // 16-bit samples
    ASSERT_EQ(cpu.values.size(), std::size_t(120) * 80 * 3);
    ASSERT_EQ(ocl.values.size(), cpu.values.size());
    ASSERT_EQ(exact.values.size(), cpu.values.size());
    double engines = 0, cpuToFloat = 0, oclToFloat = 0;
    for (std::size_t i = 0; i < cpu.values.size(); ++i) {
        double const rounded = std::round(exact.values[i] / 257.0);
        engines = std::max(engines, std::fabs(cpu.values[i] - ocl.values[i]));
        cpuToFloat = std::max(cpuToFloat, std::fabs(cpu.values[i] - rounded));
        oclToFloat = std::max(oclToFloat, std::fabs(ocl.values[i] - rounded));
    }
    EXPECT_LE(engines, 2.0);
    EXPECT_LE(cpuToFloat, 2.0);
    EXPECT_LE(oclToFloat, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Effects, EightBitEngines, ::testing::ValuesIn(eightBitTable()),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace fxx::EightBitEngines_ocl_test
