// fxservice's render command in-process, with the host's test operators: image files in and out,
// frame ranges, and one line for every failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/System.h"
#include "host/fxservice/RenderCommand.h"
#include "host/fxservice/tests/TestFiles.h"
#include "host/tests/HostTestEnvironment.h"
#include "image/ImageFile.h"

namespace fxx::CommandLine_test {

using fxservice::RenderOptions;

namespace {

// Only joins the name to the private folder: nothing is created or checked, and a frame pattern
// such as seq%d.png passes through unexpanded.
std::string file(std::string const& name) { return hosttest::privateFolder() + "/" + name; }

// True for whatever stat can reach, a directory included; any stat error counts as absent.
bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An 8-bit opaque picture written as PNG by the image codecs, and its bytes (B, G, R, A).
std::string writePicture(std::string const& name, int w, int h, int seed) {
    // The seed shifts the three colour samples, so pictures of one size but different seeds differ
    // at every pixel. The cast wraps modulo 256. With seed 3, pixel (8, 6) holds B = 8 * 17 + 3 =
    // 139, G = 6 * 29 + 3 = 177 and R = 48 + 3 = 51.
    boost::intrusive_ptr<fxx::Image> image(new fxx::Image(w, h, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGBA));
    // Alpha is 255 throughout, so straight and premultiplied samples would be the same numbers;
    // the tag has to agree with what is stored, not change it.
    image->alphaType = fxx::Image::ALPHA_STRAIGHT;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image->pixel(x, y);
            p[0] = std::uint8_t(x * 17 + seed), p[1] = std::uint8_t(y * 29 + seed), p[2] = std::uint8_t(x * y + seed), p[3] = 255;
        }
    std::string const path = file(name);
    // A fatal ASSERT cannot be used in a function that returns a value. A failed save is therefore
    // recorded here and the path still returned, so the calling test goes on and fails again where
    // the file is read.
    EXPECT_TRUE(fxx::ImageFile::save(image, fxx::String(path), "PNG", 90));
    return path;
}

}  // namespace

// Runs the effect with settings that leave the picture unchanged, so the input file itself serves
// as the reference. The uneven size, 9 x 7, would show up swapped width and height.
TEST(CommandLine, RendersAnEffectOnAnImageFile) {
    std::string const in = writePicture("in.png", 9, 7, 3);
    RenderOptions o;
    o.effect = "polarWarp";
    o.inputs = {in};
    o.output = file("out.png");
    o.engine = "cpu";
    // Three forms of value go through the parser: a choice by its name, a single number and a pair
    // separated by a comma.
    o.assignments = {"mode=Detailed", "ui.amount=0.25", "ui.spread=3,4"};
    auto [status, err] = fxtest::render(o);
    ASSERT_EQ(status, 0) << err;
    // A single frame rendered without a range prints nothing on success; the progress lines and
    // summary belong to ranges.
    EXPECT_EQ(err, "");
    // The identity: the same samples (an opaque picture is written without its alpha channel).
    EXPECT_EQ(fxtest::largestDifference(fxtest::withAlpha(fxtest::vipsRead(o.output), 255), fxtest::vipsRead(in)), 0.0);
}

TEST(CommandLine, RendersTheTestCardWithoutInput) {
    RenderOptions o;
    o.effect = "polarWarp";
    o.output = file("card.png");
    o.engine = "cpu";
    auto [status, err] = fxtest::render(o);
    ASSERT_EQ(status, 0) << err;
    fxtest::Pixels const out = fxtest::vipsRead(o.output);
    // The size is asserted before the samples are read, since (639, 250) is in the last column and
    // would lie outside a narrower picture.
    ASSERT_EQ(out.width, 640);
    ASSERT_EQ(out.height, 360);
    ASSERT_EQ(out.channels, 3);  // opaque: no alpha channel
    // 75 % white, then 75 % yellow bars; black at the left of the ramp, white at its right.
    auto rgb = [&](int x, int y) { return std::vector<double>{out.at(x, y, 0), out.at(x, y, 1), out.at(x, y, 2)}; };
    // 75 % of 255 is 191.25, stored as 191.
    EXPECT_EQ(rgb(10, 10), (std::vector<double>{191, 191, 191}));
    // Yellow has red and green but no blue, so this sample also proves the channel order: with red
    // and blue swapped it would read 0, 191, 191.
    EXPECT_EQ(rgb(100, 10), (std::vector<double>{191, 191, 0}));
    EXPECT_EQ(rgb(0, 250), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(rgb(639, 250), (std::vector<double>{255, 255, 255}));
}

TEST(CommandLine, FrameRangesWriteNumberedFilesWithProgressAndASummary) {
    std::vector<std::string> inputs;
    // Seeds 0, 40 and 80 make the three frames differ, so a frame written twice or in the wrong
    // order fails the comparison below.
    for (int i = 0; i < 3; ++i) inputs.push_back(writePicture("seq" + std::to_string(i) + ".png", 4, 4, 40 * i));
    // The output is given as on the command line; the files are the names expected from it,
    // indexed by frame.
    struct Case {
        std::vector<std::string> inputs;
        std::string output;
        std::vector<std::string> files;
    };
    // The first case takes a list of files and a numbered output pattern. The second reads the
    // same three pictures through an input pattern and gives a plain output name, which gets a
    // four-digit frame number before its extension: g.png becomes g.0000.png.
    for (Case const& c : {Case{inputs, file("f_%03d.png"), {file("f_000.png"), file("f_001.png"), file("f_002.png")}},
                          Case{{file("seq%d.png")}, file("g.png"), {file("g.0000.png"), file("g.0001.png"), file("g.0002.png")}}}) {
        RenderOptions o;
        o.effect = "polarWarp";
        o.inputs = c.inputs;
        o.output = c.output;
        o.frames = "0-2";
        o.engine = "cpu";
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fxtest::largestDifference(fxtest::withAlpha(fxtest::vipsRead(c.files[std::size_t(i)]), 255),
                                                fxtest::vipsRead(inputs[std::size_t(i)])),
                      0.0);
        // One line per frame, in order, then the summary.
        std::istringstream lines(err);
        std::vector<std::string> got;
        for (std::string line; std::getline(lines, line);) got.push_back(line);
        // Three frame lines and one summary. The assertion has to stop the test here, because the
        // checks below index up to got[3].
        ASSERT_EQ(got.size(), 4u) << err;
        // The frame number counts from 0 and the position from 1, so i = 1 expects "frame 1
        // (2/3)".
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(got[std::size_t(i)], "fxservice: frame " + std::to_string(i) + " (" + std::to_string(i + 1) +
                                               "/3) -> " + c.files[std::size_t(i)]);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The time and the rate vary from run to run, so just the fixed words around
        // them are compared.
        EXPECT_EQ(got[3].rfind("fxservice: 3 frames in ", 0), 0u) << got[3];
        EXPECT_NE(got[3].find(" s ("), std::string::npos) << got[3];
        EXPECT_NE(got[3].find(" frames per second)"), std::string::npos) << got[3];
    }
}

// A frame range whose files are not all there fails, naming the first missing frame, before any
// file is written.
TEST(CommandLine, AMissingFrameFailsBeforeAnyOutput) {
    // Number 2 is left out while 3 exists: the range asked for, 0-3, has both its ends on disk and
    // a hole inside.
    writePicture("gap0000.png", 4, 4, 0);
    writePicture("gap0001.png", 4, 4, 1);
    writePicture("gap0003.png", 4, 4, 3);
    RenderOptions o;
    o.effect = "polarWarp";
    o.inputs = {file("gap%04d.png")};
    o.output = file("gapout_%02d.png");
    o.frames = "0-3";
    auto [status, err] = fxtest::render(o);
    EXPECT_EQ(status, 1);
    // The clip stops before the hole, so the message gives frames 0-1 although file 3 is there.
    EXPECT_EQ(err, "fxservice: frame 2 is missing: no file " + file("gap0002.png") + " (-i " + file("gap%04d.png") +
                       " has frames 0-1)\n");
    // Frames 0 and 1 could have been rendered, so their absence shows that the check ran ahead of
    // the first write. The literal 0 before the digit matches %02d for these one-digit numbers.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(exists(file("gapout_0" + std::to_string(i) + ".png")));
}

TEST(CommandLine, EveryFailureIsOneLineThatNamesWhatIsWrong) {
    std::string const in = writePicture("small.png", 4, 4, 0);
    // Starts from a complete set of options and applies one change, so each case differs from that
    // common base just by what its lambda sets.
    auto with = [&](auto change) {
        RenderOptions o;
        o.effect = "polarWarp";
        o.inputs = {in};
        o.output = file("x.png");
        change(o);
        return o;
    };
    // A PNG cut short: the codec's own words do not reach the terminal, ours say what happened.
    fxx::StringBuffer const whole = fxx::System::readFile(fxx::String(in));
    std::string const cut = file("cut.png");
    // A PNG ends with an IEND chunk of 12 bytes. Dropping 20 bytes removes it and also cuts 8
    // bytes into the chunk before it.
    fxx::System::writeFile(fxx::String(cut), fxx::StringBuffer::fromData(whole.ptr(), whole.size() - 20));
    struct Case {
        RenderOptions options;
        std::string line;
    };
    // The lambdas run inside with() while the list is being built, so capturing locals by
    // reference is fine here. Two cases at their limits: two inputs are frames 0 and 1, making
    // frame 2 the first past the end, and "fail=2" is accepted as a setting and fails during the
    // render itself.
    std::vector<Case> const cases{
        {with([](RenderOptions& o) { o.assignments = {"nope=1"}; }),
         "fxservice: polarWarp has no parameter \"nope\" (see fxservice --describe polarWarp)\n"},
        {with([](RenderOptions& o) { o.assignments = {"ui.amount=2"}; }),
         "fxservice: \"2\" is not a value of ui.amount: expected a number from 0 to 1\n"},
        {with([](RenderOptions& o) { o.assignments = {"mode=Loud"}; }),
         "fxservice: \"Loud\" is not a value of mode: expected one of Plain|Detailed (or its index)\n"},
        {with([](RenderOptions& o) { o.assignments = {"ui.amount"}; }), "fxservice: --set expects ID=VALUE or ID@FRAME=VALUE, not \"ui.amount\"\n"},
        {with([](RenderOptions& o) { o.effect = "noSuchEffect"; }),
         "fxservice: unknown effect \"noSuchEffect\" (see fxservice --list)\n"},
        {with([&](RenderOptions& o) { o.output = file("x.bmp"); }),
         "fxservice: cannot write " + file("x.bmp") + ": " + fxservice::kUnknownOutput + "\n"},
        {with([](RenderOptions& o) { o.output.clear(); }), "fxservice: no output file: give -o FILE (" + std::string(fxservice::kOutputKinds) + ")\n"},
        {with([](RenderOptions& o) { o.inputs = {"/no/such/picture.png"}; }), "fxservice: cannot open /no/such/picture.png: no such file\n"},
        {with([&](RenderOptions& o) { o.inputs = {cut}; }), "fxservice: cannot read " + cut + ": truncated PNG file\n"},
        {with([](RenderOptions& o) { o.frames = "5-2"; }),
         "fxservice: --frames expects FIRST-LAST with 0 <= FIRST <= LAST and at most 100000 frames, not \"5-2\"\n"},
        {with([&](RenderOptions& o) { o.inputs = {in, in}, o.frame = 2; }),
         "fxservice: frame 2 lies past the last of the 2 input images\n"},
        {with([&](RenderOptions& o) { o.inputs = {file("a%d%d.png")}; }),
         "fxservice: the pattern " + file("a%d%d.png") + " of -i may hold one %d or %0Nd and no other %\n"},
        {with([&](RenderOptions& o) { o.inputs = {in, file("b%04d.png")}; }),
         "fxservice: -i takes one pattern (" + file("b%04d.png") + ") or a list of files, not both\n"},
        {with([](RenderOptions& o) { o.rate = "fast"; }), "fxservice: --rate expects N or N/D frames per second, not \"fast\"\n"},
        {with([](RenderOptions& o) { o.engine = "gpu"; }), "fxservice: --engine expects cpu or opencl, not \"gpu\"\n"},
        {with([](RenderOptions& o) { o.depth = "12"; }), "fxservice: --depth expects 8, 16, half or float, not \"12\"\n"},
        {with([](RenderOptions& o) { o.layers = {"background"}; }), "fxservice: --layer expects ID=FILE, not \"background\"\n"},
        {with([&](RenderOptions& o) { o.layers = {"matte=" + in}; }),
         "fxservice: polarWarp has no image parameter \"matte\" (see fxservice --describe polarWarp)\n"},
        {with([&](RenderOptions& o) { o.layers = {"ui.amount=" + in}; }),
         "fxservice: the parameter ui.amount (number) is no image: --layer binds image parameters\n"},
        {with([](RenderOptions& o) { o.assignments = {"fail=2"}; }), "fxservice: rendering polarWarp failed at frame 0: eval refused\n"},
    };
    // Expectations rather than assertions, so one wrong message does not hide the cases after it.
    for (Case const& c : cases) {
        auto [status, err] = fxtest::render(c.options);
        EXPECT_EQ(status, 1) << c.line;
        // The whole text is compared, final newline included: an extra line, such as a codec's own
        // message in the captured output, fails the case.
        EXPECT_EQ(err, c.line);
    }
}

}  // namespace fxx::CommandLine_test
