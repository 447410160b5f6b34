// fxservice --jobs: lines split into words as a shell would for the quoting used, a job file's
// renders in one run (each line's files the same as the render run on its own, a failed line
// named and the others rendered), and the test programs' service session over standard input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/System.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/JobFile.h"
#include "host/fxservice/TestCard.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Jobs_test {

namespace {

using Words = std::vector<std::string>;

std::string bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A small test card written as a PNG file.
std::string writeCard(fxx::test::TempDir const& dir, std::string const& name) {
    std::string const path = dir.file(name);
    IOSurfaceRef const card = fxservice::testCard(kCVPixelFormatType_128RGBAFloat, 48, 32);
    std::optional<fxservice::OutputFormat> const format = fxservice::outputFormatOf(path, fxservice::Depth::k8, false, nullptr);
    EXPECT_TRUE(format && fxservice::writeFrame(card, path, *format, nullptr)) << path;
    return path;
}

// The renders run here on the CPU, the OpenCL device hidden (what they show is the job road).
std::vector<std::string> const kNoDevice = {"FXX_OCL_TYPE=ACCELERATOR"};

}  // namespace

TEST(JobLine, SplitsAtBlanksKeepsQuotedBlanksAndEscapes) {
    struct Case {
        std::string line;
        std::optional<Words> words;
    };
    std::vector<Case> const cases = {
        {"--render multiBlur  -o out.png\t--set blur=3", Words{"--render", "multiBlur", "-o", "out.png", "--set", "blur=3"}},
        {"   ", Words{}},
        {"-i \"my photo.png\" --set \"text=say \\\"hi\\\"\"", Words{"-i", "my photo.png", "--set", "text=say \"hi\""}},
        {"a\\ b c\\\\d \"\" e", Words{"a b", "c\\d", "", "e"}},
        {"x\"y z\"w", Words{"xy zw"}},
        {"-o out.png\r", Words{"-o", "out.png"}},
        {"-i \"open", std::nullopt},
        {"-i name\\", std::nullopt},
    };
    for (Case const& c : cases) {
        std::string why;
        std::optional<Words> const words = fxservice::splitJobLine(c.line, &why);
        EXPECT_EQ(words, c.words) << c.line;
        EXPECT_EQ(why.empty(), c.words.has_value()) << c.line << ": " << why;
    }
}

// Every line renders in one run, comments and blank lines skipped; a line's files are those of the
// same render run on its own; a failing line is named, and the lines after it still render.
TEST(Jobs, AJobFileRendersEveryLineAsRunsOfTheirOwnWould) {
    fxx::test::TempDir const dir;
    std::string const in = writeCard(dir, "in.png");
    Words const first = {"--render", "multiBlur", "-i", in, "--set", "blur=30", "--engine", "cpu"};
    Words const third = {"--render", "multiBlur", "--set", "quality=Gaussian", "--engine", "cpu", "--depth", "16"};
    {
        std::ofstream jobs(dir.file("jobs.txt"));
        jobs << "# two renders and one that fails\n"
             << "--render multiBlur -i \"" << in << "\" --set blur=30 --engine cpu -o \"" << dir.file("a.png") << "\"\n"
             << "\n"
             << "--render multiBlur --set nope=1 -o " << dir.file("b.png") << "\n"
             << "--render multiBlur --set quality=Gaussian --engine cpu --depth 16 -o " << dir.file("c.tif") << "\n";
    }
    auto const [out, status] = fxtest::runProgram({"--jobs", dir.file("jobs.txt")}, dir.path(), kNoDevice);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("fxservice: line 2: done\n"), std::string::npos) << out;
    EXPECT_NE(out.find("fxservice: multiBlur has no parameter \"nope\" (see fxservice --describe multiBlur)\n"
                       "fxservice: line 4: failed\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fxservice: line 5: done\n"), std::string::npos) << out;
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("b.png"))));

    for (auto const& [arguments, name] : {std::pair{first, std::string("a.png")}, std::pair{third, std::string("c.tif")}}) {
        Words alone = arguments;
        alone.insert(alone.end(), {"-o", dir.file("alone-" + name)});
        auto const [aloneOut, aloneStatus] = fxtest::runProgram(alone, dir.path(), kNoDevice);
        ASSERT_EQ(aloneStatus, 0) << aloneOut;
        std::string const batched = bytes(dir.file(name));
        EXPECT_FALSE(batched.empty()) << name;
        EXPECT_EQ(batched, bytes(dir.file("alone-" + name))) << name;
    }
}

TEST(Jobs, BadJobFilesAndLinesAreOneLineEach) {
    fxx::test::TempDir const dir;
    std::ofstream(dir.file("jobs.txt")) << "--render multiBlur -o \"" << dir.file("x.png") << "\n"
                                        << "--set blur=3 -o " << dir.file("y.png") << "\n"
                                        << "--list\n";
    struct Case {
        Words arguments;
        std::vector<std::string> lines;
        int status;
    };
    std::vector<Case> const cases = {
        {{"--jobs", dir.file("none.txt")}, {"fxservice: cannot open the job file " + dir.file("none.txt") + ": no such file\n"}, 1},
        {{"--jobs", dir.file("jobs.txt"), "--render", "multiBlur"},
         {"fxservice: --jobs takes no other options: each line of its file holds one render's\n"}, 1},
        {{"--jobs", dir.file("jobs.txt")},
         {"fxservice: " + dir.file("jobs.txt") + " line 1: a quote is left open\nfxservice: line 1: failed\n",
          "fxservice: " + dir.file("jobs.txt") + " line 2: nothing to render: name the effect with --render EFFECT\n"
          "fxservice: line 2: failed\n",
          "fxservice: line 3: failed\n"},
         1},
    };
    for (Case const& c : cases) {
        auto const [out, status] = fxtest::runProgram(c.arguments, dir.path(), kNoDevice);
        EXPECT_EQ(status, c.status) << out;
        for (std::string const& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }
}

// The test programs' session: renders over standard input, each answered with its own output and
// status; a failed render does not end the session; a run that ends is started again.
TEST(Jobs, TheServiceSessionAnswersEachRender) {
    fxx::test::TempDir const dir;
    std::string const in = writeCard(dir, "in.png");
    setenv("FXX_OCL_TYPE", "ACCELERATOR", 1);
    hosttest::ServiceSession session;
    Words const blur = {"--render", "multiBlur", "-i", in, "--set", "blur=20", "--engine", "cpu"};
    Words a = blur, b = blur;
    a.insert(a.end(), {"-o", dir.file("a.png")});
    b.insert(b.end(), {"-o", dir.file("b with blank.png")});
    auto const [outA, statusA] = session.render(a);
    EXPECT_EQ(statusA, 0) << outA;
    auto const [outBad, statusBad] = session.render({"--render", "multiBlur", "--set", "blur=-4", "-o", dir.file("x.png")});
    EXPECT_EQ(statusBad, 1);
    EXPECT_NE(outBad.find("fxservice: \"-4\" is not a value of blur"), std::string::npos) << outBad;
    EXPECT_EQ(outBad.find("line 1"), std::string::npos) << outBad;  // the answers do not run together
    auto const [outB, statusB] = session.render(b);
    EXPECT_EQ(statusB, 0) << outB;
    EXPECT_FALSE(bytes(dir.file("a.png")).empty());
    EXPECT_EQ(bytes(dir.file("a.png")), bytes(dir.file("b with blank.png")));
    session.stop();
    auto const [outC, statusC] = session.render(a);
    EXPECT_EQ(statusC, 0) << outC;
    unsetenv("FXX_OCL_TYPE");
}

}  // namespace fxx::Jobs_test
