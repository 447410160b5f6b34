// What a user gets wrong on the command line, through the program as a user runs it: a run that
// would write nothing, a data value that would be wiped, a keyframe past the clip, a frame past the
// end of the numbers, a press whose analysis finds nothing, a state edited by hand. Each ends in
// one line that says what to do, exit status 1 and nothing written (or, where stored values may
// hold it, a warning and the run), and every message quotes a value short and printable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/Base64.h"
#include "core/String.h"
#include "core/System.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Mistakes_test {

namespace {

using fxtest::Pixels;

using fxtest::readText;
using fxtest::writeText;

// The lines of a state file by their left side ("ID" or "ID@N"), and its first line.
std::map<std::string, std::string> stateLines(std::string const& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    lines[""] = line;
    while (std::getline(in, line))
        if (std::size_t const eq = line.find('='); eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    return lines;
}

// The non-empty lines of a run's output.
std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

bool exists(std::string const& path) { return fxx::System::exists(fxx::String(path.c_str())); }

// A picture of one straight colour, as 8-bit samples.
std::array<float, 4> rgb8(int r, int g, int b) { return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f}; }

// A green screen with a grey subject: what Analyze keys. Each row is a green of its own, so that
// a sampled pixel tells its row.
std::array<float, 4> greenScreen(int x, int y) {
    if (x >= 24 && x < 40 && y >= 10) return rgb8(128, 115, 100);
    return rgb8(25 + y, 190, 50);
}

class Mistakes : public ::testing::Test {
protected:
    static constexpr int kWidth = 64, kHeight = 36;
    void SetUp() override {
        ASSERT_TRUE(fxtest::writePng(file("card.png"), kWidth, kHeight, [](int x, int y) { return rgb8(x * 4, y * 7, 90); }));
        // A shot numbered 1001-1004 that starts on black: the key's backing shows from 1003.
        for (int n = 1001; n <= 1004; ++n)
            ASSERT_TRUE(fxtest::writePng(file("shot_" + std::to_string(n) + ".png"), kWidth, kHeight,
                                         [n](int x, int y) { return n < 1003 ? rgb8(0, 0, 0) : greenScreen(x, y); }));
        ASSERT_TRUE(fxtest::writePng(file("green.png"), kWidth, kHeight, greenScreen));
        writeText(file("empty.txt"), "");
        writeText(file("linefeed.txt"), "\n");
        ASSERT_EQ(mkdir(file("folder").c_str(), 0700), 0);
    }
    std::string file(std::string const& name) const { return dir.file(name); }
    std::pair<std::string, int> run(std::vector<std::string> args, std::string const* input = nullptr) const {
        args.insert(args.end(), {"--engine", "cpu"});
        return hosttest::runCommand(FXX_SERVICE_PROGRAM, std::move(args), dir.path(), {}, input);
    }
    fxx::test::TempDir dir;
};

// Each of these ends before anything is written, in one line that says what to give instead.
TEST_F(Mistakes, EachIsOneLineThatSaysWhatToDo) {
    std::string const wipe = " holds: give its text, or @FILE with it (as --save-state writes it)";
    std::string const digits(100000, '7');
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } const cases[] = {
        // A forgotten -o: values set and kept nowhere.
        {{"--render", "multiBlur", "-i", "card.png", "--set", "blur=3"},
         "no output file: nothing would keep the values set: give -o FILE (" + std::string(fxservice::kOutputKinds) + "), or --save-state FILE"},
        // A data value that holds nothing would wipe what it holds: an empty text (an unset shell
        // variable), an empty file, a lone line feed, a folder.
        {{"--render", "lensFlare", "--set", "flare=", "-o", "out.png"}, "flare: the value is empty, which would wipe the data flare" + wipe},
        {{"--render", "lensFlare", "--set", "flare=@empty.txt", "-o", "out.png"},
         "--set flare=@empty.txt: flare: the value is empty, which would wipe the data flare" + wipe},
        {{"--render", "curves", "--set", "curves=@linefeed.txt", "-o", "out.png"},
         "--set curves=@linefeed.txt: curves: the value is empty, which would wipe the data curves" + wipe},
        {{"--render", "multiBlur", "--set", "QuireData= ", "-o", "out.png"},
         "QuireData: the value is empty, which would wipe the data QuireData" + wipe},
        {{"--render", "lensFlare", "--set", "flare=@folder", "-o", "out.png"},
         "cannot read the value file folder: not a regular file (a folder)"},
        // Keyframes count the clip's frames from 0, not as --frames numbers them.
        {{"--render", "multiBlur", "-i", "shot_%04d.png", "-o", "out_%04d.png", "--set", "blur@0=0", "--set", "blur@1003=60"},
         "--set blur@1003: @1003 lies outside the clip: @N counts the clip's frames from 0 (@0-@3), which --frame and --frames "
         "number 1001-1004 (frame 1003 is @2)"},
        {{"--render", "multiBlur", "-i", "shot_%04d.png", "-o", "out_%04d.png", "--set", "blur@4=60"},
         "--set blur@4: @4 lies outside the clip: @N counts the clip's frames from 0 (@0-@3), which --frame and --frames "
         "number 1001-1004"},
        // The eyedropper sets one value for the whole clip: keyframes of the same colour would drop it.
        {{"--render", "corvaleStudio", "-i", "card.png", "--pick", "corvale.spill.color=0,0", "--set",
          "corvale.spill.color@1=1,0,0", "-o", "out.png"},
         "--pick corvale.spill.color and --set corvale.spill.color@N=VALUE together: give the parameter one value or keyframes"},
        {{"--render", "corvaleStudio", "-i", "card.png", "--set", "corvale.spill.color@1=1,0,0", "--pick",
          "corvale.spill.color=0,0", "-o", "out.png"},
         "--pick corvale.spill.color and --set corvale.spill.color@N=VALUE together: give the parameter one value or keyframes"},
        // Frames at the end of their type, and past what a render reaches.
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--frame", "9223372036854775807"},
         "--frame 9223372036854775807 lies past the latest frame a render reaches (1099511627776)"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out_%d.png", "--frames", "9223372036854775806-9223372036854775807"},
         "--frames \"9223372036854775806-9223372036854775807\" lies past the latest frame a render reaches (1099511627776)"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--frame", "1099511627777"},
         "--frame 1099511627777 lies past the latest frame a render reaches (1099511627776)"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--rate", "2147483647", "--time", "10000000"},
         "--time 1e+07 (frame 21474836470000000) lies past the latest frame a render reaches (1099511627776)"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--rate", "1/9999999999"},
         "--rate expects N or N/D frames per second, not \"1/9999999999\""},
        // A value is quoted short, its control bytes escaped.
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--set", "blur=" + digits},
         "\"" + digits.substr(0, 60) + "...\" (100000 bytes) is not a value of blur: expected a number from 0 to 1000"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--set", "blur=1\x1b[2J\t\x7f"},
         "\"1\\x1b[2J\\t\\x7f\" is not a value of blur: expected a number from 0 to 1000"},
        {{"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "--set", "blur=2\xff\xc2\x9b"},
         "\"2\\xff\\xc2\\x9b\" is not a value of blur: expected a number from 0 to 1000"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[c.args.size() - 1].substr(0, 80));
        auto const [out, status] = run(c.args);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "fxservice: " + c.said + "\n");
        for (char const* written : {"out.png", "out_0000.png", "out_1001.png"}) EXPECT_FALSE(exists(file(written))) << written;
    }
}

// A picture too large to read says its size.
TEST_F(Mistakes, APictureTooLargeSaysItsSize) {
    // A PNG header of 16000 x 16000 over a few bytes of picture.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](std::string const& type, std::string const& data) {
        auto be = [](std::uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        std::string const body = type + data;
        png += be(std::uint32_t(data.size())) + body +
               be(std::uint32_t(crc32(0, reinterpret_cast<Bytef const*>(body.data()), uInt(body.size()))));
    };
    chunk("IHDR", std::string("\0\0\x3e\x80\0\0\x3e\x80\x08\x02\0\0\0", 13));
    chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    chunk("IEND", "");
    writeText(file("huge.png"), png);
    auto const [out, status] = run({"--render", "multiBlur", "-i", "huge.png", "-o", "out.png"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "fxservice: cannot read huge.png: a 16000x16000 PNG picture, larger than a picture may be (67108864 "
                   "pixels, 65535 on a side)\n");
}

// The host's Pulsewind group draws its message over the picture when its audio file is missing;
// a user without a viewer reads which file to give on standard error.
TEST_F(Mistakes, APulsewindGroupWithoutItsAudioSaysSo) {
    struct Case {
        std::string path, why;
    } const cases[] = {
        {file("missing.wav"), "the audio file is not there or cannot be read"},
        {"", "no audio file is set"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const [out, status] = run({"--render", "multiBlur", "-i", "card.png", "-o", "out.png", "-q", "--set",
                                        "_br.enabled=true", "--set", "_br.audioPath=" + c.path});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "fxservice: warning: multiBlur draws its instructions instead of its picture (" + c.why +
                           "): give the file with --set _br.audioPath=FILE\n");
    }
}

// Analyze reads the frame under the playhead. On a shot that starts on black it finds no backing
// there: the press fails, says which frame it read and how to choose another, and saves nothing;
// at a frame of the backing (by the button's label, as the host shows it) it keys, and the state
// records what the press wrote.
TEST_F(Mistakes, AFailedAnalysisSaysWhichFrameItRead) {
    auto const [failed, status] = run({"--render", "corvaleStudio", "-i", "shot_%04d.png", "--press", "corvale.autoAnalyze",
                                       "--save-state", "key.fxstate"});
    EXPECT_EQ(status, 1);
    std::vector<std::string> const said = linesOf(failed);
    ASSERT_FALSE(said.empty()) << failed;
    EXPECT_EQ(said.back(), "fxservice: --press corvale.autoAnalyze: the analysis failed on frame 0 (numbered 1001 as --frames "
                           "numbers it), the playhead's: corvale: Analyze found no backing colour in the frame (no saturated "
                           "colour covers a twentieth of it); press it at another frame with --press corvale.autoAnalyze@N");
    EXPECT_FALSE(exists(file("key.fxstate")));

    auto const [keyed, done] = run({"--render", "corvaleStudio", "-i", "shot_%04d.png", "--press", "Auto Analyze@2",
                                    "--save-state", "key.fxstate"});
    ASSERT_EQ(done, 0) << keyed;
    std::map<std::string, std::string> const lines = stateLines(readText(file("key.fxstate")));
    EXPECT_FALSE(lines.at("corvale.corvaleData").empty());
    EXPECT_EQ(lines.at(""), "fxservice-state 1 corvaleStudio wrote=corvale.sampleMode,corvale.corvaleData,corvale.backgroundColor");

    // Pressed by label or by identifier, a button does the same.
    for (int n = 1001; n <= 1008; ++n)
        ASSERT_TRUE(fxtest::writePng(file("run_" + std::to_string(n) + ".png"), 24, 16,
                                     [n](int x, int y) { return rgb8((x * 9 + n * 30) % 256, y * 12, n % 256); }));
    for (std::string const button : {"setBadFrame@5", "Set Bad Frame@5"}) {
        auto const [pressed, ok] = run({"--render", "mlFrameFixer", "-i", "run_%04d.png", "--press", button, "--save-state", "bad.fxstate"});
        ASSERT_EQ(ok, 0) << pressed;
        EXPECT_EQ(pressed, "fxservice: --press setBadFrame changed badFrame=5\n");
        EXPECT_EQ(stateLines(readText(file("bad.fxstate"))).at("badFrame"), "5");
    }
}

// A press, a gesture or the eyedropper over an image stream has no pictures to read: the stream
// gives each once, to the render.
TEST_F(Mistakes, AnalysisOverAStreamIsRefused) {
    std::string const picture = readText(file("green.png"));
    for (std::vector<std::string> const& action : {std::vector<std::string>{"--press", "corvale.autoAnalyze"},
                                                   {"--drag", "overlay=-0.4,-0.4:0.4,-0.4"},
                                                   {"--pick", "corvale.spill.color=0,0"}}) {
        std::vector<std::string> args = {"--render", "corvaleStudio", "-i", "-", "--format", "png", "--save-state", "key.fxstate"};
        args.insert(args.end(), action.begin(), action.end());
        auto const [out, status] = run(args, &picture);
        std::string const what = action[0] == "--press" ? "--press corvale.autoAnalyze"
                                 : action[0] == "--pick" ? "--pick corvale.spill.color"
                                                         : "--drag overlay=-0.4,-0.4:0.4,-0.4";
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(out, "fxservice: " + what + " reads the clip's pictures, and -i - is an image stream read once, as the render "
                       "goes: write its pictures to files (or a movie) and give those to -i\n");
        EXPECT_FALSE(exists(file("key.fxstate")));
    }
}

// A keyer drag with control held samples the rectangle between its first and last point: along
// a row, the row's pixels from the first point to the last (one pixel across).
TEST_F(Mistakes, AControlDragSamplesTheRectangleItSpans) {
    // Frame units to pixels: x from 0.5 + x * width, y from 0.5 + y * height (0,0 the centre).
    auto const [out, status] = run({"--render", "corvaleStudio", "-i", "green.png", "--depth", "float", "--press",
                                    "corvale.autoAnalyze", "--modifiers", "control", "--drag",
                                    "overlay=-0.25,-0.25:0.25,-0.25", "--save-state", "key.fxstate"});
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fxservice: --drag overlay=-0.25,-0.25:0.25,-0.25 changed corvale.corvaleSamples"), std::string::npos) << out;
    std::string const text = stateLines(readText(file("key.fxstate"))).at("corvale.corvaleSamples");
    fxx::StringBuffer const raw = fxx::Base64::decode(fxx::String(text.c_str())).decompress();
    std::size_t const count = raw.size() / 16;
    std::vector<float> samples(count * 4);
    std::memcpy(samples.data(), raw.ptr(), count * 16);
    // x from 16 to 48 (the rectangle's right edge excluded), row 9 (y = 0.5 - 0.25) * 36.
    ASSERT_EQ(count, 32u);
    Pixels const picture = fxtest::vipsRead(file("green.png"));
    for (std::size_t k = 0; k < count; ++k) {
        int const x = 16 + int(k);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(samples[4 * k + std::size_t(c)], picture.at(x, 9, c) / 255.0, 1e-6) << "sample " << k << " channel " << c;
    }
}

// A modifier the keyer's overlay never sees as meant (the host hovers it with none held, so the
// plus and minus words cannot reach its strokes) refuses the gesture instead of sampling as if no
// key were held; nothing is saved.
TEST_F(Mistakes, KeyerModifiersItCannotTakeAreRefused) {
    for (char const* modifiers : {"shift", "option", "command", "shift,control", "control,option"}) {
        SCOPED_TRACE(modifiers);
        auto const [out, status] = run({"--render", "corvaleStudio", "-i", "green.png", "--modifiers", modifiers, "--drag",
                                        "overlay=-0.25,-0.25:0.25,-0.25", "--save-state", "refused.fxstate"});
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, std::string("fxservice: --modifiers ") + modifiers +
                           " means nothing to corvaleStudio's on-screen control (its gestures take control (a "
                           "rectangle) or no modifier; the plus and minus variants are sampleMode's entries)\n");
        EXPECT_FALSE(exists(file("refused.fxstate")));
    }
}

// A state edited by hand: what the host could never have held is refused with its line, a row a
// press wrote that is gone is warned of by name, and a value the declaration itself puts beyond
// its limits (a default) loads as it was saved.
TEST_F(Mistakes, HandEditedStatesAreRefusedOrWarnedByLine) {
    auto const [saved, status] = run({"--render", "multiBlur", "-i", "card.png", "--set", "blur=12", "--save-state", "blur.fxstate"});
    ASSERT_EQ(status, 0) << saved;
    auto const [keyed, done] = run({"--render", "corvaleStudio", "-i", "green.png", "--press", "corvale.autoAnalyze",
                                    "--save-state", "key.fxstate"});
    ASSERT_EQ(done, 0) << keyed;
    std::string const key = readText(file("key.fxstate"));
    std::string const header = key.substr(0, key.find('\n') + 1);
    auto without = [&](std::string const& id) {
        std::size_t const at = key.find("\n" + id + "=");
        return key.substr(0, at + 1) + key.substr(key.find('\n', at + 1) + 1);
    };
    // Bytes of every kind but a line's end, NUL and "=": no line of a state.
    std::string noise;
    for (int i = 0; i < 200; ++i)
        if (char const b = char((i * 73 + 11) % 256); b != '\n' && b != '\0' && b != '=') noise += b;
    char const nul[] = "fxservice-state 1 multiBlur\nblur=2\0" "0\n";
    std::string const beforeSamples = key.substr(0, key.find("corvale.corvaleSamples="));
    std::string const samplesLine = std::to_string(std::count(beforeSamples.begin(), beforeSamples.end(), '\n') + 1);
    struct Case {
        std::string effect, text;
        int status;
        std::string said;  // the line, after "fxservice: " (and "STATE: " for a refusal)
    } const cases[] = {
        {"multiBlur", "fxservice-state 1 multiBlur\nblur=1e9\n", 1,
         "line 2: \"1e9\" is not a value of blur: expected a number from 0 to 1000"},
        {"multiBlur", std::string(nul, sizeof nul - 1), 1,
         "line 2: a NUL byte at column 7: a state's lines hold text"},
        {"multiBlur", "fxservice-state 1 multiBlur\n" + noise + "\n", 1, ""},
        {"corvaleStudio", beforeSamples + "corvale.corvaleSamples=abcdefghijklmnop\n", 1,
         "line " + samplesLine + ": corvale.corvaleSamples: cannot read the value: keyer samples of 16 bytes that are all "
         "text, not 16-byte float samples"},
        {"corvaleStudio", without("corvale.corvaleData"), 0,
         "warning: edited.fxstate has no line for corvale.corvaleData, which a press wrote when it was saved: it keeps its "
         "default, as before the press"},
        {"corvaleStudio", header, 0,
         "warning: edited.fxstate has no line for corvale.sampleMode, corvale.corvaleData, corvale.backgroundColor, which "
         "presses wrote when it was saved: they keep their default, as before the press"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        writeText(file("edited.fxstate"), c.text);
        auto const [out, loaded] = run({"--render", c.effect, "-i", "card.png", "--load-state", "edited.fxstate", "-o", "out.png"});
        EXPECT_EQ(loaded, c.status);
        EXPECT_EQ(exists(file("out.png")), c.status == 0);
        std::remove(file("out.png").c_str());
        if (c.said.empty()) {
            // Bytes that are no line: one short line of text, its bytes escaped.
            EXPECT_EQ(out.rfind("fxservice: edited.fxstate: line 2: expected ID=VALUE or ID@FRAME=VALUE, not \"", 0), 0u) << out;
            EXPECT_LT(out.size(), 400u) << out;
            EXPECT_EQ(linesOf(out).size(), 1u) << out;
            for (char ch : out.substr(0, out.size() - 1)) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << out;
        } else {
            EXPECT_EQ(out, "fxservice: " + (c.status ? "edited.fxstate: " : std::string()) + c.said + "\n");
        }
    }
    // Dissolve Video Glitch declares a default beyond its own limits (patternComplexity 125 of
    // 0..100): a state of its defaults loads, and saves again to the byte.
    std::string const glitch = "dissolveVideoGlitchTransition";
    auto const [first, one] = run({"--render", glitch, "-i", "card.png", "--save-state", "glitch.fxstate"});
    ASSERT_EQ(one, 0) << first;
    ASSERT_EQ(stateLines(readText(file("glitch.fxstate"))).at("videoGlitch.blockDamage.patternComplexity"), "125");
    auto const [again, two] = run({"--render", glitch, "-i", "card.png", "--load-state", "glitch.fxstate", "--save-state", "again.fxstate"});
    ASSERT_EQ(two, 0) << again;
    EXPECT_EQ(readText(file("again.fxstate")), readText(file("glitch.fxstate")));
}

}  // namespace

}  // namespace fxx::Mistakes_test
