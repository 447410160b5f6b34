// Frame numbers far along the timeline, and files that are no regular file on the roads that read a
// whole value or state, driven through the service program (`fxservice --jobs -`) under a 4 GB
// address-space limit, on frames of 160 x 90. The effects are drawn by a printed seed
// (FXX_SWEEP_SEED repeats a run):
//   - far frames: each of 1e6, 2^31 - 1, 2^31 and the latest frame a render reaches (2^40) on
//     effects drawn from the listing renders a picture of numbers, in its normal time; a frame
//     past the latest, or at the end of a frame number's type, is refused in one line;
//   - special files: "--set ID=@FILE" with a named pipe, a folder, /proc/self/mem or /dev/zero,
//     "--load-state" and "--save-state" with a named pipe each end their run at once with one
//     line, as a process of their own and one after another in one job run, whose later line
//     still renders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::far_frames_test {
namespace {

using sweep::Service;

constexpr int kWidth = 160, kHeight = 90;
constexpr double kSeconds = 60;  // a far frame renders as fast as frame 0: this is a hang's mark
// Sanitizer builds reserve far more address space than that for themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kAddressSpace = 0;
#else
constexpr std::uint64_t kAddressSpace = 4000000000;
#endif
constexpr int kEffectsPerFrame = 4;

unsigned sweepSeed() {
    char const* given = std::getenv("FXX_SWEEP_SEED");
    unsigned const seed = given && *given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("sweep seed %u (FXX_SWEEP_SEED=%u repeats this run)\n", seed, seed);
    return seed;
}

char const* const kEnds[] = {"done", "failed", "crashed", "hung"};

class FarFramesAndFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir;
        sweep::homeIn(folder_->path());
        ASSERT_TRUE(sweep::writeInputs(folder_->path(), kWidth, kHeight));
        ASSERT_EQ(mkfifo(folder_->file("pipe").c_str(), 0600), 0);  // no writer ever opens it
        ASSERT_EQ(mkdir(folder_->file("folder").c_str(), 0700), 0);
        random_ = new std::mt19937(sweepSeed());
        for (auto const& [id, mark] : sweep::parseListing(sweep::runOnce({"--list"})))
            if (mark.find("not built") == std::string::npos) built_.push_back(id);
    }
    static void TearDownTestSuite() {
        delete random_;
        delete folder_;
        random_ = nullptr;
        folder_ = nullptr;
    }
    static std::string file(std::string const& name) { return folder_->file(name); }

    // A render line of the effect on the photo (its layers and audio bound) at the frame, into a
    // float EXR.
    static std::string renderLine(std::string const& id, std::string const& frame) {
        sweep::Effect const e = sweep::describe(id);
        std::string line = "--render " + id + " -i " + file("photo0.png") + " --frame " + frame + " --engine cpu";
        for (std::string const& image : e.images) line += " --layer " + image + "=" + file("photo1.png");
        for (std::string const& audio : e.audio) line += " --set \"" + audio + "=" + file("tones.wav") + "\"";
        return line + " -o " + file("out.exr") + " --depth float -q";
    }

    static std::vector<std::string> drawn(std::size_t n) {
        std::vector<std::string> effects = built_;
        std::shuffle(effects.begin(), effects.end(), *random_);
        effects.resize(std::min(n, effects.size()));
        return effects;
    }

    static test::TempDir* folder_;
    static std::mt19937* random_;
    static std::vector<std::string> built_;
};

test::TempDir* FarFramesAndFiles::folder_ = nullptr;
std::mt19937* FarFramesAndFiles::random_ = nullptr;
std::vector<std::string> FarFramesAndFiles::built_;

// A frame number once filled a list of every frame up to it (an abort at the type's end), and
// loops that counted past it never ended: a far frame renders in its normal time, and a number no
// render reaches is one line.
TEST_F(FarFramesAndFiles, FarFramesRenderAndFramesPastTheLatestAreOneLine) {
    ASSERT_GT(built_.size(), 150u);
    Service service(kAddressSpace);
    for (char const* frame : {"1000000", "2147483647", "2147483648", "1099511627776"})
        for (std::string const& id : drawn(kEffectsPerFrame)) {
            std::string const line = renderLine(id, frame);
            std::remove(file("out.exr").c_str());
            Service::Result const r = service.run(line, kSeconds);
            EXPECT_EQ(r.end, Service::End::Done) << line << "\n  " << kEnds[int(r.end)] << ": " << r.output;
            if (r.end != Service::End::Done) continue;
            std::optional<std::vector<float>> const pixels = sweep::readExr(file("out.exr"));
            ASSERT_TRUE(pixels) << line;
            EXPECT_EQ(pixels->size(), std::size_t(kWidth) * kHeight * 4) << line;
            EXPECT_TRUE(std::all_of(pixels->begin(), pixels->end(), [](float v) { return std::isfinite(v); })) << line;
        }
    std::string const id = drawn(1).front();
    for (std::string const past : {"--frame 1099511627777", "--frame 9223372036854775807", "--frames 9223372036854775800-9223372036854775807"}) {
        std::string line = renderLine(id, "0");
        line.replace(line.find("--frame 0"), 9, past);
        Service::Result const r = service.run(line, kSeconds);
        EXPECT_EQ(r.end, Service::End::Failed) << line << "\n  " << kEnds[int(r.end)] << ": " << r.output;
        std::vector<std::string> const said = sweep::reasonLines(r.output);
        ASSERT_EQ(said.size(), 1u) << line << "\n" << r.output;
        EXPECT_NE(said[0].find("lies past the latest frame a render reaches (1099511627776)"), std::string::npos) << said[0];
    }
}

// The roads that read a whole value or state opened a file as it came: a named pipe without a
// writer blocked them for ever (and every later line of a job run with them), a folder or
// /proc/self/mem read as an empty value, /dev/zero was read for 64 MB. Each now ends its line at
// once, as a run of its own and inside one job run, after which a render still renders.
TEST_F(FarFramesAndFiles, SpecialFilesEndTheirLineAtOnce) {
    // A number of one drawn effect and a data value of another take the files.
    std::vector<std::pair<std::string, std::string>> rows;  // effect, parameter
    for (char const* kind : {"number", "data"})
        for (std::string const& id : drawn(built_.size())) {
            sweep::Effect const e = sweep::describe(id);
            auto const p = std::find_if(e.params.begin(), e.params.end(), [&](sweep::Param const& q) { return q.kind == kind; });
            if (p == e.params.end()) continue;
            rows.push_back({id, p->id});
            break;
        }
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::pair<std::string, std::string>> cases;  // a line, what its one line names
    for (auto const& [id, param] : rows)
        for (std::string const& path : {file("pipe"), file("folder"), std::string("/proc/self/mem"), std::string("/dev/zero")})
            cases.push_back({renderLine(id, "0") + " --set \"" + param + "=@" + path + "\"", path});
    std::string const id = rows.front().first;
    cases.push_back({renderLine(id, "0") + " --load-state " + file("pipe"), file("pipe")});
    cases.push_back({renderLine(id, "0") + " --save-state " + file("pipe"), file("pipe")});

    auto check = [](std::pair<std::string, std::string> const& c, Service::Result const& r, double seconds) {
        EXPECT_EQ(r.end, Service::End::Failed) << c.first << "\n  " << kEnds[int(r.end)] << ": " << r.output;
        EXPECT_LT(seconds, 20) << c.first;
        std::vector<std::string> const said = sweep::reasonLines(r.output);
        ASSERT_EQ(said.size(), 1u) << c.first << "\n" << r.output;
        EXPECT_NE(said[0].find(c.second), std::string::npos) << said[0];
    };
    auto timed = [](Service& s, std::string const& line, double& seconds) {
        auto const start = std::chrono::steady_clock::now();
        Service::Result r = s.run(line, kSeconds);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    };
    double seconds = 0;
    for (auto const& c : cases) {
        Service alone(kAddressSpace);  // a process of its own
        check(c, timed(alone, c.first, seconds), seconds);
    }
    Service jobs(kAddressSpace);
    for (auto const& c : cases) check(c, timed(jobs, c.first, seconds), seconds);
    std::remove(file("out.exr").c_str());
    std::string const later = renderLine(id, "0");
    Service::Result const r = jobs.run(later, kSeconds);
    EXPECT_EQ(r.end, Service::End::Done) << later << "\n" << r.output;
    EXPECT_TRUE(sweep::readExr(file("out.exr"))) << later;
}

}  // namespace
}  // namespace fxx::far_frames_test
