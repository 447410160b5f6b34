// The Chroma Bands effect through the whole host road: the service program describes it (the
// element's fourteen parameters after "blend", each with its stable host identifier, beside the
// host's mask-and-track group) and renders it on an image file and on its built-in frame, on the CPU
// and with OpenCL, whole and in tiles; each render is checked against the element run in this
// process over the same source. The host's driver gives the effect its "matteLayer" input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/System.h"
#include "host/Effect.h"
#include "host/tests/RunService.h"
#include "tests/support/Described.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::chromaBands_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The road in 8 bits: one rounding of the source, one of the result.
constexpr double kRoad = 2.0 / 255;
// Tiles and whole frames: the same 8-bit values but for a rounding step.
constexpr double kSteps = 1.0 / 255 + 1e-6;

ImagePtr readPicture(std::string const& path) {
    ImagePtr image = ImageFile::decode(System::readFile(String(path)), nullptr, Image::kChannelMask_RGBA);
    EXPECT_TRUE(image) << path;
    if (!image) return nullptr;
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    return cpu->premultiply(cpu->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA));
}

// The element over the source with the given parameters, as a file holds it (straight 8-bit
// colour holds no more than the alpha).
ImagePtr expectedOver(ImagePtr const& source, std::vector<std::pair<char const*, Value>> const& params, bool opencl) {
    test::Harness h("flare_chromaBands");
    for (auto const& [id, v] : params) h.param(id, v);
    h.input("input", opencl ? test::toDevice(source) : source);
    Size const frame{source->dod.width(), source->dod.height()};
    auto const cpu = test::cpuEngine();
    ImagePtr r = h.eval(test::Request::whole(frame), opencl ? test::oclEngine() : *cpu).image;
    if (opencl) r = test::toHost(r);
    ImagePtr out = test::flat(source->dod, Pixel{});
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel p = test::pixelAt(*r, x, y);
            p.a = std::min(std::max(p.a, 0.0f), 1.0f);
            for (float* c : {&p.r, &p.g, &p.b}) *c = std::min(std::max(*c, 0.0f), p.a);
            float* q = reinterpret_cast<float*>(out->pixel(x, y));
            q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = p.a;
        }
    return out;
}

class ChromaBandsService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hosttest::serviceSession().stop();  // a run from before has other user folders
        folder_ = new test::TempDir;
        setenv("HOME", folder_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder_->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder_->file("run").c_str(), 1);
        setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
        mkdir(folder_->file("run").c_str(), 0700);
    }
    static void TearDownTestSuite() {
        hosttest::serviceSession().stop();
        delete folder_;
        folder_ = nullptr;
    }

    static ImagePtr render(std::vector<std::string> arguments, std::string const& name) {
        std::string const out = folder_->file(name);
        arguments.insert(arguments.end(), {"-o", out});
        auto const [log, status] = hosttest::serviceSession().render(arguments);
        EXPECT_EQ(status, 0) << log;
        if (status != 0) return nullptr;
        return readPicture(out);
    }

    static test::TempDir* folder_;
};

test::TempDir* ChromaBandsService::folder_ = nullptr;

TEST_F(ChromaBandsService, DescribesItsParametersWithStableIdentifiers) {
    auto const [text, status] = hosttest::runService({"--describe", "flare_chromaBands", "--all", "--format", "tsv"});
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(hosttest::runService({"--describe", "flare_chromaBands"}).first.find("Chroma Bands (SLX Lights)"),
              std::string::npos);
    test::Described const d = test::readDescribed(text);
    EXPECT_TRUE(std::any_of(d.rows.begin(), d.rows.end(), [](auto const& r) { return r.id.rfind("_paramTrack.", 0) == 0; }))
        << text;
    // "blend" then the element's parameters, in declaration order, host ids 101 + their rows.
    char const* const ids[] = {"blend",  "pos",    "brightness", "color",   "scale",  "aspect", "blur", "chroma",
                               "angle",  "cycles", "density",    "spread",  "taper",  "offset", "noise"};
    std::vector<test::DescribedRow> const own = d.own();
    ASSERT_GE(own.size(), 15u) << text;
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(own[std::size_t(i)].id, ids[i]);
        EXPECT_EQ(own[std::size_t(i)].hostId, 101 + i) << ids[i];
    }
    // The host gives the effect its matte input.
    headless::Host host;
    auto instance = host.createInstance("SLX_flare_chromaBands");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
    EXPECT_TRUE(std::any_of(driver->inputs.begin(), driver->inputs.end(),
                            [](auto const& input) { return input.id == ID("matteLayer"); }));
}

TEST_F(ChromaBandsService, ImageFileOnBothEnginesWholeAndInTiles) {
    Box const frame(0, 0, 160, 90);
    ImagePtr picture = test::flat(frame, Pixel{});
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            float* p = reinterpret_cast<float*>(picture->pixel(x, y));
            p[0] = float(x) / 320, p[1] = float(y) / 180, p[2] = 0.1f + 0.3f * float((x / 10 + y / 10) % 2), p[3] = 1;
        }
    picture->alphaType = Image::ALPHA_STRAIGHT;
    std::string const input = folder_->file("input.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    ImagePtr const source = readPicture(input);

    // Softness 0 with Add: source + bands.
    std::vector<std::pair<char const*, Value>> const added = {{"blend", Value(std::int32_t(0))}, {"density", Value(40.0f)}};
    for (char const* engine : {"cpu", "opencl"}) {
        bool const ocl = std::string(engine) == "opencl";
        ImagePtr const r = render({"--render", "flare_chromaBands", "-i", input, "--set", "blend=Add", "--set", "density=40",
                                   "--engine", engine},
                                  std::string("add-") + engine + ".png");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->dod, frame);
        EXPECT_LT(test::maxDifference(*r, *expectedOver(source, added, ocl), frame), kRoad) << engine;
        EXPECT_GT(test::maxDifference(*r, *source, frame), 0.2) << engine;  // the bands are there
    }

    // Softened, off centre: tiles that divide the frame and tiles that do not equal the whole.
    for (char const* engine : {"cpu", "opencl"}) {
        std::vector<std::string> const arguments = {"--render", "flare_chromaBands", "-i", input, "--set", "blur=12",
                                                    "--set", "pos=0.3,-0.2", "--set", "scale=90", "--engine", engine};
        ImagePtr const whole = render(arguments, "whole.png");
        ASSERT_TRUE(whole);
        for (char const* tile : {"32", "50x30"}) {
            std::vector<std::string> tiled = arguments;
            tiled.insert(tiled.end(), {"--tile", tile});
            ImagePtr const tiles = render(tiled, "tiles.png");
            ASSERT_TRUE(tiles);
            EXPECT_LT(test::maxDifference(*tiles, *whole, frame), kSteps) << engine << " " << tile;
        }
    }
}

TEST_F(ChromaBandsService, TheTestCardOnBothEngines) {
    ImagePtr const card = render({"--render", "flare_chromaBands", "--set", "brightness=0", "--engine", "cpu"}, "card.png");
    ASSERT_TRUE(card);
    for (char const* engine : {"cpu", "opencl"}) {
        ImagePtr const result = render({"--render", "flare_chromaBands", "--engine", engine}, std::string("card-") + engine + ".png");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->dod, card->dod);
        EXPECT_LT(test::maxDifference(*result, *expectedOver(card, {}, std::string(engine) == "opencl"), card->dod), kRoad)
            << engine;
    }
}

}  // namespace
}  // namespace fxx::chromaBands_service_ocl_test
