// fxservice's command line: rendering effects on image files and on the built-in test card
// (in-process, with the test operators), and the program's conventions (help, exit status, one
// line per failure).
#include <gtest/gtest.h>

#include <sstream>

#include "core/System.h"
#include "host/fxservice/ImageIO.h"
#include "host/fxservice/RenderCommand.h"
#include "host/fxservice/TestCard.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/RunService.h"
#include "image/ImageFile.h"
#include "platform/headless/HeadlessHost.h"

using fxservice::RenderOptions;
using fxx::headless::HostImage;

namespace {

// Runs the render command; its exit status and what it wrote to standard error.
std::pair<int, std::string> run(RenderOptions const& options) {
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    fxx::headless::Host host;
    int const status = fxservice::render(host, options);
    std::cerr.rdbuf(saved);
    return {status, err.str()};
}

std::string file(std::string const& name) { return hosttest::privateFolder() + "/" + name; }

// An 8-bit opaque picture written as PNG by the image codecs, and its bytes (B, G, R, A).
std::string writePicture(std::string const& name, int w, int h, int seed) {
    boost::intrusive_ptr<fxx::Image> image(new fxx::Image(w, h, fxx::Image::kFormat_UInt8, fxx::Image::kChannelMask_RGBA));
    image->alphaType = fxx::Image::ALPHA_STRAIGHT;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image->pixel(x, y);
            p[0] = std::uint8_t(x * 17 + seed), p[1] = std::uint8_t(y * 29 + seed), p[2] = std::uint8_t(x * y + seed), p[3] = 255;
        }
    std::string const path = file(name);
    EXPECT_TRUE(fxx::ImageFile::save(image, fxx::String(path), "PNG", 90));
    return path;
}

boost::intrusive_ptr<fxx::Image> readPng(std::string const& path) {
    return fxx::ImageFile::decode(fxx::System::readFile(fxx::String(path)), nullptr, fxx::Image::kChannelMask_RGBA);
}

void expectSamePixels(boost::intrusive_ptr<fxx::Image> const& a, boost::intrusive_ptr<fxx::Image> const& b) {
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->dod, b->dod);
    for (int y = a->dod.y0; y < a->dod.y1; ++y)
        for (int x = a->dod.x0; x < a->dod.x1; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(a->pixel(x, y)[c], b->pixel(x, y)[c]) << x << "," << y;
}

}  // namespace

TEST(CommandLine, RendersAnEffectOnAnImageFile) {
    std::string const in = writePicture("in.png", 9, 7, 3);
    RenderOptions o;
    o.effect = "mirror";
    o.inputs = {in};
    o.output = file("out.png");
    o.engine = "cpu";
    o.assignments = {"mode=Detailed", "ui.amount=0.25", "ui.spread=3,4"};
    auto [status, err] = run(o);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    expectSamePixels(readPng(o.output), readPng(in));  // the identity hands the picture back
}

TEST(CommandLine, RendersTheTestCardWithoutInput) {
    RenderOptions o;
    o.effect = "mirror";
    o.output = file("card.png");
    o.engine = "cpu";
    auto [status, err] = run(o);
    ASSERT_EQ(status, 0) << err;
    auto const out = readPng(o.output);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dod, fxx::Box(0, 0, 640, 360));
    // 75 % white, then 75 % yellow bars; black at the left of the ramp; an opaque card.
    auto bgra = [&](int x, int y) {
        std::uint8_t const* p = out->pixel(x, y);
        return std::vector<int>{p[2], p[1], p[0], p[3]};
    };
    EXPECT_EQ(bgra(10, 10), (std::vector<int>{191, 191, 191, 255}));
    EXPECT_EQ(bgra(100, 10), (std::vector<int>{191, 191, 0, 255}));
    EXPECT_EQ(bgra(0, 250), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(bgra(639, 250), (std::vector<int>{255, 255, 255, 255}));
}

TEST(CommandLine, FrameRangesWriteNumberedFilesWithAProgressLine) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) inputs.push_back(writePicture("seq" + std::to_string(i) + ".png", 4, 4, 40 * i));
    struct Case {
        std::string output;
        std::vector<std::string> files;
    };
    for (Case const& c : {Case{file("f_%03d.png"), {file("f_000.png"), file("f_001.png"), file("f_002.png")}},
                          Case{file("g.png"), {file("g.0000.png"), file("g.0001.png"), file("g.0002.png")}}}) {
        RenderOptions o;
        o.effect = "mirror";
        o.inputs = inputs;
        o.output = c.output;
        o.frames = "0-2";
        o.engine = "cpu";
        auto [status, err] = run(o);
        ASSERT_EQ(status, 0) << err;
        for (int i = 0; i < 3; ++i) expectSamePixels(readPng(c.files[std::size_t(i)]), readPng(inputs[std::size_t(i)]));
        EXPECT_NE(err.find("fxservice: frame 1 (2/3) -> " + c.files[1] + "\n"), std::string::npos) << err;
    }
}

TEST(CommandLine, EveryFailureIsOneLineThatNamesWhatIsWrong) {
    std::string const in = writePicture("small.png", 4, 4, 0);
    auto with = [&](auto change) {
        RenderOptions o;
        o.effect = "mirror";
        o.inputs = {in};
        o.output = file("x.png");
        change(o);
        return o;
    };
    struct Case {
        RenderOptions options;
        std::string line;
    };
    std::vector<Case> const cases{
        {with([](RenderOptions& o) { o.assignments = {"nope=1"}; }),
         "fxservice: mirror has no parameter \"nope\" (see fxservice --describe mirror)\n"},
        {with([](RenderOptions& o) { o.assignments = {"ui.amount=2"}; }),
         "fxservice: \"2\" is not a value of ui.amount: expected a number from 0 to 1\n"},
        {with([](RenderOptions& o) { o.assignments = {"mode=Loud"}; }),
         "fxservice: \"Loud\" is not a value of mode: expected one of Plain|Detailed (or its index)\n"},
        {with([](RenderOptions& o) { o.assignments = {"ui.amount"}; }), "fxservice: --set expects ID=VALUE, not \"ui.amount\"\n"},
        {with([](RenderOptions& o) { o.effect = "noSuchEffect"; }),
         "fxservice: unknown effect \"noSuchEffect\" (see fxservice --list)\n"},
        {with([](RenderOptions& o) { o.effect = "borders"; }), "fxservice: the effect \"borders\" is not built into this service\n"},
        {with([&](RenderOptions& o) { o.output = file("x.exr"); }),
         "fxservice: cannot write " + file("x.exr") + ": .exr files are read but not written; use .png or .jpg\n"},
        {with([](RenderOptions& o) { o.output.clear(); }), "fxservice: no output file: give -o FILE (.png or .jpg)\n"},
        {with([](RenderOptions& o) { o.inputs = {"/no/such/picture.png"}; }), "fxservice: cannot open /no/such/picture.png\n"},
        {with([](RenderOptions& o) { o.frames = "5-2"; }),
         "fxservice: --frames expects FIRST-LAST (0 <= FIRST <= LAST), not \"5-2\"\n"},
        {with([&](RenderOptions& o) { o.inputs = {in, in}, o.frame = 2; }),
         "fxservice: frame 2 lies past the last of the 2 input images\n"},
        {with([](RenderOptions& o) { o.rate = "fast"; }), "fxservice: --rate expects N or N/D frames per second, not \"fast\"\n"},
        {with([](RenderOptions& o) { o.engine = "gpu"; }), "fxservice: --engine expects cpu or opencl, not \"gpu\"\n"},
        {with([](RenderOptions& o) { o.assignments = {"fail=2"}; }), "fxservice: rendering mirror failed at frame 0 (renderDestinationImage)\n"},
    };
    for (Case const& c : cases) {
        auto [status, err] = run(c.options);
        EXPECT_EQ(status, 1) << c.line;
        EXPECT_EQ(err, c.line);
    }
}

TEST(CommandLine, TheProgramFollowsTheConventionsOfCommandLineTools) {
    auto [help, helpStatus] = hosttest::runService({"--help"});
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("Usage: fxservice"), std::string::npos) << help;
    EXPECT_NE(help.find("--render EFFECT"), std::string::npos) << help;

    auto [unknown, unknownStatus] = hosttest::runService({"--describe", "noSuchEffect"});
    EXPECT_EQ(unknownStatus, 1);
    EXPECT_EQ(unknown, "fxservice: unknown effect \"noSuchEffect\" (see fxservice --list)\n");

    auto [nothing, nothingStatus] = hosttest::runService({"-o", "x.png"});
    EXPECT_EQ(nothingStatus, 1);
    EXPECT_EQ(nothing, "fxservice: nothing to render: name the effect with --render EFFECT\n");
}
