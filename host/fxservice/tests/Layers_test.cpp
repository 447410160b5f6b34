// Image parameters bound with --layer: a still, one file per frame, a pattern; and a transition
// rendered across a frame range from its two clips.
#include <gtest/gtest.h>

#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Layers_test {

using fxtest::Pixels;

namespace {

// Writes a picture of straight colour and alpha as an 8-bit PNG.
void writePng(std::string const& path, int w, int h, std::function<std::array<float, 4>(int x, int y)> straight) {
    ASSERT_TRUE(fxtest::writePng(path, w, h, std::move(straight))) << path;
}

}  // namespace

// Alpha Composite lays -i over the background layer: the premultiplied "over" of the two files'
// samples, computed here directly.
TEST(Layers, AStillLayerIsTheBackgroundOfTheComposite) {
    fxx::test::TempDir dir;
    writePng(dir.file("fg.png"), 30, 20, [](int x, int y) {
        return std::array<float, 4>{1.0f, 0.5f, 0.0f, float((x + y) % 5) / 4.0f};
    });
    writePng(dir.file("bg.png"), 30, 20, [](int x, int) { return std::array<float, 4>{0.0f, 0.0f, float(x) / 29.0f, 1.0f}; });
    fxservice::RenderOptions o;
    o.effect = "alphaComposite";
    o.inputs = {dir.file("fg.png")};
    o.layers = {"background=" + dir.file("bg.png")};
    o.output = dir.file("over.png");
    o.engine = "cpu";
    auto [status, err] = fxtest::render(o);
    ASSERT_EQ(status, 0) << err;
    Pixels const fg = fxtest::vipsRead(dir.file("fg.png")), bg = fxtest::vipsRead(dir.file("bg.png"));
    Pixels const out = fxtest::vipsRead(o.output);
    ASSERT_EQ(out.width, 30);
    ASSERT_EQ(out.channels, 3);  // over an opaque background: opaque
    double worst = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            double const a = fg.at(x, y, 3) / 255.0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(out.at(x, y, c) - (fg.at(x, y, c) * a + bg.at(x, y, c) * (1 - a))));
        }
    EXPECT_LE(worst, 1.0);
}

// A layer given as one file per frame or as a pattern changes with the frame, like -i.
TEST(Layers, LayersFollowTheFramesLikeTheInput) {
    fxx::test::TempDir dir;
    for (int i = 0; i < 3; ++i) {
        writePng(dir.file("fg" + std::to_string(i) + ".png"), 8, 6, [](int, int) { return std::array<float, 4>{0, 0, 0, 0}; });
        writePng(dir.file("bg" + std::to_string(i) + ".png"), 8, 6,
                 [i](int, int) { return std::array<float, 4>{0.25f * float(i + 1), 0, 0, 1}; });
    }
    std::vector<std::string> const listed{"background=" + dir.file("bg0.png"), "background=" + dir.file("bg1.png"),
                                          "background=" + dir.file("bg2.png")};
    for (std::vector<std::string> const& layers : {listed, std::vector<std::string>{"background=" + dir.file("bg%d.png")}}) {
        fxservice::RenderOptions o;
        o.effect = "alphaComposite";
        o.inputs = {dir.file("fg%d.png")};
        o.layers = layers;
        o.output = dir.file("each_%d.png");
        o.frames = "0-2";
        o.engine = "cpu";
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fxtest::vipsRead(dir.file("each_" + std::to_string(i) + ".png")).at(3, 3, 0), std::round(63.75 * (i + 1))) << i;
    }
}

// A transition runs across its clip from the first clip (-i) to the second (the layer): the clip's
// first frame is the outgoing clip, its last the incoming one, the middle half of each, whichever
// frames are written. Stills have no extent of their own: --clip states it, else the clip runs
// from frame 0 to the last frame asked for.
TEST(Layers, ATransitionRunsAcrossTheClipFromItsTwoClips) {
    fxx::test::TempDir dir;
    writePng(dir.file("out.png"), 10, 8, [](int, int) { return std::array<float, 4>{1, 0, 0, 1}; });
    writePng(dir.file("in.png"), 10, 8, [](int, int) { return std::array<float, 4>{0, 0, 1, 1}; });
    struct Case {
        char const* clip;    // --clip, or none
        char const* frames;  // --frames
        int first, last;     // the transition's first and last frame
    } const cases[] = {{"3-7", "3-7", 3, 7}, {"3-7", "5-5", 3, 7}, {nullptr, "3-7", 0, 7}, {"0-8", "6-8", 0, 8}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.clip ? c.clip : "-") + " " + c.frames);
        fxservice::RenderOptions o;
        o.effect = "dissolveTransition";
        o.inputs = {dir.file("out.png")};
        o.layers = {"background=" + dir.file("in.png")};
        o.output = dir.file("t_%d.png");
        if (c.clip) o.clip = c.clip;
        o.frames = c.frames;
        o.engine = "cpu";
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        std::string const range = c.frames;
        int const from = std::stoi(range), to = std::stoi(range.substr(range.find('-') + 1));
        for (int f = from; f <= to; ++f) {
            Pixels const p = fxtest::vipsRead(dir.file("t_" + std::to_string(f) + ".png"));
            double const k = double(f - c.first) / double(c.last - c.first);
            EXPECT_NEAR(p.at(5, 4, 0), 255 * (1 - k), 0.5) << f;
            EXPECT_NEAR(p.at(5, 4, 2), 255 * k, 0.5) << f;
        }
    }
}

}  // namespace fxx::Layers_test
