// Movie files and image streams through the service program: YUV pictures converted as a direct
// formula of their matrix and range says, movies written back with their rate, timecode, audio and
// alpha (read back by libavformat and the ffmpeg program), pipes to and from ffmpeg, one clear line
// for every kind of bad input, and the outputs refused by name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <tuple>

#include "core/System.h"

#include "host/fxservice/Movie.h"
#include "host/fxservice/tests/MovieSupport.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Movie_test {

using movietest::Patch;

namespace {

std::pair<std::string, int> run(std::vector<std::string> args, fxx::test::TempDir const& dir) {
    return movietest::runOnTheCpu(std::move(args), dir.path());
}

// The words of a command line with more after them.
std::vector<std::string> with(std::vector<std::string> words, std::vector<std::string> const& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

int runFfmpeg(std::vector<std::string> args, fxx::test::TempDir const& dir) { return movietest::runFfmpeg(std::move(args), dir.path()); }
using movietest::ffmpeg;

// Y'CbCr patches inside every gamut used here (greys and moderate colours).
std::vector<Patch> const kPatches = {{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {110, 140, 120},
                                     {150, 110, 150}, {90, 160, 100}, {180, 120, 135}, {60, 135, 140}};

}  // namespace

// The pictures of an untagged SD file are BT.601 and of an HD file BT.709, both limited range; a
// tagged file is converted with its own matrix and range; 10-bit samples reach float tiles and
// 16-bit files; ProRes in .mov and DNxHR in .mxf decode to the same. Every patch against the
// direct formula.
TEST(MovieColour, PicturesAreConvertedWithTheFilesMatrixAndRange) {
    fxx::test::TempDir dir;
    struct Case {
        char const* name;
        int w, h, bits;
        double kr, kb;
        bool full;
        std::vector<std::string> remake;  // ffmpeg's arguments that make the file from the .y4m
        double tolerance;                 // of 0..1
    } const cases[] = {
        {"sd", 64, 36, 8, 0.299, 0.114, false, {}, 1.0 / 255},
        {"hd", 1280, 720, 8, 0.2126, 0.0722, false, {}, 1.0 / 255},
        {"hd10", 1280, 720, 10, 0.2126, 0.0722, false, {}, 1.0 / 4000},
        // Tagged BT.2020 full range, losslessly in FFV1: the tags, not the size, decide.
        {"wide", 64, 36, 8, 0.2627, 0.0593, true,
         {"-c:v", "ffv1", "-color_range", "pc", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt2020-10"},
         1.0 / 255},
        // ProRes from the same HD samples: near-lossless on flat patches.
        {"prores", 1280, 720, 10, 0.2126, 0.0722, false, {"-c:v", "prores_ks", "-profile:v", "hq", "-pix_fmt", "yuv422p10le"}, 2.0 / 1000},
        // DNxHR HQX in MXF.
        {"dnxhr", 1280, 720, 10, 0.2126, 0.0722, false, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"}, 2.0 / 1000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Patch> patches = kPatches;
        if (c.bits == 10)
            for (std::size_t i = 0; i < patches.size(); ++i)
                patches[i] = {patches[i].y * 4 + int(i % 4), patches[i].cb * 4 + int(i % 3), patches[i].cr * 4 + int(i % 2)};
        std::string const y4m = dir.file(std::string(c.name) + ".y4m");
        movietest::writeY4m(y4m, c.w, c.h, c.bits, patches);
        std::string input = y4m;
        if (!c.remake.empty()) {
            input = dir.file(std::string(c.name) + (c.remake[1] == "ffv1" ? ".mkv" : c.remake[1] == "dnxhd" ? ".mxf" : ".mov"));
            std::vector<std::string> args = {"-strict", "-1", "-i", y4m};
            args.insert(args.end(), c.remake.begin(), c.remake.end());
            args.push_back(input);
            ASSERT_EQ(runFfmpeg(args, dir), 0);
        }
        std::string const out = dir.file(std::string(c.name) + ".png");
        auto [text, status] = run({"--render", "multiBlur", "--set", "blur=0", "-i", input, "--frame", "0", "-o", out}, dir);
        ASSERT_EQ(status, 0) << text;
        fxtest::Pixels const got = fxtest::vipsRead(out);
        ASSERT_EQ(got.width, c.w);
        double const top = c.bits == 8 ? 255.0 : 65535.0;  // 10-bit sources are written as 16-bit PNG
        for (std::size_t i = 0; i < patches.size(); ++i) {
            std::array<double, 3> const want = movietest::toRgb(patches[i], c.bits, c.kr, c.kb, c.full);
            int const x = movietest::patchCentre(int(i), int(patches.size()), c.w);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got.at(x, c.h / 2, ch) / top, want[std::size_t(ch)], c.tolerance) << "patch " << i << " channel " << ch;
        }
    }
}

// A ProRes clip with a timecode, 29.97 frames per second and audio, blurred into ProRes and H.264
// in one run: each movie has the clip's frames, rate and timecode (from the first frame written),
// its audio (PCM copied into the .mov, AAC in the .mp4), its BT.709 tags (which an SD picture only
// has when tagged), and the pictures of the same blur run on the frames ffmpeg decodes from the clip.
TEST(MovieFiles, AClipIsBlurredIntoProResAndH264InOneRun) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30000/1001:duration=0.4004", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=0.4004", "-vf",
                         "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709", "-c:v", "prores_ks",
                         "-profile:v", "hq", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00",
                         "-shortest", "clip.mov"},
                        dir),
              0);
    std::vector<std::string> const blur = {"--render", "multiBlur", "--set", "blur=40"};
    auto [text, status] = run(with(blur, {"-i", "clip.mov", "-o", "soft.mov", "-o", "soft.mp4"}), dir);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("soft.mp4 gets it as AAC"), std::string::npos) << text;
    struct Want {
        char const* file;
        char const* codec;
        char const* audio;
        double audioTolerance;  // PCM is cut at the sample, AAC in frames of 1024 samples
    } const wants[] = {{"soft.mov", "prores", "pcm_s16le", 0.0005}, {"soft.mp4", "h264", "aac", 0.03}};
    for (Want const& w : wants) {
        SCOPED_TRACE(w.file);
        movietest::Probe const p = movietest::probe(dir.file(w.file));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.videoCodec, w.codec);
        EXPECT_EQ(p.frames, 12);
        EXPECT_EQ(p.rate.num, 30000);
        EXPECT_EQ(p.rate.den, 1001);
        EXPECT_EQ(p.timecode, "01:00:00:00");
        EXPECT_EQ(p.audioCodec, w.audio);
        EXPECT_NEAR(p.audioSeconds, 12 * 1001.0 / 30000, w.audioTolerance);
        EXPECT_EQ(p.matrix, AVCOL_SPC_BT709);
        EXPECT_EQ(p.range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(p.transfer, AVCOL_TRC_BT709);
    }
    // The pictures: frame 7 of each movie, its samples as ffmpeg decodes them (YUV, unconverted,
    // with their tags in a lossless FFV1 file), against the same blur of frame 7 of the clip: the
    // movies differ by their codecs' loss alone.
    auto frame7 = [&](std::string const& movie, std::string const& y4m, std::string const& png, std::vector<std::string> render) {
        if (runFfmpeg({"-i", movie, "-vf", "select=eq(n\\,7)", "-frames:v", "1", "-c:v", "ffv1", y4m}, dir) != 0) return false;
        render.insert(render.end(), {"-i", y4m, "--frame", "0", "--depth", "16", "-o", png});
        auto [out, code] = run(render, dir);
        EXPECT_EQ(code, 0) << out;
        return code == 0;
    };
    ASSERT_TRUE(frame7("clip.mov", "source7.mkv", "blurred7.png", blur));
    fxtest::Pixels const want = fxtest::vipsRead(dir.file("blurred7.png"));
    // ProRes HQ keeps a smooth picture within a code value; H.264 at CRF 18 with 4:2:0 chroma on
    // a frame this small loses about two on average. A wrong matrix costs more than 0.02.
    for (auto const& [movie, mean, most] : {std::tuple<char const*, double, double>{"soft.mov", 0.002, 0.02}, {"soft.mp4", 0.012, 0.25}}) {
        SCOPED_TRACE(movie);
        ASSERT_TRUE(frame7(movie, std::string(movie) + ".mkv", std::string(movie) + ".png", {"--render", "multiBlur", "--set", "blur=0"}));
        fxtest::Pixels const got = fxtest::vipsRead(dir.file(std::string(movie) + ".png"));
        ASSERT_EQ(got.width, want.width);
        double const top = 65535.0;
        double sum = 0, worst = 0;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double const d = std::fabs(got.at(x, y, c) - want.at(x, y, c)) / top;
                    sum += d;
                    worst = std::max(worst, d);
                }
        EXPECT_LT(sum / (got.width * got.height * 3), mean);
        EXPECT_LT(worst, most);
    }
    // Part of the clip: its timecode moves on with the first frame, its audio is that of the frames.
    auto [partText, partStatus] = run(with(blur, {"-i", "clip.mov", "--frames", "3-5", "-o", "part.mov"}), dir);
    ASSERT_EQ(partStatus, 0) << partText;
    movietest::Probe const part = movietest::probe(dir.file("part.mov"));
    EXPECT_EQ(part.frames, 3);
    EXPECT_EQ(part.timecode, "01:00:00:03");
    EXPECT_NEAR(part.audioSeconds, 3 * 1001.0 / 30000, 0.0005);
    // DNxHR is asked for by --codec (HQX for deep frames); it takes pictures of 256x120 and more,
    // and says so for smaller ones.
    auto [smallText, smallStatus] = run(with(blur, {"-i", "clip.mov", "--frames", "0-1", "--codec", "dnxhr", "-o", "dnx.mov"}), dir);
    EXPECT_EQ(smallStatus, 1);
    EXPECT_NE(smallText.find("fxservice: cannot write dnx.mov: the dnxhd encoder refuses these pictures (input dimensions "
                             "too small, input must be at least 256x120)"),
              std::string::npos)
        << smallText;
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("dnx.mov"))));
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=25:duration=0.08", "-c:v", "prores_ks", "wide.mov"}, dir), 0);
    auto [dnxText, dnxStatus] = run(with(blur, {"-i", "wide.mov", "--codec", "dnxhr", "-o", "dnx.mov"}), dir);
    ASSERT_EQ(dnxStatus, 0) << dnxText;
    movietest::Probe const dnx = movietest::probe(dir.file("dnx.mov"));
    EXPECT_EQ(dnx.videoCodec, "dnxhd");
    EXPECT_EQ(dnx.pixelFormat, "yuv422p10le");
    EXPECT_EQ(dnx.frames, 2);
    // --no-audio leaves it out; --rate overrides the clip's own.
    auto [quietText, quietStatus] = run(with(blur, {"-i", "clip.mov", "--frames", "0-1", "--no-audio", "--rate", "25", "-o", "quiet.mkv"}), dir);
    ASSERT_EQ(quietStatus, 0) << quietText;
    movietest::Probe const quiet = movietest::probe(dir.file("quiet.mkv"));
    EXPECT_EQ(quiet.videoCodec, "ffv1");
    EXPECT_EQ(quiet.audioCodec, "");
    EXPECT_EQ(quiet.rate.num, 25);
    EXPECT_EQ(quiet.rate.den, 1);
}

// A picture with alpha keeps it: ProRes 4444 (within its 16-bit alpha's rounding) and FFV1
// (exactly), as ffmpeg decodes them; a ProRes 422 asked for says it drops it.
TEST(MovieFiles, AlphaIsKeptByProRes4444AndFfv1) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    int const w = 64, h = 36;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (std::uint8_t v : {std::uint8_t(40 + 3 * x), std::uint8_t(200 - 4 * y), std::uint8_t(90), std::uint8_t(x < 16 ? 255 : 30 + 3 * x)})
                rgba.push_back(v);
    VipsImage* image = vips_image_new_from_memory(rgba.data(), rgba.size(), w, h, 4, VIPS_FORMAT_UCHAR);
    ASSERT_EQ(vips_image_write_to_file(image, dir.file("alpha.png").c_str(), nullptr), 0);
    g_object_unref(image);
    // The frame as the service holds it (8-bit premultiplied) and writes it to a PNG file.
    std::vector<std::string> const identity = {"--render", "multiBlur", "--set", "blur=0", "-i", "alpha.png"};
    auto [text, status] = run(with(identity, {"-o", "a.mov", "-o", "a.mkv", "-o", "a.png"}), dir);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(movietest::probe(dir.file("a.mov")).pixelFormat.rfind("yuva444p", 0), 0u);
    fxtest::Pixels const want = fxtest::vipsRead(dir.file("a.png"));
    ASSERT_EQ(want.channels, 4);
    for (auto const& [movie, alphaTolerance, colourTolerance] :
         {std::tuple<char const*, double, double>{"a.mov", 1.0, 3.0}, {"a.mkv", 0.0, 0.0}}) {
        SCOPED_TRACE(movie);
        ASSERT_EQ(runFfmpeg({"-i", movie, "-frames:v", "1", "-pix_fmt", "rgba", std::string(movie) + ".png"}, dir), 0);
        fxtest::Pixels const got = fxtest::vipsRead(dir.file(std::string(movie) + ".png"));
        ASSERT_EQ(got.channels, 4);
        double alpha = 0, colour = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    double const d = std::fabs(got.at(x, y, c) - want.at(x, y, c));
                    // Colour under little alpha says little: compared as it shows, over black.
                    if (c == 3) alpha = std::max(alpha, d);
                    else colour = std::max(colour, std::fabs(got.at(x, y, c) * got.at(x, y, 3) - want.at(x, y, c) * want.at(x, y, 3)) / 255);
                }
        EXPECT_LE(alpha, alphaTolerance);
        EXPECT_LE(colour, colourTolerance);
    }
    auto [dropText, dropStatus] = run(with(identity, {"-o", "b.mov", "--quality", "hq"}), dir);
    ASSERT_EQ(dropStatus, 0) << dropText;
    EXPECT_NE(dropText.find("b.mov keeps no alpha"), std::string::npos) << dropText;
}

// ffmpeg | fxservice | ffmpeg: PNG, YUV4MPEG and raw RGBA streams in and out give the pictures of
// the same render on the files, every frame; the status lines go to standard error, so the stream
// on standard output holds pictures alone.
TEST(MovieStreams, ImageStreamsPipeThroughTheService) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.24", "-pix_fmt", "rgb24", "in_%04d.png"}, dir), 0);
    std::vector<std::string> const blur = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "--set", "blur=8", "--engine", "cpu"};
    auto [refText, refStatus] = run({"--render", "multiBlur", "--set", "blur=8", "-i", "in_%04d.png", "--frames", "1-6", "-o", "ref_%04d.png"}, dir);
    ASSERT_EQ(refStatus, 0) << refText;
    struct Case {
        char const* format;
        std::vector<std::string> in, out;  // ffmpeg's arguments for the stream it writes and reads
        std::vector<std::string> size;
        double tolerance;  // code values: YUV 4:4:4 on both sides rounds twice
    } const cases[] = {
        {"png", {"-f", "image2pipe", "-c:v", "png"}, {"-f", "png_pipe"}, {}, 0.0},
        {"y4m", {"-f", "yuv4mpegpipe", "-pix_fmt", "yuv444p"}, {"-f", "yuv4mpegpipe"}, {}, 3.0},
        {"rgba", {"-f", "rawvideo", "-pix_fmt", "rgba"}, {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "160x90"}, {"--size", "160x90"}, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> source = {"-start_number", "1", "-i", "in_%04d.png", "-frames:v", "6"};
        source.insert(source.end(), c.in.begin(), c.in.end());
        source.push_back("-");
        std::vector<std::string> service = blur;
        service.insert(service.end(), {"-i", "-", "--format", c.format, "-o", "-"});
        service.insert(service.end(), c.size.begin(), c.size.end());
        std::vector<std::string> sink = c.out;
        sink.insert(sink.end(), {"-i", "-", "-pix_fmt", "rgb24", std::string("out_") + c.format + "_%04d.png"});
        std::vector<int> const statuses =
            movietest::runChain({ffmpeg(source), service, ffmpeg(sink)}, "", "", dir.file("errors.txt"), dir.path());
        std::string const errors = movietest::fileText(dir.file("errors.txt"));
        ASSERT_EQ(statuses, (std::vector<int>{0, 0, 0})) << errors;
        EXPECT_NE(errors.find("fxservice: 6 frames in"), std::string::npos) << errors;
        for (int f = 1; f <= 6; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "out_%s_%04d.png", c.format, f);
            fxtest::Pixels const got = fxtest::vipsRead(dir.file(name));
            std::snprintf(name, sizeof name, "ref_%04d.png", f);
            fxtest::Pixels const want = fxtest::vipsRead(dir.file(name));
            EXPECT_LE(fxtest::largestDifference(got, want), c.tolerance) << "frame " << f;
        }
    }
}

// A job line writing to standard output sends every status line of the run to standard error,
// the later lines' too; --format is the stream's, not the movie file's read by the same line.
TEST(MovieStreams, StandardOutputCarriesTheStreamAlone) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.12", "-c:v", "ffv1", "clip.mkv"}, dir), 0);
    std::ofstream(dir.file("jobs.txt")) << "--render multiBlur --engine cpu -i clip.mkv -o - --format png --set blur=3\n"
                                           "--render multiBlur --engine cpu -i clip.mkv --frame 0 -o still.png\n";
    std::vector<int> const s = movietest::runChain({{FXX_SERVICE_PROGRAM, "--jobs", "jobs.txt"}}, "", dir.file("out.bin"),
                                                   dir.file("err.txt"), dir.path());
    std::string const out = movietest::fileText(dir.file("out.bin")), err = movietest::fileText(dir.file("err.txt"));
    ASSERT_EQ(s.front(), 0) << err;
    EXPECT_EQ(out.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(out.find("fxservice"), std::string::npos);
    EXPECT_NE(err.find("fxservice: line 1: done\n"), std::string::npos) << err;
    EXPECT_NE(err.find("fxservice: line 2: done\n"), std::string::npos) << err;
    // Three pictures, as ffmpeg reads them back.
    std::vector<int> const back = movietest::runChain({ffmpeg({"-f", "png_pipe", "-i", "-", "back_%d.png"})}, dir.file("out.bin"), "",
                                                      dir.file("ffmpeg.txt"), dir.path());
    ASSERT_EQ(back.front(), 0) << movietest::fileText(dir.file("ffmpeg.txt"));
    EXPECT_TRUE(fxx::System::exists(fxx::String(dir.file("back_3.png"))));
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("back_4.png"))));
}

// Bad input gives one line naming the file and the reason, exit status 1, and no output file:
// a truncated movie, garbage, an empty file, a named pipe taken for a movie, a missing file, and
// streams of zeros, nothing or garbage where pictures were to come. A stream needs its format, and
// --jobs - leaves standard input to its lines.
TEST(MovieInput, BadInputIsOneClearLine) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.4", "-c:v", "prores_ks", "clip.mov"}, dir), 0);
    std::string const clip = movietest::fileText(dir.file("clip.mov"));
    std::ofstream(dir.file("cut.mov"), std::ios::binary) << clip.substr(0, clip.size() / 2);
    std::ofstream(dir.file("garbage.mov"), std::ios::binary) << std::string(4000, '\x5a') << clip.substr(100, 3000);
    std::ofstream(dir.file("empty.mkv"), std::ios::binary) << "";
    ASSERT_EQ(mkfifo(dir.file("pipe.mov").c_str(), 0600), 0);
    std::ofstream(dir.file("garbage.bin"), std::ios::binary) << std::string(300000, '\x7f');
    struct Case {
        std::vector<std::string> args;
        std::string input;  // standard input
        std::string message;
    } const cases[] = {
        {{"-i", "garbage.mov"}, "", "fxservice: cannot read garbage.mov: not a movie file"},
        {{"-i", "empty.mkv"}, "", "fxservice: cannot read empty.mkv: not a movie file"},
        {{"-i", "pipe.mov"}, "", "fxservice: cannot read pipe.mov: a named pipe: give --format png, y4m or rgba"},
        {{"-i", "missing.mov"}, "", "fxservice: cannot open missing.mov"},
        {{"-i", "clip.mov", "--frames", "0-40"}, "", "fxservice: frame 10 lies outside the clip: -i clip.mov has frames 0-9"},
        {{"-i", "-", "--format", "png"}, "/dev/zero", "fxservice: cannot read -: no picture of that format in the stream"},
        {{"-i", "-", "--format", "png"}, "/dev/null", "fxservice: cannot read -: no picture of that format in the stream"},
        {{"-i", "-", "--format", "y4m"}, dir.file("garbage.bin"), "fxservice: cannot read -: not a stream of that format"},
        {{"-i", "-", "--format", "rgba"}, "/dev/null", "fxservice: --format rgba needs the pictures' --size WxH"},
        {{"-i", "-"}, "/dev/null", "fxservice: -i - reads an image stream: give its --format (png, y4m or rgba)"},
        {{"-i", "-", "--format", "gif"}, "/dev/null", "fxservice: --format expects png, y4m or rgba, not \"gif\""},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "--engine", "cpu", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[7] + " " + args[8]);
        std::vector<int> const s = movietest::runChain({args}, c.input, "", dir.file("err.txt"), dir.path());
        std::string const err = movietest::fileText(dir.file("err.txt"));
        EXPECT_EQ(s.front(), 1) << err;
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("out.png"))));
    }
    // A movie cut short renders the frames it holds and then says where it ends; the movie output
    // is not left behind half written.
    auto [cutText, cutStatus] = run({"--render", "multiBlur", "-i", "cut.mov", "-o", "cut_out.mov"}, dir);
    EXPECT_EQ(cutStatus, 1) << cutText;
    EXPECT_NE(cutText.find("fxservice: cannot read cut.mov: "), std::string::npos) << cutText;
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("cut_out.mov"))));
    // No -o replaces the movie read, whichever of several it is; -n replaces no movie either.
    std::string const before = movietest::fileText(dir.file("clip.mov"));
    for (std::vector<std::string> const& outputs : {std::vector<std::string>{"-o", "clip.mov"},
                                                    std::vector<std::string>{"-o", "fine.mp4", "-o", "./clip.mov"}}) {
        std::vector<std::string> args = {"--render", "multiBlur", "-i", "clip.mov"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        auto [sameText, sameStatus] = run(args, dir);
        EXPECT_EQ(sameStatus, 1);
        EXPECT_NE(sameText.find("would replace"), std::string::npos) << sameText;
        EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("fine.mp4"))));
    }
    EXPECT_EQ(movietest::fileText(dir.file("clip.mov")), before);
    std::ofstream(dir.file("taken.mkv")) << "mine";
    auto [takenText, takenStatus] = run({"--render", "multiBlur", "-i", "clip.mov", "-o", "taken.mkv", "-n"}, dir);
    EXPECT_EQ(takenStatus, 1) << takenText;
    EXPECT_EQ(movietest::fileText(dir.file("taken.mkv")), "mine");
    // Only one option reads standard input: a job line's -i - under --jobs -.
    std::ofstream(dir.file("jobs.txt")) << "--render multiBlur -i - --format png -o x.png\n";
    std::vector<int> const jobs = movietest::runChain({{FXX_SERVICE_PROGRAM, "--jobs", "-"}}, dir.file("jobs.txt"), "",
                                                      dir.file("err.txt"), dir.path());
    EXPECT_EQ(jobs.front(), 1);
    EXPECT_NE(movietest::fileText(dir.file("err.txt")).find("line 1: -i - reads standard input, which --jobs - reads already"),
              std::string::npos)
        << movietest::fileText(dir.file("err.txt"));
}

// The audio of a movie drives the Audio Visualizer as the same samples in a WAV file do.
TEST(MovieFiles, AMoviesAudioIsAnEffectsAudioSource) {
    fxx::test::TempDir dir;
    ASSERT_EQ(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=frequency=330:sample_rate=44100:duration=2", "-c:v", "ffv1", "-c:a", "pcm_s16le", "-shortest",
                         "clip.mkv"},
                        dir),
              0);
    ASSERT_EQ(runFfmpeg({"-i", "clip.mkv", "-vn", "-c:a", "pcm_s16le", "clip.wav"}, dir), 0);
    for (char const* source : {"clip.mkv", "clip.wav"}) {
        auto [text, status] = run({"--render", "audioVis", "-i", "clip.mkv", "--frame", "20", "--set",
                                   std::string("av.audioPath=") + dir.file(source), "-o", std::string(source) + ".png"},
                                  dir);
        ASSERT_EQ(status, 0) << text;
    }
    fxtest::Pixels const movie = fxtest::vipsRead(dir.file("clip.mkv.png")), wav = fxtest::vipsRead(dir.file("clip.wav.png"));
    ASSERT_GT(movie.width, 0);
    EXPECT_EQ(fxtest::largestDifference(movie, wav), 0.0);
    // And the picture is the audio's: without it the visualizer draws another.
    auto [noneText, noneStatus] = run({"--render", "audioVis", "-i", "clip.mkv", "--frame", "20", "-o", "none.png"}, dir);
    ASSERT_EQ(noneStatus, 0) << noneText;
    EXPECT_GT(fxtest::largestDifference(movie, fxtest::vipsRead(dir.file("none.png"))), 10.0);
}

// Outputs are checked before anything runs: a codec the container does not take, a quality the
// codec does not have, an encoder this build's FFmpeg lacks (named), a stream without its format;
// --help names each encoder taken and its licence.
TEST(MovieTarget, OutputsAreRefusedByName) {
    static bool (*const lacksX264)(char const*) = [](char const* name) { return std::string(name) != "libx264"; };
    struct Case {
        std::string path, codec, quality;
        std::optional<fxservice::StreamFormat> stream;
        std::string message;  // "" accepted
        std::string encoder;
    } const cases[] = {
        {"a.mov", "", "", {}, "", "prores_ks"},
        {"a.mov", "dnxhr", "hqx", {}, "", "dnxhd"},
        {"a.mp4", "", "23", {}, "", "libx264"},
        {"a.mkv", "", "", {}, "", "ffv1"},
        {"a.mp4", "prores", "", {}, ".mp4 files take h264, not prores", ""},
        {"a.mov", "vp9", "", {}, "--codec expects prores, dnxhr, h264 or ffv1, not \"vp9\"", ""},
        {"a.mov", "", "best", {}, "--quality for ProRes expects proxy,lt,standard,hq,4444,4444xq, not \"best\"", ""},
        {"a.mp4", "", "60", {}, "--quality for H.264 expects a constant rate factor from 0 (lossless) to 51, not \"60\"", ""},
        {"a.mkv", "", "9", {}, "--quality: FFV1 is lossless and takes no quality", ""},
        {"a.avi", "", "", {}, "cannot write a.avi: movies are written as .mov (ProRes, DNxHR, H.264), .mp4 (H.264) or .mkv (FFV1, H.264)", ""},
        {"-", "", "", {}, "-o - writes an image stream: give its --format (png, y4m or rgba)", ""},
        {"-", "h264", "", fxservice::StreamFormat::kPng, "--codec is for movie files; an image stream's --format sets its pictures", ""},
        {"-", "", "", fxservice::StreamFormat::kY4m, "", "wrapped_avframe"},
        {"-", "", "", fxservice::StreamFormat::kPng, "", "png"},
        {"-", "", "", fxservice::StreamFormat::kRgba, "", "rawvideo"},
    };
    // --help names every encoder a target takes, with its licence.
    auto const [help, helped] = fxtest::runProgram({"--help"});
    ASSERT_EQ(helped, 0);
    EXPECT_NE(help.find("FFmpeg's own encoders, whose code is under the LGPL 2.1 or\nlater; H.264 is x264's (libx264), under the GPL 2 or later"),
              std::string::npos)
        << help;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path + " " + c.codec + " " + c.quality);
        std::string why;
        std::optional<fxservice::MovieTarget> const t = fxservice::movieTargetOf(c.path, c.stream, c.codec, c.quality, &why);
        if (c.message.empty()) {
            ASSERT_TRUE(t) << why;
            EXPECT_EQ(t->encoder, c.encoder);
            EXPECT_NE(help.find("(" + c.encoder + ")"), std::string::npos) << c.encoder;
        } else {
            EXPECT_FALSE(t);
            EXPECT_EQ(why, c.message);
        }
    }
    // A build without libx264 refuses H.264 by name and still writes the others.
    std::string why;
    EXPECT_FALSE(fxservice::movieTargetOf("a.mp4", std::nullopt, "", "", &why, lacksX264));
    EXPECT_EQ(why, "cannot write a.mp4: this build's FFmpeg has no H.264 encoder (libx264)");
    EXPECT_TRUE(fxservice::movieTargetOf("a.mov", std::nullopt, "", "", &why, lacksX264));
}

}  // namespace fxx::Movie_test
