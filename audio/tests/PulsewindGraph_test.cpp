// Graphs built from the group's own parameters over WAV files written here: the delayed start,
// the band rules, the audio answers with their codes (watch-folder search included), and
// parameters driven by a sampler equal to the range rule applied to the sampler's output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>

#include "PulsewindFixture.h"
#include "audio/PulsewindAdaptor.h"
#include "tests/support/TempDir.h"

namespace fxx::PulsewindGraph_test {

namespace {

using pulsewindtest::at;
using pulsewindtest::menu;
using pulsewindtest::Params;
using pulsewindtest::writeSineWav;

}  // namespace

// Runs createGraph once per case and compares the status and its two path strings. A message
// answer is a graph without values, while a disabled group gives no graph at all, so callers must
// tell null from a nonzero status.
TEST(PulsewindGraph, TheAudioAnswerCarriesItsCode) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("music/2019/live"));
    std::filesystem::create_directories(dir.file("music/a/b/c/d/e"));
    writeSineWav(dir.file("music/2019/live/song.wav"), 8000, 1.0, 440);
    writeSineWav(dir.file("music/a/b/c/d/e/deep.wav"), 8000, 1.0, 440);
    std::ofstream(dir.file("text.wav")) << "not audio at all";
    struct Case {
        char const* what;
        std::string path;
        std::string watch;
        std::int32_t status;  // -1: a graph with a spectrum
        std::string statusPath, statusWatch;
    };
    // Status 2 covers both a file that isn't audio and a missing one; only the missing one fills
    // statusPath. The watch folder is searched by file name alone: /old/place/song.wav turns up as
    // 2019/live/song.wav, whereas a failed search gives 3 and reports the folder plus /deep.wav.
    std::vector<Case> const cases{
        {"no file chosen, even with a watch folder", "", dir.file("music"), 1, "", ""},
        {"a file that is not audio", dir.file("text.wav"), "", 2, "", ""},
        {"missing, no watch folder", "/old/place/song.wav", "", 2, "/old/place/song.wav", ""},
        {"found two levels below the watch folder", "/old/place/song.wav", dir.file("music"), -1, "", ""},
        {"five levels below is too deep", "/old/place/deep.wav", dir.file("music"), 3, "/old/place/deep.wav",
         dir.file("music") + "/deep.wav"},
    };
    PulsewindAdaptor adaptor;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p.values["_br.enabled"] = Value(true);
        p.values["_br.audioPath"] = Value(String(c.path));
        Operator::EvalContext const e = at(5, 25);
        // Whatever createGraph prints is swallowed. The capture must end before the ASSERT, which
        // can return from the test, and before the next pass starts another, since gtest allows
        // one at a time.
        testing::internal::CaptureStderr();
        auto graph = adaptor.createGraph({p, e, String(c.watch), menu()});
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(graph);
        if (c.status < 0) {
            EXPECT_EQ(graph->status, 0);
            EXPECT_EQ(graph->values.size(), 32u);
            continue;
        }
        EXPECT_EQ(graph->status, c.status);
        EXPECT_EQ(graph->statusPath.str(), c.statusPath);
        EXPECT_EQ(graph->statusWatchPath.str(), c.statusWatch);
        EXPECT_TRUE(graph->values.empty());
    }
    // The path here is valid and _br.enabled stays at its declared default, so the null result
    // comes from the group being off and not from the audio.
    Params off;
    off.values["_br.audioPath"] = Value(String(dir.file("music/2019/live/song.wav")));
    Operator::EvalContext const e = at(5, 25);
    EXPECT_FALSE(adaptor.createGraph({off, e, String(), menu()}));
}

// Each case sets the delay and the band over the defaults and expects one of three outcomes: null,
// a graph with no values, or a filled one.
TEST(PulsewindGraph, GraphsFollowTheDelayAndTheBand) {
    test::TempDir dir;
    std::string const song = dir.file("song.wav");
    writeSineWav(song, 44100, 2.0, 1000);
    PulsewindAdaptor adaptor;
    struct Case {
        char const* what;
        double frame;
        float delay, low, high;
        int resolution;
        enum { Null, Empty, Full } expect;
    };
    // At 25 frames per second, frame 10 is 0.4 s, short of the 0.5 s delay, and frame 75 is 3 s,
    // beyond the 2 s tone.
    std::vector<Case> const cases{
        {"delay 0.5 at frame 10 of 25 fps: before the start", 10, 0.5f, 20, 2000, 3, Case::Empty},
        {"low above high", 10, 0, 2000, 20, 3, Case::Null},
        {"no bin inside 1999 to 2000 Hz", 10, 0, 1999, 2000, 3, Case::Null},
        {"a band needing too long a transform", 10, 0, 5, 20, 3, Case::Null},
        {"past the end of the audio", 75, 0, 20, 2000, 3, Case::Null},
        {"a full graph", 10, 0, 20, 2000, 3, Case::Full},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p.values["_br.enabled"] = Value(true);
        p.values["_br.audioPath"] = Value(String(song));
        p.values["_br.delay"] = Value(c.delay);
        p.values["_br.spectrum.lowBand"] = Value(c.low);
        p.values["_br.spectrum.highBand"] = Value(c.high);
        p.values["_br.spectrum.freqResolution"] = Value(std::int32_t(c.resolution));
        Operator::EvalContext const e = at(c.frame, 25);
        auto graph = adaptor.createGraph({p, e, String(), menu()});
        if (c.expect == Case::Null) {
            EXPECT_FALSE(graph);
            continue;
        }
        ASSERT_TRUE(graph);
        EXPECT_EQ(graph->valueCount, 256.0f);
        // Before the delayed start the graph already carries its valueCount of 256 while values
        // stays empty, so loops must be bounded by values.size().
        if (c.expect == Case::Empty) {
            EXPECT_TRUE(graph->values.empty());
            EXPECT_EQ(graph->outputScale, 1.0f);
            continue;
        }
        // At 44100 Hz a 16384-sample transform has bins 2.6917 Hz apart. The low edge, 20 / 2.6917
        // = 7.43, goes up to bin 8, and the high edge, 2000 / 2.6917 = 743.03, goes down to 743.
        EXPECT_EQ(graph->format.fftSize, 16384);
        EXPECT_EQ(graph->format.firstBin, 8);
        EXPECT_EQ(graph->format.endBin, 743);
        ASSERT_EQ(graph->values.size(), 256u);
        // 1000 Hz is the loudest: its bin falls in the third quarter of the axis (b2 … b3).
        auto const peak = std::max_element(graph->values.begin(), graph->values.end()) - graph->values.begin();
        EXPECT_GE(peak, 128);
        EXPECT_LT(peak, 192);
    }
}

// Builds one graph with sampler A on blur.x, then evaluates it against several parameters: the
// driven component must move and the others must come back unchanged.
TEST(PulsewindGraph, ASamplerDrivesItsParameterByTheRangeRule) {
    test::TempDir dir;
    std::string const song = dir.file("song.wav");
    writeSineWav(song, 44100, 2.0, 1000);
    PulsewindAdaptor adaptor;
    Params p;
    p.values["_br.enabled"] = Value(true);
    p.values["_br.audioPath"] = Value(String(song));
    // Menu positions count from 1 here: brightness is 1, blur.x is 2 and blur.y is 3.
    p.values["_br.sampler.apply.A"] = Value(std::int32_t(2));  // "blur.x"
    p.values["_br.sampler.audioEffectOnParam.A"] = Value(std::int32_t(0));
    p.values["_br.sampler.audioOutput.range.A"] = Value(std::int32_t(5));  // Min to Max
    p.values["_br.sampler.corner.1.A"] = Value(Point2D{-0.5f, 0.45f});
    p.values["_br.sampler.corner.2.A"] = Value(Point2D{0.5f, -0.45f});
    p.values["_br.sampler.mode.A"] = Value(std::int32_t(2));  // toggle: full while anything shows
    p.values["_br.spectrum.freqResolution"] = Value(std::int32_t(3));
    Operator::EvalContext const e = at(10, 25);
    auto graph = adaptor.createGraph({p, e, String(), menu()});
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->samplerOutputs.size(), 1u);
    float const v = graph->samplerOutputs[0].value;
    EXPECT_NEAR(v, 1.0f, 1e-6);  // a loud sine inside the whole box

    // Minimum and maximum come last, so blur.x runs from 0 to 40 and a sampler output of 1 gives 0
    // + 40 * 1 = 40.
    ParamDef const blur(Point2D{5, 5}, Point2D{0, 0}, Point2D{40, 80});
    ID const id("blur");
    // The current y of 7 differs from the declared 5, so the check on out.y can tell a value left
    // alone from one reset to its default.
    Value const current(Point2D{5, 7});
    // The context holds the addresses of current, id and blur, so these must outlive it; it is
    // used again for the message graph at the end.
    GEN3::AudioReactor::GraphEvalContext const read{10.0, &current, &id, &blur};
    Point2D const out = adaptor.evaluateGraph(graph, read).toPoint();
    EXPECT_NEAR(out.x, 0 + (40 - 0) * v, 1e-4);
    EXPECT_NEAR(out.y, 7, 1e-6);  // "blur.y" is not applied by any sampler

    // The menu has no gamma, so no sampler can drive it and its current value must come back.
    ParamDef const other(0.5f, 0.0f, 1.0f);
    ID const otherId("gamma");
    Value const half(0.5f);
    EXPECT_FLOAT_EQ(float(adaptor.evaluateGraph(graph, {10.0, &half, &otherId, &other}).toDouble()), 0.5f);
    // A message graph leaves every value alone.
    boost::intrusive_ptr<FrequencyGraph> message(new FrequencyGraph);
    // With a nonzero status x stays at the current 5, not at the 40 that the working graph gives
    // for the same context.
    message->status = 3;
    EXPECT_NEAR(adaptor.evaluateGraph(message, read).toPoint().x, 5, 1e-6);
}

}  // namespace fxx::PulsewindGraph_test
