// Corvale Studio keys a green-screen sequence from the command line alone, as a user of the host
// does it: Analyze pressed on the first frame, one Clean BG Noise stroke over the backing, the
// state saved; the sequence composited over a plate from that state. The backing shows the plate,
// the subject stays, and the loaded state renders the pressed run's frames to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::KeyerSession_test {

namespace {

using fxtest::Pixels;

constexpr int kWidth = 160, kHeight = 90, kFrames = 4;
constexpr float kBacking[3] = {0.1f, 0.75f, 0.2f};
constexpr float kBody[3] = {0.5f, 0.45f, 0.4f};

// The subject's centre column in frame f: it walks right.
int subjectX(int f) { return 50 + 20 * f; }

bool onBody(int x, int y, int f) { return std::abs(x - subjectX(f)) < 14 && y > 30; }
bool onHead(int x, int y, int f) { return (x - subjectX(f)) * (x - subjectX(f)) + (y - 20) * (y - 20) < 100; }

// A fixed noise in -0.5..0.5 per pixel, frame and channel, as a lit screen's grain.
float grain(int x, int y, int f, int c) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(f) * 83492791u ^
                      std::uint32_t(c) * 2654435761u;
    h = h * 1103515245u + 12345u;
    return float((h >> 8) & 0xffff) / 65535.0f - 0.5f;
}

std::array<float, 4> greenScreen(int x, int y, int f) {
    if (onBody(x, y, f)) return {kBody[0], kBody[1], kBody[2], 1};
    if (onHead(x, y, f)) return {0.85f, 0.6f, 0.5f, 1};
    return {kBacking[0] + 0.06f * grain(x, y, f, 0), kBacking[1] + 0.06f * grain(x, y, f, 1),
            kBacking[2] + 0.06f * grain(x, y, f, 2), 1};
}

std::string bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(KeyerSession, AnalyzeAndOneStrokeKeyTheSequenceOverThePlate) {
    fxx::test::TempDir dir;
    for (int f = 0; f < kFrames; ++f)
        ASSERT_TRUE(fxtest::writePng(dir.file("green_" + std::to_string(f) + ".png"), kWidth, kHeight,
                                     [f](int x, int y) { return greenScreen(x, y, f); }));
    ASSERT_TRUE(fxtest::writePng(dir.file("plate.png"), kWidth, kHeight, [](int x, int y) {
        return std::array<float, 4>{0.1f + 0.8f * float(x) / (kWidth - 1), 0.3f, 0.2f + 0.7f * float(y) / (kHeight - 1), 1};
    }));
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"-i", "green_%d.png", "--layer", "background=plate.png", "--view", "composite", "--frames",
                                 "0-3", "--engine", "cpu"});
        args.insert(args.begin(), {"--render", "corvaleStudio"});
        return fxtest::runProgram(args, dir.path());
    };
    // The stroke runs along the top of the frame, above the subject's head, and back.
    auto const [pressed, status] = run({"--press", "corvale.autoAnalyze", "--drag",
                                        "overlay=-0.45,-0.45:0.45,-0.45:0.45,-0.4:-0.45,-0.4", "--save-state",
                                        "key.fxstate", "-o", "pressed_%d.png"});
    ASSERT_EQ(status, 0) << pressed;
    EXPECT_NE(pressed.find("fxservice: --press corvale.autoAnalyze changed corvale.sampleMode=Clean BG Noise, "
                           "corvale.corvaleData, corvale.backgroundColor="),
              std::string::npos)
        << pressed;
    EXPECT_NE(pressed.find("fxservice: --drag overlay=-0.45,-0.45:0.45,-0.45:0.45,-0.4:-0.45,-0.4 changed "
                           "corvale.corvaleData, corvale.corvaleSamples\n"),
              std::string::npos)
        << pressed;

    auto const [loaded, done] = run({"--load-state", "key.fxstate", "-o", "loaded_%d.png"});
    ASSERT_EQ(done, 0) << loaded;
    auto const [plain, fine] = run({"-o", "plain_%d.png"});
    ASSERT_EQ(fine, 0) << plain;
    // The same session as two lines of one run (--jobs): the key made by the first line is the
    // second line's.
    std::string const common = " -i green_%d.png --layer background=plate.png --view composite --frames 0-3 --engine cpu";
    std::ofstream(dir.file("session.jobs"))
        << "--render corvaleStudio --press corvale.autoAnalyze --drag overlay=-0.45,-0.45:0.45,-0.45:0.45,-0.4:-0.45,-0.4"
        << " --save-state jobs.fxstate" << common << "\n"
        << "--render corvaleStudio --load-state jobs.fxstate -o jobs_%d.png" << common << "\n";
    auto const [jobs, ran] = fxtest::runProgram({"--jobs", "session.jobs"}, dir.path());
    ASSERT_EQ(ran, 0) << jobs;

    Pixels const plate = fxtest::vipsRead(dir.file("plate.png"));
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        std::string const name = std::to_string(f) + ".png";
        EXPECT_EQ(bytes(dir.file("loaded_" + name)), bytes(dir.file("pressed_" + name)));
        EXPECT_EQ(bytes(dir.file("jobs_" + name)), bytes(dir.file("pressed_" + name)));
        Pixels const key = fxtest::vipsRead(dir.file("pressed_" + name)), unkeyed = fxtest::vipsRead(dir.file("plain_" + name));
        ASSERT_EQ(key.width, kWidth);
        // The backing, two pixels and more from the subject: the plate, within 3 code values
        // (measured: 2, the key's softness on the screen's grain).
        double backing = 0, green = 0, body = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                bool nearSubject = false;
                for (int dy = -2; dy <= 2 && !nearSubject; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (onBody(x + dx, y + dy, f) || onHead(x + dx, y + dy, f)) nearSubject = true;
                for (int c = 0; c < 3; ++c) {
                    if (!nearSubject) {
                        backing = std::max(backing, std::fabs(key.at(x, y, c) - plate.at(x, y, c)));
                        green = std::max(green, std::fabs(unkeyed.at(x, y, c) - plate.at(x, y, c)));
                    }
                    // The body three pixels inside its edges keeps its colour.
                    bool inside = true;
                    for (int d : {-3, 3}) inside = inside && onBody(x + d, y, f) && onBody(x, y + d, f);
                    if (inside) body = std::max(body, std::fabs(key.at(x, y, c) - 255.0 * kBody[c]));
                }
            }
        EXPECT_LE(backing, 3.0);
        EXPECT_LE(body, 3.0);
        // Without the press nothing is keyed: the green screen covers the plate.
        EXPECT_GT(green, 100.0);
    }
}

}  // namespace fxx::KeyerSession_test
