// The studio keyer with OpenCL: its own pictures (program "corvale") against their formulas, the
// matte status agreeing with the CPU also for alphas outside 0..1; and every one of its 20 outputs
// through the service program on image files with its three layers bound by --layer, on both
// engines, whole and in tiles, and on the built-in test card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "effects/keyer/corvaleStudio.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::corvaleStudio_ocl_test {
namespace {

using test::ImagePtr;

// A straight float RGBA picture whose pixels come from f(x, y).
template <class F>
ImagePtr straightPicture(Size size, F const& f) {
    ImagePtr const image(new Image(size, Image::kFormat_Float, Image::kChannelMask_RGBA));
    image->alphaType = Image::ALPHA_STRAIGHT;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            Pixel const p = f(x, y);
            float* q = reinterpret_cast<float*>(image->pixel(x, y));
            q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = p.a;
        }
    return image;
}

// The pixels of a device result on the host.
ImagePtr onHost(ImagePtr const& image) {
    return test::openclEngine().download(image);
}

TEST(CorvaleStudioPicturesOpenCL, FollowTheirFormulas) {
    Engine& ocl = test::openclEngine();
    auto const cpu = test::cpuEngine();
    // Matte status: the value itself outside 0..1, as on the CPU.
    float const alphas[] = {-0.5f, 0.0f, 0.25f, 0.999f, 1.0f, 1.5f};
    float const status[] = {-0.5f, 0.0f, 0.5f, 0.5f, 1.0f, 1.5f};
    ImagePtr const a = straightPicture(Size{6, 1}, [&](int x, int) { return Pixel{0.3f, 0.3f, 0.3f, alphas[x]}; });
    ImagePtr const s = onHost(corvale_studio::matteStatus(ocl, ocl.ready(a), Box(0, 0, 6, 1)));
    ImagePtr const c = corvale_studio::matteStatus(*cpu, a, Box(0, 0, 6, 1));
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(reinterpret_cast<float const*>(s->pixel(x, 0))[0], status[x]) << alphas[x];
        EXPECT_EQ(reinterpret_cast<float const*>(s->pixel(x, 0))[3], 1.0f);
    }
    EXPECT_EQ(test::maxDifference(*s, *c, Box(0, 0, 6, 1)), 0.0);

    // The soft crop of (10.25, 10) to (20, 20), row 15.
    ImagePtr const src = test::picture(Size{32, 24}, 61);
    ImagePtr const crop = onHost(
        corvale_studio::cropOutside(ocl, ocl.ready(src), Point2D{10.25f, 10}, Point2D{20, 20}, Box(0, 0, 32, 24)));
    for (int x = 8; x < 23; ++x) {
        float const t = x <= 10 || x >= 20 ? 0.0f : x == 11 ? 0.75f : 1.0f;
        EXPECT_FLOAT_EQ(reinterpret_cast<float const*>(crop->pixel(x, 15))[3],
                        reinterpret_cast<float const*>(src->pixel(x, 15))[3] * t)
            << x;
    }
    ImagePtr const cropCpu =
        corvale_studio::cropOutside(*cpu, src, Point2D{10.25f, 10}, Point2D{20, 20}, Box(0, 0, 32, 24));
    EXPECT_EQ(test::maxDifference(*crop, *cropCpu, Box(0, 0, 32, 24)), 0.0);

    // The spill map: max |s - k| x k.a; 0 where the colour is kept, 0 where the key's alpha is.
    Size const size{16, 8};
    ImagePtr const fg = straightPicture(size, [](int x, int y) {
        return Pixel{0.1f * float(x % 7), 0.6f, 0.05f * float(y), 1};
    });
    ImagePtr const key = straightPicture(size, [](int x, int y) {
        return Pixel{0.1f * float(x % 7), 0.6f - 0.04f * float(x), 0.05f * float(y) + (y == 3 ? 0.3f : 0.0f),
                     y == 5 ? 0.0f : 0.5f};
    });
    Box const box(0, 0, size.width, size.height);
    ImagePtr const map = onHost(corvale_studio::makeSpillMap(ocl, ocl.ready(fg), ocl.ready(key), box));
    ImagePtr const mapCpu = corvale_studio::makeSpillMap(*cpu, fg, key, box);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            double const d = std::max(0.04 * x, y == 3 ? 0.3 : 0.0) * (y == 5 ? 0.0 : 0.5);
            ASSERT_NEAR(*reinterpret_cast<float const*>(mapCpu->pixel(x, y)), d, 1e-6) << x << "," << y;
        }
    EXPECT_EQ(test::maxDifference(*map, *mapCpu, box), 0.0);
}

// ---- through the service ----

class CorvaleStudioService : public test::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        Size const frame{96, 64};
        // A soft disc of colours on a greenish screen, a background, and a grey ramp as a matte.
        ImagePtr const fg = straightPicture(frame, [](int x, int y) {
            double const d = std::hypot(x - 48.0, y - 30.0);
            float const a = float(std::clamp((30.0 - d) / 6.0, 0.0, 1.0));
            return Pixel{0.2f + 0.6f * float(x) / 96, 0.7f - 0.3f * float(y) / 64, 0.3f, 0.35f + 0.65f * a};
        });
        ImagePtr const bg = straightPicture(frame, [](int x, int y) {
            return Pixel{0.9f - 0.5f * float(y) / 64, 0.4f + 0.4f * float(x) / 96, 0.6f, 1};
        });
        ImagePtr const matte = straightPicture(frame, [](int x, int) {
            float const v = float(x) / 95;
            return Pixel{v, v, v, 1};
        });
        for (auto const& [name, picture] :
             {std::pair<char const*, ImagePtr>{"fg.png", fg}, {"bg.png", bg}, {"matte.png", matte}})
            ASSERT_TRUE(ImageFile::save(picture, String(file(name).c_str()), "PNG", 100));
    }

    // Renders into a float EXR file and reads it back; null after a failed run.
    static ImagePtr render(std::vector<std::string> arguments) {
        std::string const out = file("out.exr");
        arguments.insert(arguments.end(), {"--depth", "float"});
        return run(std::move(arguments), out) ? ImageFile::readEXR(String(out.c_str()), nullptr) : nullptr;
    }
};

// Every stage on, the light wraps, the edge colour and the hybrid settings too, so that no view
// shows an error picture.
std::vector<std::string> const kEverything = {
    "secondarySpill.enable=1",
    "edgeCleaner.enable=1",
    "edgeCleaner.radius=12",
    "matteAdjust.enable=1",
    "matteAdjust.blur=3",
    "garbage.amount=30",
    "holdout.amount=20",
    "holdout.channel=Luminance",
    "colorCorrect.enable=1",
    "colorCorrect.master.hue=30",
    "lightWrapEdge.enable=1",
    "lightWrapEdge.width=8",
    "lightWrapSpill.enable=1",
    "lightWrapSpill.wrapSource=Solid Color",
    "lightWrapSpill.mixWithOriginal=30",
    "edgeColorCorrect.enable=1",
    "edgeColorCorrect.master.saturation=-50",
    "corvale.hybrid.enable=1",
    "colorLink.enable=1",
    "colorLink.sample.blur=40",
};

// The matte status is black, white and grey by the final alpha's exact 0, 1 and between, so an
// alpha a float step below 1 on one engine shows grey there: each engine's status is checked
// against its own final matte (one channel, written as (v, v, v, 1)), which the engines agree on.
void expectStatusOfTheMatte(Image const& status, Image const& matte) {
    ASSERT_EQ(status.dod, matte.dod);
    for (int y = status.dod.y0; y < status.dod.y1; ++y)
        for (int x = status.dod.x0; x < status.dod.x1; ++x) {
            float const a = reinterpret_cast<float const*>(matte.pixel(x, y))[0];
            float const* p = reinterpret_cast<float const*>(status.pixel(x, y));
            float const v = a > 0.0f && a < 1.0f ? 0.5f : a;
            ASSERT_EQ(p[0], v) << x << "," << y;
            ASSERT_EQ(p[3], 1.0f) << x << "," << y;
        }
}

char const* const kViews[] = {"output",
                              "composite",
                              "matteStatus",
                              "finalMatte",
                              "primaryMatte",
                              "hybridMatte",
                              "holdoutMatte",
                              "garbageMatte",
                              "source",
                              "adjustedFg",
                              "processedFg",
                              "lightWrapEdgeOnly",
                              "lightWrapEdgeOnBlack",
                              "edgeColorOnly",
                              "edgeColorOnBlack",
                              "spillMapColorAndAlpha",
                              "spillMapAlpha",
                              "spillMapGrayscale",
                              "lightWrapSpillOnly",
                              "lightWrapSpillOnBlack"};

TEST_F(CorvaleStudioService, EveryViewOnFilesWithLayersOnBothEnginesWholeAndInTiles) {
    std::vector<std::string> base = {"--render", "corvaleStudio",
                                     "-i",       file("fg.png"),
                                     "--layer",  "background=" + file("bg.png"),
                                     "--layer",  "holdout.holdoutMatte=" + file("matte.png"),
                                     "--layer",  "garbage.garbageMatte=" + file("matte.png")};
    for (std::string const& set : kEverything) base.insert(base.end(), {"--set", set});
    std::vector<ImagePtr> views;
    std::map<std::string, std::array<ImagePtr, 2>> kept;
    for (char const* view : kViews) {
        SCOPED_TRACE(view);
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            std::vector<std::string> arguments = base;
            arguments.insert(arguments.end(), {"--view", view, "--engine", e ? "opencl" : "cpu"});
            byEngine[e] = render(arguments);
            ASSERT_TRUE(byEngine[e]) << log();
            ASSERT_EQ(byEngine[e]->dod, Box(0, 0, 96, 64));
            EXPECT_TRUE(test::allFinite(*byEngine[e], byEngine[e]->dod));
            arguments.insert(arguments.end(), {"--tile", "40x24"});
            ImagePtr const tiles = render(arguments);
            ASSERT_TRUE(tiles);
            EXPECT_LE(test::scaledDifference(*tiles, *byEngine[e]), 1e-6) << (e ? "opencl" : "cpu");
        }
        // Measured: at most 6.6e-7 between the engines, 6e-8 between tiles and the whole frame.
        if (std::string(view) != "matteStatus") {
            EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), 1e-5);
        }
        views.push_back(byEngine[0]);
        kept[view] = {byEngine[0], byEngine[1]};
    }
    for (int e = 0; e < 2; ++e)
        expectStatusOfTheMatte(*kept["matteStatus"][std::size_t(e)], *kept["finalMatte"][std::size_t(e)]);
    // The views are pictures of their own: the final key differs from the source, the final
    // composite from the final key, each matte from the key.
    EXPECT_GT(test::scaledDifference(*views[0], *views[8]), 0.02);
    EXPECT_GT(test::scaledDifference(*views[1], *views[0]), 0.02);
    EXPECT_GT(test::scaledDifference(*views[6], *views[7]), 0.02);
}

// With a key made by Analyze, the hybrid key (its matte blurred by the blur setting, also a
// fractional one) and the "Softened BG" replace mode over a background give one picture on both
// engines within 2e-3: the softening is the same on both.
TEST_F(CorvaleStudioService, TheHybridKeyAndTheSoftenedBackgroundAgreeOnBothEngines) {
    std::vector<std::vector<std::string>> const settings = {
        {"corvale.hybrid.enable=1"},
        {"corvale.hybrid.enable=1", "corvale.hybrid.blur=7.5", "corvale.hybrid.erode=20"},
        {"corvale.spill.mode=Softened BG"},
        {"corvale.spill.mode=Softened BG", "corvale.hybrid.enable=1"},
    };
    for (std::vector<std::string> const& sets : settings) {
        for (char const* view : {"output", "hybridMatte"}) {
            SCOPED_TRACE(sets.back() + " " + view);
            ImagePtr byEngine[2];
            for (int e = 0; e < 2; ++e) {
                std::vector<std::string> a = {"--render", "corvaleStudio", "-i", file("fg.png"), "--layer",
                                              "background=" + file("bg.png"), "--press", "corvale.autoAnalyze",
                                              "--view", view, "--engine", e ? "opencl" : "cpu"};
                for (std::string const& set : sets) a.insert(a.end(), {"--set", set});
                byEngine[e] = render(a);
                ASSERT_TRUE(byEngine[e]) << log();
            }
            EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), 2e-3);
        }
    }
}

// A view the effect does not have is refused with one line naming its outputs.
TEST_F(CorvaleStudioService, AnUnknownViewIsRefused) {
    auto const [output, status] =
        hosttest::serviceSession().render({"--render", "corvaleStudio", "--view", "nope", "-o", file("refused.png")});
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("corvaleStudio has no output \"nope\" (its outputs: output, composite, matteStatus"),
              std::string::npos)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

// The built-in test card (no -i, so no layers: the edge wrap on a solid colour) at the defaults,
// and every view with the stages on, on both engines.
TEST_F(CorvaleStudioService, TheTestCardOnBothEngines) {
    std::vector<std::vector<std::string>> runs = {{"--render", "corvaleStudio"}};
    for (char const* view : kViews) {
        std::vector<std::string> a = {"--render", "corvaleStudio", "--view",
                                      view,       "--set",         "lightWrapEdge.wrapSource=Solid Color"};
        for (std::string const& set : kEverything) a.insert(a.end(), {"--set", set});
        runs.push_back(a);
    }
    std::map<std::string, std::array<ImagePtr, 2>> kept;
    for (std::vector<std::string> const& arguments : runs) {
        std::string const view = arguments.size() > 2 ? arguments[3] : "defaults";
        SCOPED_TRACE(view);
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            std::vector<std::string> a = arguments;
            a.insert(a.end(), {"--engine", e ? "opencl" : "cpu"});
            byEngine[e] = render(a);
            ASSERT_TRUE(byEngine[e]) << log();
        }
        if (view != "matteStatus") {
            EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), 1e-5);  // measured 4.1e-6
        }
        kept[view] = {byEngine[0], byEngine[1]};
    }
    for (int e = 0; e < 2; ++e)
        expectStatusOfTheMatte(*kept["matteStatus"][std::size_t(e)], *kept["finalMatte"][std::size_t(e)]);
}

}  // namespace
}  // namespace fxx::corvaleStudio_ocl_test
