// The frame's size from the command line: --size WxH, or --frame-from LAYER for a first input
// smaller than the plate (a title over a background), the other pictures conformed to it.
#include <gtest/gtest.h>

#include "core/System.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameSize_test {

namespace {

std::vector<std::string> const kNoDevice = {"FXX_OCL_TYPE=ACCELERATOR"};

// A picture of one colour (premultiplied), written as PNG.
void writeFlat(std::string const& path, int w, int h, std::array<float, 4> rgba) {
    IOSurfaceRef const frame = fxtest::makeFrame(kCVPixelFormatType_128RGBAFloat, w, h, [&](int, int) { return rgba; });
    std::optional<fxservice::OutputFormat> const format = fxservice::outputFormatOf(path, fxservice::Depth::k8, false, nullptr);
    ASSERT_TRUE(format && fxservice::writeFrame(frame, path, *format, nullptr)) << path;
}

}  // namespace

// An 80 x 20 red title over a 192 x 108 blue plate: without a frame of its own the output is the
// title's size; --frame-from background makes it the plate's, the title fitted into it (scaled
// 2.4 times, 192 x 48 centred) or, with --conform none, at its own size in its middle; --size
// gives any frame.
TEST(FrameSize, TheFrameFromALayerOrTheCommandLine) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    writeFlat(dir.file("title.png"), 80, 20, {1, 0, 0, 1});
    writeFlat(dir.file("plate.png"), 192, 108, {0, 0, 1, 1});
    struct Probe {
        int x, y;
        bool title;  // red where the title lies, else the plate's blue (or nothing)
    };
    struct Case {
        std::vector<std::string> args;
        int width, height;
        std::vector<Probe> probes;
        bool plate = true;  // the plate is the background
    } const cases[] = {
        {{}, 80, 20, {{40, 10, true}}},
        {{"--frame-from", "background"}, 192, 108, {{96, 54, true}, {2, 40, true}, {96, 20, false}, {96, 90, false}}},
        {{"--frame-from", "background", "--conform", "none"},
         192,
         108,
         {{96, 54, true}, {57, 54, true}, {134, 54, true}, {50, 54, false}, {96, 40, false}, {96, 68, false}}},
        {{"--size", "192x108", "--conform", "none"}, 192, 108, {{96, 54, true}, {50, 54, false}}},
        {{"--size", "40x40"}, 40, 40, {{20, 20, true}, {20, 11, false}}},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"--render", "alphaComposite", "--engine", "cpu", "-i", "title.png",
                                         "--layer", "background=plate.png", "-o", "over.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 10 ? args[10] + " " + args[11] : "no frame");
        auto [out, status] = fxtest::runProgram(args, dir.path(), kNoDevice);
        ASSERT_EQ(status, 0) << out;
        fxtest::Pixels const p = fxtest::withAlpha(fxtest::vipsRead(dir.file("over.png")), 255);
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        for (Probe const& q : c.probes) {
            SCOPED_TRACE(::testing::Message() << q.x << "," << q.y);
            EXPECT_EQ(p.at(q.x, q.y, 0), q.title ? 255 : 0);
            EXPECT_EQ(p.at(q.x, q.y, 2), q.title ? 0 : 255);
        }
    }
}

TEST(FrameSize, WrongFramesAreOneLine) {
    fxx::test::TempDir dir;
    writeFlat(dir.file("title.png"), 8, 4, {1, 0, 0, 1});
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } const cases[] = {
        {{"--frame-from", "matte"}, "fxservice: --frame-from matte names no layer: give --layer matte=FILE too\n"},
        {{"--size", "640"}, "fxservice: --size expects WxH pixels (1 to 65535 each), not \"640\"\n"},
        {{"--size", "0x10"}, "fxservice: --size expects WxH pixels (1 to 65535 each), not \"0x10\"\n"},
        {{"--size", "64x64", "--frame-from", "background", "--layer", "background=title.png"},
         "fxservice: --size and --frame-from each set the frame: give one\n"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"--render", "alphaComposite", "-i", "title.png", "-o", "x.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto [out, status] = fxtest::runProgram(args, dir.path(), kNoDevice);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, c.line);
    }
}

}  // namespace fxx::FrameSize_test
