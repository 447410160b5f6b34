// Every transition the service lists as built starts exactly on its outgoing clip and ends exactly
// on its incoming one, through the service program (`fxservice --jobs -`, the CPU engine): over a
// clip of five frames (the transition spans the clip), frame 0 equals the outgoing clip and frame 4
// the incoming clip, within 1e-3 in float and 1 code value in 8 bits, at the transition's defaults.
// A transition whose design shows something else on one of its ends says so in `--describe` (a
// "transition:" note); the test then asks for that note and leaves that end alone.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::TransitionEnds_test {

namespace {

using namespace sweep;

constexpr int kFrames = 5;

// The ends a transition's design leaves other than its clips, with the words of the note that
// `--describe` shows for it.
struct Exception {
    bool first, last;
    char const* note;
};
std::map<std::string, Exception> const kExceptions{
    {"compositeTransition", {true, false, "the first frame is the outgoing clip blended onto the incoming one"}},
};

class TransitionEnds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        ASSERT_TRUE(writeInputs(folder_->path(), 64, 36));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // The frame of the effect at `depth` ("float" or "8"), as RGBA floats in [0, 1] (8-bit frames
    // read from their PNG file); empty when it does not render.
    std::vector<float> frame(Effect const& e, int n, std::string const& depth) {
        std::string const output = folder_->path() + "/" + e.id + "-" + std::to_string(n) + (depth == "8" ? ".png" : ".exr");
        Service::Result const r = service_.run(
            renderLine(e, folder_->path(), "photo0.png", "photo1.png", output, "cpu", depth, n, "", kFrames), 120);
        if (r.end != Service::End::Done) {
            ADD_FAILURE() << e.id << " frame " << n << " at depth " << depth << " does not render: " << r.output;
            return {};
        }
        std::vector<float> pixels;
        if (depth == "8") {
            pixels = clip(output);
        } else if (std::optional<std::vector<float>> read = readExr(output)) {
            pixels = *read;
        }
        std::remove(output.c_str());
        return pixels;
    }

    // A clip's picture as RGBA floats (8-bit values over 255, opaque).
    static std::vector<float> clip(std::string const& path) {
        cv::Mat const m = cv::imread(path, cv::IMREAD_UNCHANGED);
        std::vector<float> out;
        if (m.empty() || m.depth() != CV_8U) return out;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                std::uint8_t const* p = m.ptr<std::uint8_t>(y) + std::ptrdiff_t(x) * m.channels();
                bool const alpha = m.channels() == 4;
                out.insert(out.end(), {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, alpha ? p[3] / 255.0f : 1.0f});
            }
        return out;
    }

    // Whether --describe (its tab-separated form) has a note that starts with these words.
    static bool notes(std::string const& text, std::string const& words) {
        for (test::DescribedNote const& n : test::readDescribed(text).notes)
            if (n.subject == "transition" && n.text.rfind(words, 0) == 0) return true;
        return false;
    }

    // The largest difference of a frame from a clip's picture.
    static float difference(std::vector<float> const& got, std::vector<float> const& want) {
        if (got.size() != want.size()) return INFINITY;
        float most = 0;
        for (std::size_t i = 0; i < got.size(); ++i) most = std::max(most, std::abs(got[i] - want[i]));
        return most;
    }

    static inline test::TempDir* folder_ = nullptr;
    Service service_;
};

TEST_F(TransitionEnds, EveryTransitionStartsOnItsOutgoingClipAndEndsOnItsIncomingOne) {
    std::vector<float> const outgoing = clip(folder_->path() + "/photo0.png");
    std::vector<float> const incoming = clip(folder_->path() + "/photo1.png");
    ASSERT_FALSE(outgoing.empty());
    int checked = 0;
    for (auto const& [id, mark] : parseListing(runOnce({"--list"}))) {
        if (!mark.empty()) continue;
        std::string const text = describeText(id);
        if (!test::readDescribed(text).row("transition.mode")) continue;
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        auto const exception = kExceptions.find(id);
        Exception const ends = exception != kExceptions.end() ? exception->second : Exception{false, false, ""};
        if (exception != kExceptions.end()) {
            EXPECT_TRUE(notes(text, ends.note)) << id << ": --describe does not say that " << ends.note;
        }
        for (std::string const depth : {"float", "8"}) {
            // One code value in 8 bits (the frames are read back as bytes over 255), 1e-3 in float.
            float const tolerance = depth == "8" ? 1.0f / 255 + 1e-6f : 1e-3f;
            if (!ends.first) {
                EXPECT_LE(difference(frame(e, 0, depth), outgoing), tolerance)
                    << id << ": the first frame (" << depth << ") is not the outgoing clip";
            }
            if (!ends.last) {
                EXPECT_LE(difference(frame(e, kFrames - 1, depth), incoming), tolerance)
                    << id << ": the last frame (" << depth << ") is not the incoming clip";
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

// A soft wipe reaches the incoming clip only at its end, and its picture changes until then: the
// Vignette Wipe (softness 125 by default) from black to white over a clip of eleven frames still
// shows the outgoing clip somewhere on frame 9, by more than a code value, and is the incoming clip
// on frame 10, on both engines alike.
TEST_F(TransitionEnds, TheVignetteWipeChangesUntilItsLastFrame) {
    ASSERT_TRUE(cv::imwrite(folder_->path() + "/black.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar::all(0))));
    ASSERT_TRUE(cv::imwrite(folder_->path() + "/white.png", cv::Mat(90, 160, CV_8UC3, cv::Scalar::all(255))));
    std::vector<float> const incoming = clip(folder_->path() + "/white.png");
    Effect const e = describe("vignetteWipe");
    for (std::string const engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        auto at = [&](int n) {
            std::string const output = folder_->path() + "/vignette-" + engine + std::to_string(n) + ".png";
            Service::Result const r =
                service_.run(renderLine(e, folder_->path(), "black.png", "white.png", output, engine, "8", n, "", 11), 120);
            EXPECT_EQ(r.end, Service::End::Done) << r.output;
            return clip(output);
        };
        EXPECT_GT(difference(at(9), incoming), 1.5f / 255) << "the wipe is complete before its end";
        EXPECT_LE(difference(at(10), incoming), 1.0f / 255 + 1e-6f);
    }
}

// The Dissolve's ease settings shape the strength of its colour correction only: the cross-fade is
// linear over its Dissolve Duration whatever they are, and --describe says so. Frame 1 of 0 to 4
// is a quarter of the incoming clip over three quarters of the outgoing one.
TEST_F(TransitionEnds, TheDissolveCrossFadesLinearlyWhateverItsEase) {
    EXPECT_TRUE(notes(describeText("dissolveTransition"), "Ease In, Ease Mid and Ease Out shape only the strength"));
    std::vector<float> const a = clip(folder_->path() + "/photo0.png"), b = clip(folder_->path() + "/photo1.png");
    std::vector<float> want(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) want[i] = 0.75f * a[i] + 0.25f * b[i];
    Effect const e = describe("dissolveTransition");
    for (std::string const ease : {"", "tuning.ease_in=100", "tuning.ease_out=-100", "tuning.ease_mid=0"}) {
        std::string const output = folder_->path() + "/dissolve.exr";
        Service::Result const r = service_.run(
            renderLine(e, folder_->path(), "photo0.png", "photo1.png", output, "cpu", "float", 1, ease, kFrames), 120);
        ASSERT_EQ(r.end, Service::End::Done) << r.output;
        std::optional<std::vector<float>> const got = readExr(output);
        ASSERT_TRUE(got);
        EXPECT_LE(difference(*got, want), 1e-3f) << ease;
    }
}

}  // namespace

}  // namespace fxx::TransitionEnds_test
