// Color Link through the whole host road: the service program renders it on an image file with a
// second file bound to its sample layer (--layer sample.sampleLayer=...), on the file alone and on
// its built-in frame, on the CPU and with OpenCL, whole and in tiles. A static sample is the sample
// layer's (or, without one, the input's) picture at its frame whatever the frame rendered. What it
// computes is checked against its children run by hand in colorLink_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::colorLink_service_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The statistics' colour layer and the blend: the children's float arithmetic on either engine.
constexpr double kEngines = 1e-5;
// The diffuse colour is the blur's (1e-5 of full scale between the engines), through a blend whose
// slope reaches 2 (soft light of a dark picture).
constexpr double kDiffuseEngines = 3e-5;
// A full-frame median looks at the sample shrunk by the resize, whose sampler agrees to 1e-4; the
// film glow states 1e-4 for itself.
constexpr double kResizeEngines = 1e-4;
constexpr double kStageEngines = 1e-4;
// The stages read around a tile what the next one reads; the shadow's and the glow's blurs forget
// where a tile began to float precision.
constexpr double kTiles = 1e-5;
constexpr double kStageTiles = 5e-5;

class ColorLinkService : public test::ChartServiceTest {
protected:
    static void SetUpTestSuite() {
        ChartServiceTest::SetUpTestSuite();
        Box const frame = source_->dod;
        ImagePtr const picture = test::chart(frame, 4, 29, 0.0f, 1.0f);
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) reinterpret_cast<float*>(picture->pixel(x, y))[3] = 1.0f;
        sample_ = new std::string(file("sample.png"));
        ASSERT_TRUE(ImageFile::save(picture, String(*sample_), "PNG", 100));
        // Flat frames 0..12 of the input and of the sample layer, each of its own colour.
        for (int i = 0; i <= 12; ++i) {
            ImagePtr const in = flat(frame, Pixel{float(i * 20) / 255, 100.0f / 255, float(255 - i * 20) / 255, 1});
            ImagePtr const s = flat(frame, Pixel{51.0f / 255, float(i * 10) / 255, 153.0f / 255, 1});
            ASSERT_TRUE(ImageFile::save(in, String(numbered("in", i)), "PNG", 100));
            ASSERT_TRUE(ImageFile::save(s, String(numbered("s", i)), "PNG", 100));
        }
    }
    static void TearDownTestSuite() {
        delete sample_;
        sample_ = nullptr;
        ChartServiceTest::TearDownTestSuite();
    }

    static ImagePtr flat(Box const& frame, Pixel const& c) {
        ImagePtr const p(new Image(Image::Descriptor{Size{frame.width(), frame.height()}, Image::kFormat_Float,
                                                     Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, frame}));
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) *reinterpret_cast<Pixel*>(p->pixel(x, y)) = c;
        return p;
    }
    static std::string numbered(char const* stem, int i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%04d.png", stem, i);
        return file(name);
    }

    static inline std::string* sample_ = nullptr;
};

struct Setting {
    char const* name;
    std::vector<std::string> sets;
    double engines;
    double tiles = kTiles;
};

std::vector<Setting> const kSettings = {
    {"defaults", {}, kDiffuseEngines},
    {"flipOverlay", {"sample.flip=Flip X+Y", "sample.blur=60", "applyMode=Overlay", "opacity=70"}, kDiffuseEngines},
    {"pointBrightest", {"sample.method=Brightest", "sample.region=Point Radius", "sample.point.center=0.2,-0.1"}, kEngines},
    {"median", {"sample.method=Median", "applyMode=Stencil"}, kResizeEngines},
    {"stages",
     {"sample.method=Average", "filmGlow.enable=1", "cc.enable=1", "cc.saturation=40", "shadow.enable=1",
      "shadow.order=Post Glow", "shadow.opacity=80", "shadow.position=0.05,0.03"},
     kStageEngines, kStageTiles},
};

// Every setting on the file with and without a sample layer and on the test card, on both engines,
// which agree; tiles that divide the frame and tiles that do not equal the whole frame.
TEST_F(ColorLinkService, FilesLayersAndTheTestCardOnBothEngines) {
    for (Setting const& s : kSettings)
        for (bool layer : {true, false}) {
            SCOPED_TRACE(::testing::Message() << s.name << (layer ? " with a sample layer" : " without"));
            ImagePtr byEngine[2], card[2];
            for (int e = 0; e < 2; ++e) {
                std::vector<std::string> arguments = {"--render", "colorLink", "--engine", e ? "opencl" : "cpu"};
                for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
                if (!layer) {
                    card[e] = render(arguments);
                    ASSERT_TRUE(card[e]);
                }
                arguments.insert(arguments.end(), {"-i", *input_});
                if (layer) arguments.insert(arguments.end(), {"--layer", "sample.sampleLayer=" + *sample_});
                byEngine[e] = render(arguments);
                ASSERT_TRUE(byEngine[e]);
                ASSERT_EQ(byEngine[e]->dod, source_->dod);
                for (char const* tile : {"32", "50x30"}) {
                    std::vector<std::string> tiled = arguments;
                    tiled.insert(tiled.end(), {"--tile", tile});
                    ImagePtr const tiles = render(tiled);
                    ASSERT_TRUE(tiles);
                    EXPECT_LE(test::scaledDifference(*tiles, *byEngine[e]), s.tiles) << tile << (e ? " opencl" : " cpu");
                }
            }
            EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), s.engines);
            if (!layer) {
                EXPECT_LE(test::scaledDifference(*card[1], *card[0]), s.engines);
            }
        }
}

// The glow's Wrap edges read the whole frame, so the stages before it are made over the frame
// (never over an unbounded region): with the drop shadow before or after it, the effect renders on
// both engines, which agree, and in tiles as whole.
TEST_F(ColorLinkService, AWrappedGlowWithTheShadowRenders) {
    for (char const* order : {"Pre Glow", "Post Glow"}) {
        SCOPED_TRACE(order);
        std::vector<std::string> const base = {"--render", "colorLink", "-i", *input_, "--set", "filmGlow.enable=1", "--set",
                                               "filmGlow.edgeMode=Wrap", "--set", "shadow.enable=1", "--set",
                                               std::string("shadow.order=") + order};
        ImagePtr byEngine[2];
        for (int e = 0; e < 2; ++e) {
            std::vector<std::string> arguments = base;
            arguments.insert(arguments.end(), {"--engine", e ? "opencl" : "cpu"});
            byEngine[e] = render(arguments);
            ASSERT_TRUE(byEngine[e]);
            ASSERT_EQ(byEngine[e]->dod, source_->dod);
        }
        EXPECT_LE(test::scaledDifference(*byEngine[1], *byEngine[0]), kStageEngines);
        std::vector<std::string> tiled = base;
        tiled.insert(tiled.end(), {"--engine", "cpu", "--tile", "50x30"});
        ImagePtr const tiles = render(tiled);
        ASSERT_TRUE(tiles);
        EXPECT_LE(test::scaledDifference(*tiles, *byEngine[0]), kStageTiles);
    }
}

// "Static" at frame 10 samples frame 10 of the sample layer at every frame rendered; without a
// layer, frame 10 of the input itself, never the frame being rendered. With "Normal" at 100 % the
// output is the statistic's flat colour.
TEST_F(ColorLinkService, StaticSampleIsItsFrameAtEveryTime) {
    for (bool layer : {true, false}) {
        SCOPED_TRACE(layer ? "sample layer" : "no sample layer");
        std::vector<std::string> arguments = {"--render", "colorLink", "-i", file("in_%04d.png"), "--frames", "0-12",
                                              "--depth", "float", "--set", "sample.type=Static", "--set", "sample.frame=10",
                                              "--set", "sample.method=Average", "--set", "applyMode=Normal"};
        if (layer) arguments.insert(arguments.end(), {"--layer", "sample.sampleLayer=" + file("s_%04d.png")});
        ASSERT_TRUE(run(arguments, file("static_%04d.exr")));
        // The frame-10 colours as 8-bit files hold them.
        Pixel const want = layer ? Pixel{51 / 255.0f, 100 / 255.0f, 153 / 255.0f, 1} : Pixel{200 / 255.0f, 100 / 255.0f, 55 / 255.0f, 1};
        for (int i : {0, 5, 10, 12}) {
            char name[32];
            std::snprintf(name, sizeof name, "static_%04d.exr", i);
            ImagePtr const got = ImageFile::readEXR(String(file(name)), nullptr);
            ASSERT_TRUE(got) << i;
            for (int y : {0, 31, 63})
                for (int x : {0, 50, 95}) {
                    float const* p = reinterpret_cast<float const*>(got->pixel(x, y));
                    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[c], (&want.r)[c], 1e-5) << "frame " << i << " channel " << c;
                }
        }
    }
}

}  // namespace
}  // namespace fxx::colorLink_service_ocl_test
