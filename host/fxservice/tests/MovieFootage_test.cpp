// Footage as users bring it, through the service program and back through ffmpeg: a recording
// whose pictures keep no one rate (a gap) keeps its pictures and their times, or is conformed to a
// rate as ffmpeg's fps filter conforms it; an interlaced clip keeps its field order, with a line
// saying the effect ran on whole frames; an output has alpha only where a picture has some; and
// an image stream cut off in a picture fails with one line after its whole frames.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include "core/System.h"

#include "host/fxservice/tests/MovieSupport.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::MovieFootage_test {

namespace {

std::pair<std::string, int> run(std::vector<std::string> args, fxx::test::TempDir const& dir) {
    return movietest::runOnTheCpu(std::move(args), dir.path());
}

int runFfmpeg(std::vector<std::string> args, fxx::test::TempDir const& dir) { return movietest::runFfmpeg(std::move(args), dir.path()); }

// Every picture of a movie as ffmpeg decodes it into 8-bit RGB, in order; `filter` a -vf chain.
std::vector<fxtest::Pixels> pictures(std::string const& movie, fxx::test::TempDir const& dir, std::string const& filter = "") {
    std::string const stem = movie + (filter.empty() ? "" : ".filtered");
    std::vector<std::string> args = {"-i", movie, "-fps_mode", "passthrough"};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-pix_fmt", "rgb24", stem + "_%03d.png"});
    std::vector<fxtest::Pixels> all;
    if (runFfmpeg(args, dir) != 0) return all;
    for (int i = 1;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "_%03d.png", i);
        if (!System::exists(String(dir.file(stem + name)))) return all;
        all.push_back(fxtest::vipsRead(dir.file(stem + name)));
    }
}

double meanDifference(fxtest::Pixels const& a, fxtest::Pixels const& b) {
    if (a.values.size() != b.values.size() || a.values.empty()) return INFINITY;
    double sum = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) sum += std::fabs(a.values[i] - b.values[i]);
    return sum / double(a.values.size());
}

// Which of the pictures `p` is (the nearest).
std::size_t which(fxtest::Pixels const& p, std::vector<fxtest::Pixels> const& among) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < among.size(); ++i)
        if (meanDifference(p, among[i]) < meanDifference(p, among[best])) best = i;
    return best;
}

std::size_t lines(std::string const& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// A 30 frames-per-second recording with a gap: 15 pictures, the 16th to the 25th of the second
// dropped (0.5 s without a picture, as a phone's or a screen recorder's clip has). Its frames are
// its 15 pictures, written back at their own times into each container (Matroska keeps
// milliseconds); part of the clip keeps the gap; with --rate the clip is conformed as ffmpeg's fps
// filter does, frame for frame; frames past the 15 are refused by their real numbers.
TEST(MovieTiming, PicturesOfNoOneRateKeepTheirTimesOrAreConformed) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30", "-t", "1", "-vf", "select='not(between(n,10,24))'",
                         "-fps_mode", "passthrough", "-c:v", "libx264", "gap.mp4"},
                        dir),
              0);
    movietest::Probe const source = movietest::probe(dir.file("gap.mp4"));
    ASSERT_EQ(source.times.size(), 15u);
    ASSERT_NEAR(source.times[10] - source.times[9], 0.5 + 1.0 / 30, 1e-6);
    std::vector<fxtest::Pixels> const shown = pictures("gap.mp4", dir);
    ASSERT_EQ(shown.size(), 15u);
    std::vector<std::string> const identity = {"--render", "multiBlur", "--set", "blur=0", "-i", "gap.mp4"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = identity;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    auto [text, status] = run(with({"-o", "gap.mov", "-o", "gap_out.mp4", "-o", "gap.mkv", "-q"}), dir);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(text, "");  // no word about fields or rates
    for (auto const& [movie, tolerance] : {std::pair<char const*, double>{"gap.mov", 1e-6}, {"gap_out.mp4", 1e-6}, {"gap.mkv", 0.0006}}) {
        SCOPED_TRACE(movie);
        movietest::Probe const p = movietest::probe(dir.file(movie));
        ASSERT_EQ(p.times.size(), 15u);
        for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(p.times[i], source.times[i], tolerance) << "picture " << i;
        std::vector<fxtest::Pixels> const got = pictures(movie, dir);
        ASSERT_EQ(got.size(), 15u);
        for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(which(got[i], shown), i);
    }
    auto [partText, partStatus] = run(with({"--frames", "9-11", "-o", "part.mov", "-q"}), dir);
    ASSERT_EQ(partStatus, 0) << partText;
    movietest::Probe const part = movietest::probe(dir.file("part.mov"));
    ASSERT_EQ(part.times.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(part.times[i], source.times[9 + i] - source.times[9], 1e-6);

    // Conformed to 30 frames a second: the second's 30 frames, the gap showing the picture before it.
    auto [rateText, rateStatus] = run(with({"--rate", "30", "-o", "conformed.mkv", "-q"}), dir);
    ASSERT_EQ(rateStatus, 0) << rateText;
    movietest::Probe const conformed = movietest::probe(dir.file("conformed.mkv"));
    EXPECT_EQ(conformed.rate.num, 30);
    EXPECT_EQ(conformed.rate.den, 1);
    std::vector<fxtest::Pixels> const got = pictures("conformed.mkv", dir), want = pictures("gap.mp4", dir, "fps=30");
    ASSERT_EQ(want.size(), 30u);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(which(got[k], shown), which(want[k], shown)) << "frame " << k;

    auto [pastText, pastStatus] = run(with({"--frame", "15", "-o", "past.png"}), dir);
    EXPECT_EQ(pastStatus, 1);
    EXPECT_EQ(pastText, "fxservice: frame 15 lies outside the clip: -i gap.mp4 has frames 0-14\n");
}

// Interlaced H.264 of either field order (the fields coded as such) blurred into every movie
// output: each keeps the field order, or says it cannot (DNxHR in .mov, a PNG stream); the input
// says once that the effect renders whole frames; the pictures are ffmpeg's frames, not fields.
TEST(MovieTiming, InterlacedClipsKeepTheirFieldOrder) {
    fxx::test::TempDir dir;
    struct Case {
        char const* order;  // ffmpeg's name
        int fieldOrder;     // AVFieldOrder
        char const* words;
    } const cases[] = {{"tff", AV_FIELD_TT, "top field first"}, {"bff", AV_FIELD_BB, "bottom field first"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.order);
        std::string const clip = std::string(c.order) + ".mp4";
        ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=256x128:rate=25", "-t", "0.2", "-vf", std::string("setfield=") + c.order,
                             "-c:v", "libx264", "-flags", "+ildct+ilme", "-x264-params", std::string(c.order) + "=1", clip},
                            dir),
                  0);
        ASSERT_EQ(movietest::probe(dir.file(clip)).fieldOrder, c.fieldOrder);
        std::string const stem = std::string("i_") + c.order;
        auto [text, status] = run({"--render", "multiBlur", "--set", "blur=0", "-i", clip, "-q", "-o", stem + ".mov", "-o", stem + ".mp4",
                                   "-o", stem + ".mkv", "-o", stem + ".y4m"},
                                  dir);
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(text, "fxservice: warning: -i " + clip + " is interlaced (" + c.words +
                            "): the effect renders each frame whole, both fields as one picture\n");
        for (char const* ext : {".mov", ".mp4", ".mkv", ".y4m"}) {
            SCOPED_TRACE(ext);
            movietest::Probe const p = movietest::probe(dir.file(stem + ext));
            EXPECT_EQ(p.fieldOrder, c.fieldOrder);
            EXPECT_EQ(p.frames, 5);
        }
        std::vector<fxtest::Pixels> const source = pictures(clip, dir), lossless = pictures(stem + ".mkv", dir);
        ASSERT_EQ(lossless.size(), 5u);
        // Whole frames (fields would be pictures of half the height), each the frame ffmpeg decodes
        // there within the conversions' difference (4:2:0 chroma upsampled two ways).
        for (std::size_t i = 0; i < lossless.size(); ++i) {
            EXPECT_EQ(which(lossless[i], source), i);
            EXPECT_LT(meanDifference(lossless[i], source[i]), 5.0) << "frame " << i;
        }
        auto [dnxText, dnxStatus] = run({"--render", "multiBlur", "-i", clip, "-q", "--codec", "dnxhr", "-o", stem + "_dnx.mov"}, dir);
        ASSERT_EQ(dnxStatus, 0) << dnxText;
        EXPECT_NE(dnxText.find("fxservice: warning: " + stem + "_dnx.mov keeps no field order (DNxHR in .mov has none;"),
                  std::string::npos)
            << dnxText;
        EXPECT_EQ(lines(dnxText), 2u) << dnxText;
    }
}

// Alpha is written where a picture has some: not for a 4:4:4 10-bit source without alpha whose
// effect leaves alpha a float's step under 1 (Lens Blur's 1 - 2^-24), nor for an EXR whose alpha is
// 0.999995 (full in 16-bit samples: 65534.7 rounds to 65535); kept for an EXR whose alpha is 0.999.
TEST(MovieFiles, AlphaIsWrittenOnlyWhereThereIsSome) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x54:rate=25", "-t", "0.08", "-c:v", "prores_ks", "-profile:v", "4444",
                         "-pix_fmt", "yuv444p10le", "full444.mov"},
                        dir),
              0);
    for (auto const& [name, alpha] : {std::pair<char const*, float>{"nearly.exr", 0.999995f}, {"some.exr", 0.999f}}) {
        fxtest::exrWrite(dir.file(name), 96, 54, [alpha = alpha](int x, int y) {
            return std::array<float, 4>{0.3f * alpha, float(x) / 96 * alpha, float(y) / 54 * alpha, alpha};
        }, true);
    }
    struct Case {
        std::vector<std::string> render;
        char const* output;
        char const* pixels;  // as ffmpeg reads the output
    } const cases[] = {
        {{"--render", "lensBlur", "-i", "full444.mov"}, "lens.mkv", "gbrp16le"},
        {{"--render", "lensBlur", "-i", "full444.mov"}, "lens.mov", "yuv422p10le"},
        {{"--render", "lensBlur", "-i", "full444.mov", "--frame", "0"}, "lens.png", "rgb48be"},
        {{"--render", "multiBlur", "--set", "blur=0", "-i", "nearly.exr"}, "nearly.mkv", "gbrp16le"},
        {{"--render", "multiBlur", "--set", "blur=0", "-i", "some.exr"}, "some.mkv", "gbrap16le"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = c.render;
        args.insert(args.end(), {"-q", "-o", c.output});
        auto [text, status] = run(args, dir);
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(movietest::probe(dir.file(c.output)).pixelFormat, c.pixels);
    }
}

// An image stream cut off inside a picture (its producer died) renders its whole pictures into the
// output and fails with one line naming the cut frame; a stream ending between pictures is whole.
// Cut points: the last picture's middle, three bytes short, and, for YUV4MPEG, inside a picture's
// "FRAME" line and just after it.
TEST(MovieStreams, AStreamCutOffInAPictureFailsWithOneLine) {
    fxx::test::TempDir dir;
    struct Stream {
        char const* format;
        std::vector<std::string> ffmpeg;  // the stream's muxer and pixels
        std::vector<std::string> size;
    } const streams[] = {
        {"png", {"-f", "image2pipe", "-c:v", "png"}, {}},
        {"y4m", {"-f", "yuv4mpegpipe", "-pix_fmt", "yuv444p"}, {}},
        {"rgba", {"-f", "rawvideo", "-pix_fmt", "rgba"}, {"--size", "64x36"}},
    };
    // A YUV4MPEG picture of 64x36 4:4:4 is its "FRAME\n" and 6,912 bytes.
    constexpr long kY4mPicture = 6 + 64 * 36 * 3;
    for (Stream const& s : streams) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-frames:v", "5"};
        args.insert(args.end(), s.ffmpeg.begin(), s.ffmpeg.end());
        args.push_back(std::string("five.") + s.format);
        ASSERT_EQ(runFfmpeg(args, dir), 0);
        std::string const whole = movietest::fileText(dir.file(std::string("five.") + s.format));
        long const n = long(whole.size());
        long const header = s.format == std::string("y4m") ? n - 5 * kY4mPicture : 0;
        struct Cut {
            long bytes;
            int frames;  // whole pictures
            bool cutOff;
        };
        std::vector<Cut> cuts = {{n, 5, false}, {n - n / 10, 4, true}, {n - 3, 4, true}};
        if (header > 0)
            cuts.insert(cuts.end(), {{header + 4 * kY4mPicture, 4, false}, {header + 4 * kY4mPicture + 3, 4, true},
                                     {header + 3 * kY4mPicture + 6, 3, true}});
        for (Cut const& cut : cuts) {
            SCOPED_TRACE(std::string(s.format) + " of " + std::to_string(cut.bytes) + " bytes");
            std::ofstream(dir.file("cut.bin"), std::ios::binary) << whole.substr(0, std::size_t(cut.bytes));
            std::remove(dir.file("out.mkv").c_str());
            std::vector<std::string> service = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "--engine", "cpu", "-q", "-i", "-",
                                                "--format", s.format, "-o", "out.mkv"};
            service.insert(service.end(), s.size.begin(), s.size.end());
            std::vector<int> const status = movietest::runChain({service}, dir.file("cut.bin"), "", dir.file("err.txt"), dir.path());
            std::string const err = movietest::fileText(dir.file("err.txt"));
            movietest::Probe const out = movietest::probe(dir.file("out.mkv"));
            EXPECT_EQ(out.frames, cut.frames) << err;
            if (!cut.cutOff) {
                EXPECT_EQ(status.front(), 0) << err;
                EXPECT_EQ(err, "");
                continue;
            }
            EXPECT_EQ(status.front(), 1);
            EXPECT_EQ(err, "fxservice: cannot read -: the stream was cut off in the middle of frame " + std::to_string(cut.frames) +
                               ": the " + std::to_string(cut.frames) + " whole frames before it are written\n");
        }
    }
}

}  // namespace fxx::MovieFootage_test
