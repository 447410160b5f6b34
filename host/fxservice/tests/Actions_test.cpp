// What a host's user does before the render, through the service program as a user runs it:
// refusals before anything runs (one line, the run writes nothing), saved states read strictly
// with line numbers, keyframes as the host's ramp, the eyedropper, data values from files, Set Bad
// Frame at the playhead, and a state that covers fewer frames than the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/Base64.h"
#include "core/System.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"
#include "tracking/QuireProjectData.h"

namespace fxx::Actions_test {

namespace {

using fxtest::Pixels;

using fxtest::readText;
using fxtest::writeText;

// The lines of a state file by their left side ("ID" or "ID@N").
std::map<std::string, std::string> stateLines(std::string const& path) {
    std::map<std::string, std::string> lines;
    std::istringstream in(readText(path));
    std::string line;
    std::getline(in, line);  // the first line names the state
    while (std::getline(in, line)) {
        std::size_t const eq = line.find('=');
        if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return lines;
}

// A run of the program in the folder: its exit status and everything it printed.
std::pair<std::string, int> run(fxx::test::TempDir const& dir, std::vector<std::string> args,
                                std::string const* input = nullptr) {
    args.insert(args.end(), {"--engine", "cpu"});
    return hosttest::runCommand(FXX_SERVICE_PROGRAM, std::move(args), dir.path(), {}, input);
}

// A picture of one straight colour, as 8-bit samples.
std::array<float, 4> rgb8(int r, int g, int b, int a = 255) {
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}

class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fxtest::writePng(dir.file("card.png"), 32, 18, [](int x, int y) { return rgb8(x * 8, y * 14, 90); }));
    }
    std::string file(std::string const& name) const { return dir.file(name); }
    fxx::test::TempDir dir;
};

// Each of these is one line on standard error and exit status 1, before anything is rendered,
// written or read.
TEST_F(Actions, RefusalsComeFirstInOneLine) {
    writeText(file("picture.txt"), "not a state\n");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    std::string const tracker = "opens the planar tracker's window: not here; load its project with --set QuireData=@FILE or --load-state";
    Case const cases[] = {
        {{"--render", "multiBlur", "--set", "blur=10", "--set", "blur@3=20"},
         "--set blur=VALUE and --set blur@N=VALUE together: give the parameter one value or keyframes"},
        {{"--render", "multiBlur", "--press", "_pc.launchQuire"}, "--press _pc.launchQuire " + tracker},
        {{"--render", "multiBlur", "--press", "_pc.savePreset"},
         "--press _pc.savePreset opens a file chooser to save a preset: not here; keep the values with --save-state FILE"},
        {{"--render", "multiBlur", "--press", "_pc.loadPreset"},
         "--press _pc.loadPreset opens a file chooser to load a preset: not here; load values with --load-state FILE"},
        {{"--render", "pickwellFilter", "--press", "pcfo.quireLaunch"},
         "--press pcfo.quireLaunch opens the planar tracker's window: not here; load its project with --set "
         "pcfo.quireData=@FILE or --load-state"},
        {{"--render", "multiBlur", "--press", "Help"}, "--press Help opens the effect's help window: not here; see fxservice --describe EFFECT"},
        {{"--render", "multiBlur", "--press", "blur"}, "--press blur: blur is no button (set its value with --set blur=VALUE)"},
        {{"--render", "multiBlur", "--press", "nope"}, "multiBlur has no button \"nope\" (see fxservice --describe multiBlur)"},
        {{"--render", "corvaleStudio", "--press", "corvale.autoAnalyze@3"},
         "--press corvale.autoAnalyze: frame 3 is past the clip's last frame (0)"},
        {{"--render", "corvaleStudio", "--click", "corvale=0,0"},
         "--click expects overlay=X,Y[@N] (the effect's on-screen control is named overlay), not \"corvale=0,0\""},
        {{"--render", "corvaleStudio", "--drag", "overlay=0,0"}, "--drag expects overlay=X0,Y0:X1,Y1[:...][@N], not \"overlay=0,0\""},
        {{"--render", "corvaleStudio", "--modifiers", "shift,hyper"},
         "--modifiers expects shift, control, option, command (joined by commas) or none, not \"shift,hyper\""},
        {{"--render", "corvaleStudio", "--pick", "corvale.spill.amount=0,0"},
         "--pick corvale.spill.amount: corvale.spill.amount is no colour"},
        {{"--render", "corvaleStudio", "--pick", "corvale.spill.color=0.6,0"},
         "--pick corvale.spill.color: the point 0.6,0 lies outside the frame"},
        {{"--render", "multiBlur", "--size", "40000x40000"},
         "--size 40000x40000 asks for a 40000x40000 picture, larger than a picture may be (67108864 pixels, 65535 on a side)"},
        {{"--render", "multiBlur", "--size", "65535x1025"},
         "--size 65535x1025 asks for a 65535x1025 picture, larger than a picture may be (67108864 pixels, 65535 on a side)"},
        {{"--render", "multiBlur", "--set", "blur=@"}, "--set blur=@ names no file (a text that starts with @ is written @@...)"},
        {{"--render", "multiBlur", "--set", "blur=@missing.txt"}, "cannot open the value file missing.txt: no such file"},
        {{"--render", "multiBlur", "--set", "blur=@-", "--load-state", "-"},
         "--set blur=@- and --load-state - both read standard input: only one option of a run may"},
        {{"--render", "multiBlur", "--save-state", "picture.txt"},
         "--save-state picture.txt would replace a file that is not a state; give another name"},
        {{"--render", "multiBlur", "--press", "_pc.launchQuire", "--save-state", "never.fxstate"}, "--press _pc.launchQuire " + tracker},
    };
    std::string const input = "7\n";
    for (Case const& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 2, {"-i", "card.png"});
        args.insert(args.end(), {"-o", "out.png"});
        SCOPED_TRACE(args[1] + " " + args[4] + " " + args[5]);
        auto const [out, status] = run(dir, args, &input);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "fxservice: " + c.said + "\n");
        EXPECT_FALSE(fxx::System::exists(fxx::String(file("out.png").c_str())));
        EXPECT_FALSE(fxx::System::exists(fxx::String(file("never.fxstate").c_str())));
    }
    EXPECT_EQ(readText(file("picture.txt")), "not a state\n");
}

// A state is read whole before any of it is used; what is wrong is named with its line.
TEST_F(Actions, StatesAreReadStrictlyWithLineNumbers) {
    auto const [saved, status] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--set", "blur=12", "--save-state", "good.fxstate"});
    ASSERT_EQ(status, 0) << saved;
    std::string const good = readText(file("good.fxstate"));
    ASSERT_EQ(good.rfind("fxservice-state 1 multiBlur\n", 0), 0u) << good;
    struct Case {
        std::string text;
        std::string said;
    };
    Case const cases[] = {
        {"", "line 1: the file is empty: a state starts with \"fxservice-state VERSION EFFECT\""},
        {"blur=3\n", "line 1: not a state of fxservice: its first line is \"fxservice-state VERSION EFFECT\""},
        {"fxservice-state 2 multiBlur\n", "line 1: format version 2 is newer than this service reads (1)"},
        {"fxservice-state 1 corvaleStudio\n", "line 1: a state of corvaleStudio, not of multiBlur"},
        {"fxservice-state 1 multiBlur analysed=4-2\n", "line 1: \"analysed=4-2\" is not analysed=FIRST-LAST"},
        {"fxservice-state 1 multiBlur\nblur=3\n\n# a note\nblur 4\n", "line 5: expected ID=VALUE or ID@FRAME=VALUE, not \"blur 4\""},
        {"fxservice-state 1 multiBlur\nblur@x=3\n", "line 2: expected ID=VALUE or ID@FRAME=VALUE, not \"blur@x=3\""},
        {"fxservice-state 1 multiBlur\nnope=3\n", "line 2: multiBlur has no parameter \"nope\" (see fxservice --describe multiBlur)"},
        {"fxservice-state 1 multiBlur\n_pc.launchQuire=3\n", "line 2: _pc.launchQuire is a button, which holds no value: press it with --press _pc.launchQuire"},
        {"fxservice-state 1 multiBlur\nblur=lots\n", "line 2: \"lots\" is not a value of blur: expected a number from 0 to 1000"},
        {"fxservice-state 1 multiBlur\nblur=3\nblur=4\n", "line 3: blur is given twice (line 2)"},
        {"fxservice-state 1 multiBlur\nblur@0=3\nblur@0=4\n", "line 3: blur@0 is given twice"},
        {"fxservice-state 1 multiBlur\nblur@0=3\nblur=4\n", "line 3: blur has both a value for the whole clip and keyframes (line 2)"},
        {"fxservice-state 1 multiBlur\nquality=\\q\n", "line 2: a backslash starts one of \\\\, \\n or \\r"},
        {"fxservice-state 1 multiBlur\nQuireData=abc\n",
         "line 2: QuireData: cannot read the value: not a planar tracker project (it does not begin with \"QUIRE001\" and a size)"},
        {"fxservice-state 1 multiBlur\nQuireData@3=\n", "line 2: QuireData holds one value for the whole clip: give it without @FRAME"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(file("bad.fxstate"), c.text);
        auto const [out, failed] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--load-state", "bad.fxstate", "-o", "bad.png"});
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(out, "fxservice: bad.fxstate: " + c.said + "\n");
    }
    // The good state reads back, blank lines and comments skipped.
    writeText(file("commented.fxstate"), good + "\n# the end\n");
    auto const [out, loaded] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--load-state", "commented.fxstate",
                                         "--save-state", "again.fxstate"});
    EXPECT_EQ(loaded, 0) << out;
    EXPECT_EQ(readText(file("again.fxstate")), good);
}

// Keyframes are the host's: numbers ramp linearly between them, integers hold until the next, the
// first and the last hold before and after. Every frame renders as the constant values the ramp
// gives it.
TEST_F(Actions, KeyframesRenderAsTheRampsConstants) {
    auto const [out, status] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--frames", "0-6", "-o", "ramp_%d.png",
                                         "--set", "blur@1=10", "--set", "blur@5=30", "--save-state", "ramp.fxstate"});
    ASSERT_EQ(status, 0) << out;
    char const* const constants[] = {"10", "10", "15", "20", "25", "30", "30"};
    for (int f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        std::string const name = "constant_" + std::to_string(f) + ".png";
        auto const [one, done] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--frame", std::to_string(f), "-o", name,
                                           "--set", std::string("blur=") + constants[f]});
        ASSERT_EQ(done, 0) << one;
        EXPECT_EQ(readText(file("ramp_" + std::to_string(f) + ".png")), readText(file(name)));
    }
    // The ramp is not one constant: its ends differ.
    EXPECT_NE(readText(file("ramp_0.png")), readText(file("ramp_6.png")));
    std::map<std::string, std::string> const lines = stateLines(file("ramp.fxstate"));
    EXPECT_EQ(lines.at("blur@1"), "10");
    EXPECT_EQ(lines.at("blur@5"), "30");
    EXPECT_EQ(lines.count("blur"), 0u);

    // An integer (Frame Fixer's bad frame) holds: at frame 2, between keyframes 2 and 6, it is 2,
    // so frame 2 is the one repaired.
    for (int n = 0; n < 8; ++n)
        ASSERT_TRUE(fxtest::writePng(file("shot_" + std::to_string(n) + ".png"), 24, 16,
                                     [n](int x, int y) { return rgb8((x * 9 + n * 30) % 256, y * 12, n * 30); }));
    auto render = [&](std::vector<std::string> set, std::string const& name) {
        std::vector<std::string> args = {"--render", "mlFrameFixer", "-i", "shot_%d.png", "--frame", "2", "-o", name};
        args.insert(args.end(), set.begin(), set.end());
        auto const [said, done] = run(dir, args);
        EXPECT_EQ(done, 0) << said;
        return readText(file(name));
    };
    std::string const held = render({"--set", "badFrame@0=2", "--set", "badFrame@4=6"}, "held.png");
    EXPECT_EQ(held, render({"--set", "badFrame=2"}, "two.png"));
    EXPECT_NE(held, render({"--set", "badFrame=4"}, "four.png"));
    // Values that are not animated take no keyframes.
    auto const [refused, failed] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--set", "quality@2=Box", "-o", "q.png"});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(refused, "fxservice: quality is not animated: give it one value, without @FRAME\n");
}

// The eyedropper reads the input frame's straight colour at the point, averaged over the pixels
// within the radius, and sets it into the colour parameter as it reads.
TEST_F(Actions, PickReadsTheFramesStraightColour) {
    // Left half one colour at half alpha, right half another, opaque.
    ASSERT_TRUE(fxtest::writePng(file("halves.png"), 40, 20, [](int x, int) {
        return x < 20 ? rgb8(51, 153, 204, 128) : rgb8(250, 10, 30);
    }));
    // Float frames, so that the frame holds the file's colours as they are (8-bit tiles would keep
    // them premultiplied on 8 bits).
    auto const [out, status] = run(dir, {"--render", "corvaleStudio", "-i", "halves.png", "--depth", "float", "--pick",
                                         "lightWrapEdge.wrapColor=-0.3,0", "--pick", "lightWrapSpill.wrapColor=0.3,0.1,2",
                                         "--pick", "corvale.spill.color=0.0125,0.025,2", "--save-state", "picked.fxstate"});
    ASSERT_EQ(status, 0) << out;
    std::map<std::string, std::string> const lines = stateLines(file("picked.fxstate"));
    auto colour = [&](char const* id) {
        std::vector<double> c;
        std::istringstream in(lines.at(id));
        for (std::string part; std::getline(in, part, ',');) c.push_back(std::stod(part));
        return c;
    };
    // The straight colour of the file's samples.
    Pixels const file = fxtest::vipsRead(this->file("halves.png"));
    std::vector<double> const left = colour("lightWrapEdge.wrapColor"), right = colour("lightWrapSpill.wrapColor");
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(left[std::size_t(c)], file.at(5, 5, c) / 255.0, 1e-6) << c;
        EXPECT_NEAR(right[std::size_t(c)], file.at(30, 5, c) / 255.0, 1e-6) << c;
    }
    // On the border (pixel 20 of row 10, radius 2): the premultiplied mean of the disc's pixels
    // over their mean alpha, computed here from the file's samples.
    double sum[4] = {0, 0, 0, 0};
    for (int y = 8; y <= 12; ++y)
        for (int x = 18; x <= 22; ++x) {
            if ((x - 20) * (x - 20) + (y - 10) * (y - 10) > 4) continue;
            double const a = file.channels == 4 ? file.at(x, y, 3) / 255.0 : 1.0;
            for (int c = 0; c < 3; ++c) sum[c] += file.at(x, y, c) / 255.0 * a;
            sum[3] += a;
        }
    std::vector<double> const border = colour("corvale.spill.color");
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(border[std::size_t(c)], sum[c] / sum[3], 2e-6) << c;
    EXPECT_NE(out.find("fxservice: --pick lightWrapEdge.wrapColor set lightWrapEdge.wrapColor="), std::string::npos) << out;
}

// Set Bad Frame marks the frame under the playhead: at timeline frame 5 it writes 5 (Bad Frame
// counts timeline frames from the clip's first frame, 0), and renders as that value set directly.
TEST_F(Actions, SetBadFrameMarksThePlayheadsFrame) {
    for (int n = 0; n < 8; ++n)
        ASSERT_TRUE(fxtest::writePng(file("shot_" + std::to_string(n) + ".png"), 24, 16,
                                     [n](int x, int y) { return rgb8((x * 9 + n * 30) % 256, y * 12, n * 30); }));
    auto const [pressed, status] = run(dir, {"--render", "mlFrameFixer", "-i", "shot_%d.png", "--frames", "4-6", "-o",
                                             "pressed_%d.png", "--press", "setBadFrame@5", "--save-state", "bad.fxstate"});
    ASSERT_EQ(status, 0) << pressed;
    EXPECT_NE(pressed.find("fxservice: --press setBadFrame changed badFrame=5\n"), std::string::npos) << pressed;
    EXPECT_EQ(stateLines(file("bad.fxstate")).at("badFrame"), "5");
    auto const [set, done] = run(dir, {"--render", "mlFrameFixer", "-i", "shot_%d.png", "--frames", "4-6", "-o", "set_%d.png",
                                       "--set", "badFrame=5"});
    ASSERT_EQ(done, 0) << set;
    for (int f = 4; f <= 6; ++f)
        EXPECT_EQ(readText(file("pressed_" + std::to_string(f) + ".png")), readText(file("set_" + std::to_string(f) + ".png"))) << f;
    // The default (frame 1) leaves frame 5 as it is: the press repaired another frame.
    auto const [plain, same] = run(dir, {"--render", "mlFrameFixer", "-i", "shot_%d.png", "--frame", "5", "-o", "plain.png"});
    ASSERT_EQ(same, 0) << plain;
    EXPECT_NE(readText(file("plain.png")), readText(file("pressed_5.png")));
    // A press that leaves every value as it was says so and goes on.
    auto const [again, fine] = run(dir, {"--render", "mlFrameFixer", "-i", "shot_%d.png", "--frame", "5", "--load-state", "bad.fxstate",
                                         "--press", "setBadFrame@5"});
    EXPECT_EQ(fine, 0);
    EXPECT_EQ(again, "fxservice: warning: --press setBadFrame changed nothing\n");
}

// Data values from files in the driver's text form: a key made by Analyze set into a fresh
// instance, the layer's tracker project, and a text that starts with "@".
TEST_F(Actions, DataValuesComeFromFiles) {
    ASSERT_TRUE(fxtest::writePng(file("green.png"), 32, 18, [](int x, int y) {
        bool const subject = x > 12 && x < 20 && y > 5;
        return subject ? rgb8(120, 110, 100) : rgb8(30, 200, 50);
    }));
    auto const [analysed, status] = run(dir, {"--render", "corvaleStudio", "-i", "green.png", "--press", "corvale.autoAnalyze",
                                              "--save-state", "key.fxstate"});
    ASSERT_EQ(status, 0) << analysed;
    std::map<std::string, std::string> const key = stateLines(file("key.fxstate"));
    writeText(file("key.data"), key.at("corvale.corvaleData") + "\n");

    // A press whose analysis may take no time at all fails, and saves nothing.
    auto const [late, timedOut] = run(dir, {"--render", "corvaleStudio", "-i", "green.png", "--press-timeout", "0", "--press",
                                            "corvale.autoAnalyze", "--save-state", "late.fxstate"});
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(late, "fxservice: --press corvale.autoAnalyze: the press and its analysis outlasted --press-timeout (0 s)\n");
    EXPECT_FALSE(fxx::System::exists(fxx::String(file("late.fxstate").c_str())));

    // A tracker project: the type's own bytes, in the text form --save-state writes.
    fxx::QuireProjectData project;
    project.setData("a project", 9);
    std::string const projectText = fxx::Base64::encode(fxx::StringBuffer(project.toString()).compress()).str();
    writeText(file("project.data"), projectText);
    writeText(file("garbage.data"), "QUJD");

    auto const [set, done] = run(dir, {"--render", "corvaleStudio", "-i", "green.png", "--set", "corvale.corvaleData=@key.data",
                                       "--set", "QuireData=@project.data", "--save-state", "set.fxstate"});
    ASSERT_EQ(done, 0) << set;
    std::map<std::string, std::string> const lines = stateLines(file("set.fxstate"));
    EXPECT_EQ(lines.at("corvale.corvaleData"), key.at("corvale.corvaleData"));
    EXPECT_EQ(lines.at("QuireData"), projectText);

    auto const [refused, failed] =
        run(dir, {"--render", "corvaleStudio", "-i", "green.png", "--set", "QuireData=@garbage.data", "-o", "never.png"});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(refused, "fxservice: --set QuireData=@garbage.data: QuireData: cannot read the value: not a planar tracker "
                       "project (it does not begin with \"QUIRE001\" and a size)\n");
    auto const [wrong, bad] =
        run(dir, {"--render", "corvaleStudio", "-i", "green.png", "--set", "corvale.corvaleData=QUJD", "-o", "never.png"});
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(wrong, "fxservice: corvale.corvaleData: cannot read the value: not keyer data (it does not begin with "
                     "\"CORVA001\")\n");

    // "@@" is a text's own "@"; the value from standard input.
    std::string const input = "33\n";
    auto const [text, ok] = run(dir, {"--render", "texture", "-i", "card.png", "--set", "texture=@@grain", "--set", "amount=@-",
                                      "--save-state", "text.fxstate"}, &input);
    ASSERT_EQ(ok, 0) << text;
    EXPECT_EQ(stateLines(file("text.fxstate")).at("texture"), "@grain");
    EXPECT_EQ(stateLines(file("text.fxstate")).at("amount"), "33");
}

// A state whose analysis covered some frames, loaded onto a longer clip, says the other frames
// render without it.
TEST_F(Actions, AStateOfFewerFramesThanTheClipWarns) {
    auto const [saved, status] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--save-state", "plain.fxstate"});
    ASSERT_EQ(status, 0) << saved;
    std::string text = readText(file("plain.fxstate"));
    text.replace(0, text.find('\n'), "fxservice-state 1 multiBlur analysed=0-4");
    writeText(file("analysed.fxstate"), text);
    auto const [out, loaded] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--frames", "0-9", "-o", "long_%d.png",
                                         "--load-state", "analysed.fxstate", "--save-state", "kept.fxstate"});
    EXPECT_EQ(loaded, 0) << out;
    EXPECT_NE(out.find("fxservice: warning: the analysis in analysed.fxstate covers frames 0-4; the clip's other frames "
                       "render as without it\n"),
              std::string::npos)
        << out;
    // The record goes on into the next state.
    EXPECT_EQ(readText(file("kept.fxstate")).rfind("fxservice-state 1 multiBlur analysed=0-4\n", 0), 0u);
    auto const [whole, fine] = run(dir, {"--render", "multiBlur", "-i", "card.png", "--frames", "0-4", "-o", "short_%d.png",
                                         "--load-state", "analysed.fxstate"});
    EXPECT_EQ(fine, 0);
    EXPECT_EQ(whole.find("warning"), std::string::npos) << whole;
}

}  // namespace

}  // namespace fxx::Actions_test
