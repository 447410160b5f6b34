// A clip's extent as the service program finds it: a sequence is the consecutive files on disk,
// numbered from the first file found; a frame renders the same alone as inside any range, also
// for effects that read later frames; without --frames every frame of the clip is written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/System.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::ClipExtent_test {

namespace {

// The renders run on the CPU, the OpenCL device hidden (what they show is the clip).
std::vector<std::string> const kNoDevice = {"FXX_OCL_TYPE=ACCELERATOR"};

constexpr int kFrames = 12;

// A sequence numbered 1 to 12, as other tools write one: a bright square crossing a textured
// ground, two pixels a frame.
std::string writeSequence(fxx::test::TempDir const& dir) {
    fxtest::startVips();
    for (int f = 1; f <= kFrames; ++f) {
        int const x0 = 4 + 2 * f;
        IOSurfaceRef const frame = fxtest::makeFrame(kCVPixelFormatType_128RGBAFloat, 48, 32, [&](int x, int y) {
            bool const square = x >= x0 && x < x0 + 8 && y >= 10 && y < 18;
            float const ground = float((x * 7 + y * 13) % 32) / 64.0f;
            return std::array<float, 4>{square ? 1.0f : ground, square ? 0.9f : 0.5f - ground, 0.25f, 1.0f};
        });
        char name[32];
        std::snprintf(name, sizeof name, "shot_%04d.png", f);
        std::string const path = dir.file(name);
        std::optional<fxservice::OutputFormat> const format = fxservice::outputFormatOf(path, fxservice::Depth::k8, false, nullptr);
        EXPECT_TRUE(format && fxservice::writeFrame(frame, path, *format, nullptr)) << path;
    }
    return dir.file("shot_%04d.png");
}

std::string numbered(fxx::test::TempDir const& dir, std::string const& stem, int f) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d.png", stem.c_str(), f);
    return dir.file(name);
}

}  // namespace

// Effects that read frames after the one rendered (Harris Shutter's later colour records, a
// retimer above 100 % reading ahead of the timeline) give the same picture for a frame rendered
// alone, at the end of a range or inside the whole clip: the clip ends where its files end, not
// at the last frame asked for.
TEST(ClipExtent, AFrameAloneIsTheSameFrameInsideAnyRange) {
    fxx::test::TempDir dir;
    std::string const shot = writeSequence(dir);
    struct Case {
        char const* name;
        std::vector<std::string> effect;
    } const cases[] = {
        {"harris", {"--render", "harrisShutter"}},
        {"retime", {"--render", "mlRetimer", "--set", "speed=200"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole clip: no --frames, every file found from the first (1) on.
        std::vector<std::string> whole = c.effect;
        whole.insert(whole.end(), {"-i", shot, "-o", dir.file(std::string(c.name) + "_%04d.png"), "--engine", "cpu"});
        auto [out, status] = fxtest::runProgram(whole, dir.path(), kNoDevice);
        ASSERT_EQ(status, 0) << out;
        for (int f = 1; f <= kFrames; ++f) EXPECT_TRUE(System::exists(String(numbered(dir, c.name, f)))) << f;
        EXPECT_FALSE(System::exists(String(numbered(dir, c.name, 0))));
        // Alone, and at the end of a range that stops early.
        struct Part {
            std::vector<std::string> frames;
            std::vector<int> written;
        } const parts[] = {{{"--frame", "7"}, {7}}, {{"--frame", "1"}, {1}}, {{"--frame", "12"}, {12}}, {{"--frames", "4-6"}, {4, 5, 6}}};
        for (Part const& p : parts) {
            SCOPED_TRACE(p.frames[1]);
            std::string const stem = std::string(c.name) + "_part" + p.frames[1];
            std::vector<std::string> args = c.effect;
            args.insert(args.end(), {"-i", shot, "-o", dir.file(stem + "_%04d.png"), "--engine", "cpu"});
            args.insert(args.end(), p.frames.begin(), p.frames.end());
            auto [partOut, partStatus] = fxtest::runProgram(args, dir.path(), kNoDevice);
            ASSERT_EQ(partStatus, 0) << partOut;
            for (int f : p.written)
                EXPECT_EQ(fxtest::largestDifference(fxtest::vipsRead(numbered(dir, stem, f)), fxtest::vipsRead(numbered(dir, c.name, f))),
                          0.0)
                    << "frame " << f;
        }
    }
}

// The clip's frames on the command line: a sequence's gaps, a single output for several frames,
// frames outside the clip, each one line.
TEST(ClipExtent, TheClipsFramesOnTheCommandLine) {
    fxx::test::TempDir dir;
    std::string const shot = writeSequence(dir);
    // A later run of the same sequence after a gap is not part of the clip.
    ASSERT_TRUE(std::filesystem::copy_file(numbered(dir, "shot", 12), numbered(dir, "shot", 20)));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;  // a line of the output
    } const cases[] = {
        {{"-o", dir.file("one.png")}, 1,
         "fxservice: -i " + shot + " has 12 frames (1-12) and -o " + dir.file("one.png") +
             " names one file: give --frame N for one of them, --frames FIRST-LAST, or an output pattern such as " +
             dir.file("one_%04d.png")},
        {{"-o", dir.file("gap_%04d.png")}, 0,
         "fxservice: warning: -i " + shot + " stops at frame 12 (no file " + numbered(dir, "shot", 13) +
             "); the files from 20 on are not part of the clip (give --clip FIRST-LAST to state it)"},
        {{"-o", dir.file("zero.png"), "--frame", "0"}, 1,
         "fxservice: frame 0 is missing: no file " + numbered(dir, "shot", 0) + " (-i " + shot + " has files numbered 1 to 20)"},
        {{"-o", dir.file("past_%04d.png"), "--frames", "10-14"}, 1,
         "fxservice: frame 13 is missing: no file " + numbered(dir, "shot", 13) + " (-i " + shot + " has frames 1-12)"},
        {{"-o", dir.file("clip_%04d.png"), "--clip", "2-5", "--frames", "4-7"}, 1, "fxservice: frames 4-7 lie outside --clip 2-5"},
        {{"-o", dir.file("clip_%04d.png"), "--clip", "10-20"}, 1,
         "fxservice: frame 13 of --clip 10-20 is missing: no file " + numbered(dir, "shot", 13) + " (-i " + shot + ")"},
        {{"-o", dir.file("stated_%04d.png"), "--clip", "3-5"}, 0, "fxservice: frame 5 (3/3) -> " + numbered(dir, "stated", 5)},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"--render", "multiBlur", "-i", shot, "--engine", "cpu"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto [out, status] = fxtest::runProgram(args, dir.path(), kNoDevice);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << c.line;
    }
    // Nothing was written by the refused runs; the gap run wrote the clip's twelve frames.
    EXPECT_FALSE(System::exists(String(dir.file("one.png"))));
    EXPECT_TRUE(System::exists(String(numbered(dir, "gap", 12))));
    EXPECT_FALSE(System::exists(String(numbered(dir, "gap", 20))));
}

}  // namespace fxx::ClipExtent_test
