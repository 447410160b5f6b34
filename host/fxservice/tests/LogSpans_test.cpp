// The timing spans of `--log-level debug`: one log line per operator evaluation, the effect's own
// and each child's, none without the option.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::LogSpans_test {

namespace {

struct Span {
    std::string op, engine, region;
    double ms = 0;
};

// Renders the Blur on the test card with the service's log in a folder of its own, and reads the
// span lines the run appended to it.
std::vector<Span> spansOf(std::vector<std::string> extra, int* status = nullptr) {
    fxx::test::TempDir const state;
    std::vector<std::string> args = {"--render", "multiBlur",          "--size", "160x90", "--engine", "cpu", "-q",
                                     "-o",       state.file("out.png")};
    args.insert(args.begin(), extra.begin(), extra.end());
    auto const [out, code] =
        fxtest::runProgram(args, ".", {"XDG_STATE_HOME=" + state.path(), "FXX_OCL_TYPE=ACCELERATOR"});
    if (status)
        *status = code;
    else
        EXPECT_EQ(code, 0) << out;
    std::ifstream log(state.file(".fxx.log"));
    std::regex const line(R"(^\[[0-9]+\] span: (\S+) (\S+) (-?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+) ([0-9]+\.[0-9]{3}) ms$)");
    std::vector<Span> spans;
    for (std::string text; std::getline(log, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            spans.push_back({m[1], m[2], m[3], std::stod(m[4])});
        else
            EXPECT_EQ(text.find("span:"), std::string::npos) << "a span line of another form: " << text;
    }
    return spans;
}

}  // namespace

TEST(LogSpans, DebugLogsEveryEvaluationWithItsEngineRegionAndTime) {
    std::vector<Span> const spans = spansOf({"--log-level", "debug"});
    ASSERT_FALSE(spans.empty());
    bool effect = false, child = false;
    double longest = 0;
    std::string longestOp;
    for (Span const& s : spans) {
        EXPECT_EQ(s.engine, "cpu") << s.op;
        if (s.op == "multiBlur") {
            effect = true;
            EXPECT_EQ(s.region, "0,0 160x90");
        } else {
            child = true;
        }
        if (s.ms >= longest) longest = s.ms, longestOp = s.op;
    }
    EXPECT_TRUE(effect);
    EXPECT_TRUE(child) << "the Blur's children evaluate inside its span";
    // A child's span ends inside its parent's: none lasts longer than the effect's own.
    EXPECT_EQ(longestOp, "multiBlur");
}

TEST(LogSpans, OtherLevelsAndNoLevelLogNoSpan) {
    EXPECT_TRUE(spansOf({}).empty());
    EXPECT_TRUE(spansOf({"--log-level", "info"}).empty());
    int status = 0;
    EXPECT_TRUE(spansOf({"--log-level", "loud"}, &status).empty());
    EXPECT_EQ(status, 1);
}

}  // namespace fxx::LogSpans_test
