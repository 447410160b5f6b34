// The effects bench's working rows (bench/effects_bench_working.inc) do work at the frame the bench
// times: each row through the service program (`fxservice --jobs -`, the CPU engine, float tiles),
// at 320 x 180, on the pictures the bench renders (bench/WorkingInputs.h: a moving clip of 20
// frames, stamped frame by frame, its layers the mirrored card), at the bench's first timed frame
// with the row's settings and presses. Its picture must differ from the input frame and from the
// defaults' row (the defaults on the card); a row with settings of its own on a picture of its own
// must also differ from the defaults on that picture. A picture differs when more than 0.1 % of its
// pixels are more than one 8-bit code value away in some channel: a row that hands its input on,
// or renders what the defaults do, times no work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/WorkingInputs.h"
#include "host/fxservice/FrameWrite.h"
#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::WorkingRows_test {

namespace {

using namespace sweep;
using benchinputs::Input;

constexpr int kWidth = 320, kHeight = 180, kClipFrames = 20;

char const* nameOf(Input kind) {
    switch (kind) {
    case Input::Card: return "card";
    case Input::GreenScreen: return "green";
    case Input::Noisy: return "noisy";
    case Input::Face: return "face";
    case Input::Plate: return "plate";
    case Input::AlphaEdge: return "edge";
    }
    return "other";
}

// The share of pixels more than one code value apart in some channel; 1 for pictures of other sizes.
double changedShare(std::vector<float> const& a, std::vector<float> const& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(a[i + c] - b[i + c]) > 1.0f / 255.0f) {
                ++changed;
                break;
            }
    return double(changed) / double(a.size() / 4);
}
constexpr double kDiffers = 0.001;

class WorkingRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        homeIn(folder_->path());
        files_.audio = benchaudio::wavFile(folder_->file("music.wav").c_str());
        files_.map = folder_->file("map.exr");
        ASSERT_TRUE(std::ifstream(files_.audio).good()) << files_.audio;
        std::string why;
        IOSurfaceRef const map =
            benchinputs::surfaceOf(benchinputs::stMap(kWidth, kHeight), kCVPixelFormatType_128RGBAFloat);
        ASSERT_TRUE(fxservice::writeFrame(map, files_.map, exrFloat(), &why)) << why;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static fxservice::OutputFormat exrFloat() {
        fxservice::OutputFormat f;
        f.kind = fxservice::FileKind::kExr;
        f.exrFloat = true;
        return f;
    }

    // The clip's frames as numbered float EXR files (written on first use); the pattern -i takes.
    static std::string clip(Input kind, bool layer) {
        std::string const name = layer ? "layer" : nameOf(kind);
        std::string const pattern = folder_->file(name + "_%04d.exr");
        if (written_.count(name)) return pattern;
        std::vector<IOSurfaceRef> slots;
        for (int s = 0; s < benchinputs::kSlots; ++s) {
            std::optional<benchinputs::Picture> const p = benchinputs::slotPicture(kind, layer, s, kWidth, kHeight);
            if (!p) {
                ADD_FAILURE() << "the " << name << " clip cannot be made: " << benchinputs::kFacePhoto
                              << " (python3-skimage) is missing";
                return pattern;
            }
            slots.push_back(benchinputs::surfaceOf(*p, kCVPixelFormatType_128RGBAFloat));
        }
        for (int n = 0; n < kClipFrames; ++n) {
            IOSurfaceRef const frame = slots[std::size_t(n % benchinputs::kSlots)];
            benchinputs::stamp(frame, 0, n);
            char path[64];
            std::snprintf(path, sizeof path, "/%s_%04d.exr", name.c_str(), n);
            std::string why;
            EXPECT_TRUE(fxservice::writeFrame(frame, folder_->path() + path, exrFloat(), &why)) << why;
        }
        written_[name] = true;
        return pattern;
    }

    static std::vector<float> inputFrame(Input kind) {
        clip(kind, false);
        char path[64];
        std::snprintf(path, sizeof path, "/%s_%04d.exr", nameOf(kind), int(benchinputs::kFirstFrame));
        return readExr(folder_->path() + path).value_or(std::vector<float>{});
    }

    // The effect at the bench's first timed frame on the clip of `kind`, with the settings and
    // presses; empty (after a failure) when it does not render.
    std::vector<float> render(Effect const& e, Input kind, std::string const& settings, std::string const& presses) {
        std::string const output = folder_->file(e.id + ".exr");
        std::string line = "--render " + e.id + " -i " + clip(kind, false);
        for (std::string const& image : e.images)
            if (benchinputs::bindsLayer(e.id, image)) line += " --layer " + image + "=" + clip(kind, true);
        line += " -o " + output + " --depth float --engine cpu --frame " + std::to_string(benchinputs::kFirstFrame);
        std::string const set = benchinputs::expanded(settings, benchinputs::kFirstFrame, files_);
        for (std::string const& s : benchinputs::parts(set)) line += " --set \"" + s + "\"";
        for (std::string const& p : benchinputs::parts(presses)) line += " --press \"" + p + "\"";
        Service::Result const r = service_.run(line, 300);
        if (r.end != Service::End::Done) {
            ADD_FAILURE() << line << "\ndoes not render: " << r.output;
            return {};
        }
        std::vector<float> pixels = readExr(output).value_or(std::vector<float>{});
        std::remove(output.c_str());
        EXPECT_FALSE(pixels.empty()) << line << ": no picture";
        return pixels;
    }

    static inline test::TempDir* folder_ = nullptr;
    static inline benchinputs::Files files_;
    static inline std::map<std::string, bool> written_;
    Service service_;
};

TEST_F(WorkingRows, EveryWorkingRowChangesThePictureAtTheFrameTimed) {
    std::map<std::string, std::string> listed;
    for (auto const& [id, mark] : parseListing(runOnce({"--list"}))) listed[id] = mark;
    for (benchinputs::Working const& w : benchinputs::kWorking) {
        SCOPED_TRACE(w.id);
        ASSERT_TRUE(listed.count(w.id)) << w.id << " is not an effect the service lists";
        Effect const e = describe(w.id);
        std::vector<float> const input = inputFrame(w.input);
        std::vector<float> const defaults = render(e, Input::Card, "", "");
        if (w.defaultsWork) {
            EXPECT_GT(changedShare(defaults, inputFrame(Input::Card)), kDiffers)
                << w.id << ": its defaults hand the moving clip on at frame " << benchinputs::kFirstFrame;
            continue;
        }
        std::vector<float> const working = render(e, w.input, w.settings, w.presses);
        if (working.empty() || defaults.empty()) continue;
        EXPECT_GT(changedShare(working, input), kDiffers)
            << w.id << " at `" << w.settings << "` on the " << nameOf(w.input) << " hands its input on";
        EXPECT_GT(changedShare(working, defaults), kDiffers)
            << w.id << " at `" << w.settings << "` on the " << nameOf(w.input) << " renders the defaults' picture";
        bool const ownSetting = *w.settings || *w.presses;
        if (ownSetting && w.input != Input::Card) {
            EXPECT_GT(changedShare(working, render(e, w.input, "", "")), kDiffers)
                << w.id << " at `" << w.settings << "` renders its defaults' picture on the " << nameOf(w.input);
        }
    }
}

}  // namespace

}  // namespace fxx::WorkingRows_test
