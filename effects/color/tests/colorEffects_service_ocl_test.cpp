// The Grade, DeFog and Black and White effects through the whole host road: the service program, driven by its
// headless host from the command line, renders them on an image file and on its built-in frame, on
// the CPU and with OpenCL, whole and in tiles. Float EXR output keeps values beyond 0..1, so each
// render is checked against the effect written out in double precision on the decoded input, and
// the two engines and the tilings against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/System.h"
#include "ops/colour/tests/ColorReference.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"
#include "tests/support/Described.h"

namespace fxx::colorEffects_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The effects in float against double: relative to the larger of 1 and the value.
constexpr double kReference = 2e-5;
// CPU rows against the kernels (the same steps; exp and pow differ in their last bits).
constexpr double kEngines = 2e-5;

using test::scaled;
using test::scaledDifference;
using ColourService = test::ChartServiceTest;

// One effect with its settings, and what it makes of a pixel of a W x H frame.
struct Setting {
    char const* name;
    char const* effect;
    std::vector<std::string> sets;  // "ID=VALUE"
    std::function<Pixel(Pixel const&, int x, int y, int W, int H)> expected;
};

std::vector<Setting> settings() {
    // The haze colour is set: the host shows a colour parameter's default through its own display
    // mapping, so the default's value reaches the effect changed.
    test::Haze thick;
    thick.density = 40;
    thick.color = Pixel{0.85f, 0.9f, 0.95f, 1};
    test::Haze far = thick;
    far.color = Pixel{0.5f, 0.6f, 0.4f, 1};
    far.minDepth = 20;
    far.maxDepth = 90;
    std::map<std::string, double> const grade{{"hue", 25},  {"saturation", 40}, {"gamma", 35},      {"contrast", -20},
                                              {"red", 10},  {"temperature", 30}, {"cyanMagenta", -15}, {"tintAmount", 20}};
    std::map<std::string, double> const dark{{"brightness", -30}, {"gamma", -60}, {"blue", 25}, {"saturation", -50}};
    // Defog then its colour correction.
    std::map<std::string, double> const warm{{"temperature", -40}, {"cyanMagenta", 10}};
    std::vector<std::string> gradeSets, darkSets;
    for (auto const& [id, v] : grade) gradeSets.push_back(id + "=" + std::to_string(v));
    for (auto const& [id, v] : dark) darkSets.push_back(id + "=" + std::to_string(v));
    return {
        {"grade", "colorCorrect", gradeSets, [grade](Pixel const& p, int, int, int, int) { return test::masterReference(p, grade); }},
        {"gradeDark", "colorCorrect", darkSets, [dark](Pixel const& p, int, int, int, int) { return test::masterReference(p, dark); }},
        {"defog", "defog", {"density=40", "color=0.85,0.9,0.95"},
         [thick](Pixel const& p, int x, int y, int W, int H) { return test::hazeRemoved(thick, p, x, y, W, H); }},
        {"defogDepthsAndCorrection", "defog", {"density=40", "color=0.5,0.6,0.4", "minDepth=90", "maxDepth=20", "temperature=-40", "cyanMagenta=10"},
         [far, warm](Pixel const& p, int x, int y, int W, int H) {
             return test::masterReference(test::hazeRemoved(far, p, x, y, W, H), warm);
         }},
        {"blackAndWhite", "blackAndWhite", {}, [](Pixel const& p, int, int, int, int) { return test::blackAndWhiteReference(p, 0, 0, 0, 0); }},
        {"blackAndWhiteOrange", "blackAndWhite", {"filter=5", "brightness=-20", "contrast=35", "gamma=40"},
         [](Pixel const& p, int, int, int, int) { return test::blackAndWhiteReference(p, 5, -20, 35, 40); }},
    };
}

// Each setting on the image file, on both engines, against its definition; the engines agree.
TEST_F(ColourService, ImageFileFollowsTheDefinitionOnBothEngines) {
    Box const frame = source_->dod;
    for (Setting const& s : settings()) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> arguments = {"--render", s.effect, "-i", *input_};
        for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
        std::vector<std::string> cpu = arguments, ocl = arguments;
        cpu.insert(cpu.end(), {"--engine", "cpu"});
        ocl.insert(ocl.end(), {"--engine", "opencl"});
        ImagePtr const onCpu = render(cpu), onOcl = render(ocl);
        ASSERT_TRUE(onCpu && onOcl);
        ASSERT_EQ(onCpu->dod, frame);
        double worst = 0;
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) {
                Pixel const want = s.expected(source(x, y), x, y, frame.width(), frame.height());
                float const* got = reinterpret_cast<float const*>(onCpu->pixel(x, y));
                for (int c = 0; c < 4; ++c) worst = std::max(worst, scaled(got[c], (&want.r)[c]));
            }
        EXPECT_LT(worst, kReference);
        EXPECT_LT(scaledDifference(*onOcl, *onCpu), kEngines);
    }
}

// The built-in frame (no input file) on both engines, and tiles that divide the frame and tiles
// that do not against the whole frame on each engine: every pixel is the same.
TEST_F(ColourService, TestCardAndTilesOnBothEngines) {
    for (Setting const& s : settings()) {
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            char const* const engine = e ? "opencl" : "cpu";
            SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
            std::vector<std::string> arguments = {"--render", s.effect, "--engine", engine};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            byEngine[e] = render(arguments);
            ASSERT_TRUE(byEngine[e]);
            std::vector<std::string> onFile = arguments;
            onFile.insert(onFile.end(), {"-i", *input_});
            ImagePtr const whole = render(onFile);
            ASSERT_TRUE(whole);
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = onFile;
                tiled.insert(tiled.end(), {"--tile", tile});
                ImagePtr const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_EQ(scaledDifference(*tiles, *whole), 0.0) << tile;
            }
        }
        EXPECT_LT(scaledDifference(*byEngine[1], *byEngine[0]), kEngines) << s.name;
    }
}

// Grade's Temperature trades red for blue, green untouched, as --describe says: at 60 skin, hair
// and grey have red times 0.4 and blue times 1.6 (the picture turns cyan-green, not blue), on both
// engines.
TEST_F(ColourService, GradeTemperatureTradesRedForBlue) {
    auto const [tsv, status] = hosttest::runService({"--describe", "colorCorrect", "--format", "tsv"});
    ASSERT_EQ(status, 0) << tsv;
    bool described = false;
    for (test::DescribedNote const& n : test::readDescribed(tsv).notes)
        described = described || (n.subject == "temperature" && n.text.find("trades red for blue") != std::string::npos);
    EXPECT_TRUE(described) << tsv;

    struct Swatch {
        char const* what;
        int r, g, b;
    } const swatches[] = {{"skin", 224, 172, 140}, {"hair", 92, 60, 40}, {"grey", 128, 128, 128}};
    int const n = int(std::size(swatches));
    Image::Descriptor const d{Size{n, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box(0, 0, n, 1)};
    ImagePtr const picture(new Image(d));
    for (int i = 0; i < n; ++i) {
        float* p = reinterpret_cast<float*>(picture->pixel(i, 0));
        p[0] = swatches[i].r / 255.0f, p[1] = swatches[i].g / 255.0f, p[2] = swatches[i].b / 255.0f, p[3] = 1;
    }
    std::string const input = file("swatches.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        ImagePtr const out = render({"--render", "colorCorrect", "-i", input, "--set", "temperature=60", "--engine", engine});
        ASSERT_TRUE(out);
        for (int i = 0; i < n; ++i) {
            float const* got = reinterpret_cast<float const*>(out->pixel(i, 0));
            EXPECT_NEAR(got[0], swatches[i].r / 255.0 * 0.4, 1e-5) << swatches[i].what;
            EXPECT_NEAR(got[1], swatches[i].g / 255.0, 1e-5) << swatches[i].what;
            EXPECT_NEAR(got[2], swatches[i].b / 255.0 * 1.6, 1e-5) << swatches[i].what;
        }
    }
}

}  // namespace
}  // namespace fxx::colorEffects_service_ocl_test
