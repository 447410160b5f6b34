// Planar tracker runs through the headless host and the scripted tracker of the stand-in core
// library: the project and the extracted tracks land in their parameters, a mask run switches the
// mask to the tracker's shape, and renders serve tracked points from the extracted data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/PluginState.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/HostUiTestEffects.h"
#include "host/tests/LogCapture.h"
#include "platform/foundation/MainQueue.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"
#include "tracking/QuireExtractedParamData.h"
#include "tracking/QuireHelper.h"
#include "tracking/QuireProjectData.h"

namespace fxx::TrackerLaunch_test {

using fxx::ID;
using fxx::headless::HostImage;

namespace {

constexpr int kWidth = 16, kHeight = 8, kFrames = 48;

class TrackerLaunch : public ::testing::Test {
protected:
    TrackerLaunch() {
        script = hosttest::privateFolder() + "/tracker-script.txt";
        setenv("FXX_TRACKER_SCRIPT", script.c_str(), 1);
        std::remove(hosttest::corelibRecordPath().c_str());
        instance = host.createInstance("SLX_audioVis");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        HostImage image(kWidth, kHeight);
        instance->setClip(fxx::headless::Clip::still(image, kFrames));
        instance->timeline().setFrameRate(24, 1);
        instance->timeline().effectStart = kCMTimeZero;
        instance->timeline().inputStart = kCMTimeZero;
        instance->timeline().effectDuration = CMTimeMake(kFrames, 24);
        hosttest::uiChanges().clear();
    }
    ~TrackerLaunch() override { unsetenv("FXX_TRACKER_SCRIPT"); }

    void tracker(std::string const& text) { std::ofstream(script) << text; }
    std::uint32_t hostId(char const* id) const { return std::uint32_t(effect->driver()->findParam(ID(id))->hostId); }
    std::int32_t choice(char const* id) {
        return std::get<std::int32_t>(instance->parameters().valueAt(hostId(id), kCMTimeZero));
    }
    std::string custom(std::uint32_t id) {
        auto const v = instance->parameters().valueAt(id, kCMTimeZero);
        auto const* object = std::get_if<fxx::platform::Object>(&v);
        if (!object || !object->isData()) return {};
        return std::string(object->dataValue().begin(), object->dataValue().end());
    }
    static std::string projectText(std::string const& blob) {
        fxx::QuireProjectData p;
        p.setData(blob.data(), blob.size());
        fxx::String const t = p.toString();
        return std::string(t.c_str(), std::size_t(t.length()));
    }
    // Presses a button and runs what it posted.
    void press(std::uint32_t button) {
        ASSERT_TRUE(instance->pressButton(button));
        EXPECT_TRUE(host.pumpUntil([&] { return fxx::platform::MainQueue::shared().pendingCount() == 0; }, 20));
        EXPECT_FALSE(effect->inRunOutProcess());
    }
    static std::vector<std::string> recordLines(char const* kind) {
        std::vector<std::string> out;
        std::stringstream s(hosttest::corelibRecord());
        for (std::string l; std::getline(s, l);)
            if (l.rfind(std::string(kind) + "\t", 0) == 0) out.push_back(l);
        return out;
    }

    std::string script;
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
};

TEST_F(TrackerLaunch, MaskRunStoresTheProjectAndSwitchesToTheTrackersShape) {
    tracker("gui save MASK blob\n");
    press(hostId("_pc.launchQuire"));
    EXPECT_EQ(custom(9), projectText("MASK blob"));
    EXPECT_EQ(choice("_pc.pcMode"), 1) << "Off becomes On";
    EXPECT_EQ(choice("_pc.mask.shape"), 5) << "Quire Spline";
    auto runs = recordLines("tracker");
    ASSERT_EQ(runs.size(), 1u) << "the GUI run alone: a mask run extracts no tracks";
    EXPECT_EQ(runs[0].rfind("tracker\tgui\t0\t", 0), 0u) << runs[0];
    // The GUI is given its application; the engine's host sees the frame and the whole clip.
    EXPECT_NE(runs[0].find("\t" + std::to_string(kWidth) + "\t" + std::to_string(kHeight) + "\t"), std::string::npos);
    EXPECT_NE(runs[0].find("quire4slx_ui"), std::string::npos);
    EXPECT_NE(hosttest::corelibRecord().find("usage\taudioVis\tLaunch Quire Mask"), std::string::npos);

    // A second run finds the project; "View Matte Source" stays.
    instance->changeParameter(hostId("_pc.pcMode"), std::int32_t(3));
    tracker("gui save second\n");
    std::remove(hosttest::corelibRecordPath().c_str());
    press(hostId("_pc.launchQuire"));
    EXPECT_EQ(choice("_pc.pcMode"), 3);
    ASSERT_FALSE(recordLines("tracker-project").empty());
    EXPECT_EQ(recordLines("tracker-project")[0], "tracker-project\t9\tMASK blob");
    EXPECT_EQ(custom(9), projectText("second"));
}

TEST_F(TrackerLaunch, AnEmptyProjectLeavesTheMaskAlone) {
    tracker("gui result 4\n");
    hosttest::LogCapture log;
    press(hostId("_pc.launchQuire"));
    EXPECT_EQ(choice("_pc.pcMode"), 0);
    EXPECT_EQ(choice("_pc.mask.shape"), 1);
    EXPECT_TRUE(log.contains("Error: quire Pickwell launch UI error: 4\n"));
}

TEST_F(TrackerLaunch, TrackRunExtractsTheTracksOfTheEffect) {
    tracker("gui load 0 60\n"
            "extract track 10 -4\n");
    press(hostId("_paramTrack.launchQuire"));
    EXPECT_EQ(choice("_pc.pcMode"), 0) << "a track run never touches the mask";

    // Layers in parameter order: the corner pin (its "use" on, so the one selected), then the point.
    auto layers = recordLines("tracker-layer");
    ASSERT_EQ(layers.size(), 4u) << "listed in the GUI run and in the extraction";
    std::string const pin = std::to_string(QuireHelper::quireHashLayerID("dve.cp1"));
    std::string const point = std::to_string(QuireHelper::quireHashLayerID("dve.position"));
    EXPECT_EQ(layers[0].rfind("tracker-layer\t0\t" + pin + "\tCorner Pin\t1\t1\t", 0), 0u) << layers[0];
    EXPECT_EQ(layers[1].rfind("tracker-layer\t1\t" + point + "\tPosition\t0\t0\t", 0), 0u) << layers[1];
    // The GUI fetched frames, the one past the clip clamped to its last.
    auto frames = recordLines("tracker-frame");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].rfind("tracker-frame\t0\t0\t16\t8\t", 0), 0u) << frames[0];

    auto data = fxx::QuireExtractedParamData::makeFromString(fxx::String(custom(11)));
    ASSERT_EQ(data->tracks().size(), 2u);
    EXPECT_EQ(data->firstFrame(), 0);
    EXPECT_EQ(data->lastFrame(), kFrames - 1);
    // The point starts where the parameter was, (0.1, −0.2), and moves by (10 / 16, 4 / 8) a frame:
    // the tracker's pixels count up from the bottom row, the parameter's y runs down.
    fxx::Value v;
    ASSERT_FALSE(data->get_tracked_value(ID("dve.position"), 2, 0, v));
    EXPECT_NEAR(v.toPoint().x, 0.1 + 2 * 10.0 / 16, 1e-5);
    EXPECT_NEAR(v.toPoint().y, -0.2 + 2 * 4.0 / 8, 1e-5);
    ASSERT_FALSE(data->get_tracked_value(ID("dve.cp3"), 0, 0, v));
    EXPECT_NEAR(v.toPoint().x, 0.3, 1e-5);
    EXPECT_NEAR(v.toPoint().y, -0.3, 1e-5);
    EXPECT_NE(hosttest::corelibRecord().find("usage\taudioVis\tLaunch Quire Track"), std::string::npos);

    // A failed extraction keeps what was stored.
    std::string const before = custom(11);
    tracker("extract result 4\n");
    hosttest::LogCapture log;
    press(hostId("_paramTrack.launchQuire"));
    EXPECT_EQ(custom(11), before);
    EXPECT_TRUE(log.contains("ERROR: Driver::LaunchQuireUI setExtractedData returned error: 4\n"));

    // A mask run keeps the tracks: an extraction after it would have found no layer tracked and
    // stored a value without tracks.
    tracker("gui save mask\n");
    std::remove(hosttest::corelibRecordPath().c_str());
    press(hostId("_pc.launchQuire"));
    EXPECT_EQ(custom(11), before);
    EXPECT_EQ(recordLines("tracker").size(), 1u);
}

TEST_F(TrackerLaunch, AnOperatorsOwnMaskNotifiesItsDefinition) {
    tracker("gui save own\n");
    std::uint32_t const button = hostId("fx.quireLaunch");
    ASSERT_TRUE(instance->changeParameter(button, true));
    host.pumpUntil([&] { return fxx::platform::MainQueue::shared().pendingCount() == 0; }, 20);
    EXPECT_EQ(custom(button + 5001), projectText("own"));
    EXPECT_EQ(custom(9), "");
    EXPECT_NE(std::find(hosttest::uiChanges().begin(), hosttest::uiChanges().end(), "fx.quireData"),
              hosttest::uiChanges().end());
    EXPECT_EQ(choice("_pc.pcMode"), 0);
}

TEST_F(TrackerLaunch, QuickPressesEachRunTheirOwnKindAndARunRefusesMore) {
    tracker("gui save quick\n");
    ASSERT_TRUE(instance->pressButton(hostId("_pc.launchQuire")));
    ASSERT_TRUE(instance->pressButton(hostId("_paramTrack.launchQuire")));
    host.pumpUntil([&] { return fxx::platform::MainQueue::shared().pendingCount() == 0; }, 30);
    std::vector<std::string> guiRuns;
    for (auto const& l : recordLines("tracker"))
        if (l.rfind("tracker\tgui\t", 0) == 0) guiRuns.push_back(l.substr(0, 14));
    EXPECT_EQ(guiRuns, (std::vector<std::string>{"tracker\tgui\t0\t", "tracker\tgui\t2\t"}));
    EXPECT_EQ(choice("_pc.pcMode"), 1) << "the mask run was a mask run";

    ASSERT_TRUE(effect->startAnalysisExclusion());
    std::size_t const pending = fxx::platform::MainQueue::shared().pendingCount();
    instance->pressButton(hostId("_pc.launchQuire"));
    EXPECT_EQ(fxx::platform::MainQueue::shared().pendingCount(), pending);
    effect->endAnalysisExclusion();
}

// Renders read tracked points: a context over the plug-in state of a frame.
class TrackedValues : public TrackerLaunch {
protected:
    TrackedValues() {
        // A point track for "dve.position" over frames 0..47 at (0.01 f, −0.02 f), and a corner pin
        // whose top-right corner sits at (0.5, 0.25).
        fxx::QuireExtractedParamData data;
        data.setRange(0, kFrames - 1);
        auto pt = std::make_unique<fxx::QuireExtractedParamData::PtTrack>(1, 0, kFrames - 1, ID("dve.position"));
        for (int f = 0; f < kFrames; ++f) pt->push_back(fxx::Point2D{0.01f * f, -0.02f * f});
        data.append(std::move(pt));
        auto cp = std::make_unique<fxx::QuireExtractedParamData::CornerPinTrack>(2, 0, kFrames - 1, ID("dve.cp1"),
                                                                                 ID("dve.cp2"), ID("dve.cp3"),
                                                                                 ID("dve.cp4"));
        for (int f = 0; f < kFrames; ++f) cp->push_back({0, 0}, {0.5f, 0.25f}, {0, 0}, {0, 0}, {0, 0});
        data.append(std::move(cp));
        fxx::String const text = data.toString();
        instance->parameters().setConstant(
            11, fxx::platform::Object::data(text.c_str(), std::size_t(text.length())));
        set("_paramTrack.trk1.use", true);
        set("_paramTrack.trk1.offset_x", 100.0);
        set("_paramTrack.trk0.offset_tr_y", -50.0);
    }
    template <class T>
    void set(char const* id, T value) {
        ASSERT_TRUE(instance->changeParameter(hostId(id), value)) << id;
    }
    // The render's context of frame f.
    std::unique_ptr<FxxPlug4::DriverParamContext> render(double f) {
        auto bytes = instance->pluginState(CMTimeMake(std::int64_t(f * 1000), 24000));
        EXPECT_TRUE(bytes);
        state = FxxPlug4::decodePluginState(*bytes);
        EXPECT_TRUE(state);
        return std::make_unique<FxxPlug4::DriverParamContext>(effect->driver(), &instance->apiManager(), f, &*state,
                                                              std::map<int, FxxPlug4::DriverParamContext::ImagePtr>{},
                                                              std::vector<FxxPlug4::DriverParamContext::FrameImage>{},
                                                              CMTimeMake(std::int64_t(f * 1000), 24000));
    }
    std::optional<fxx::platform::Dictionary> state;
};

TEST_F(TrackedValues, PointsFollowTheirTrackPlusOffsets) {
    auto ctx = render(10);
    struct Case {
        double time;
        fxx::Point2D expected;
    };
    // The sample (blended between frames above a fraction of 0.0001), plus one frame width in x.
    Case const cases[] = {
        {10, {1.10f, -0.20f}}, {10.5, {1.105f, -0.21f}}, {10.00005, {1.10f, -0.20f}}, {fxx::kCurrentTime, {1.10f, -0.20f}},
        {100, {1.47f, -0.94f}},
    };
    for (Case const& c : cases) {
        fxx::Point2D const p = ctx->getValue(ID("dve.position"), c.time).toPoint();
        EXPECT_NEAR(p.x, c.expected.x, 1e-5) << c.time;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5) << c.time;
    }
    EXPECT_EQ(ctx->quireExtractedData().get(), ctx->quireExtractedData().get()) << "parsed once per context";
    // The parameter's own value, as a raw read sees it.
    fxx::Point2D const own = ctx->getValueRaw(ID("dve.position"), 10).toPoint();
    EXPECT_NEAR(own.x, 0.1f, 1e-5);
    EXPECT_NEAR(own.y, -0.2f, 1e-5);
    // The corner pin's "use" is on by default; its top-right offset is half a frame up.
    fxx::Point2D const tr = ctx->getValue(ID("dve.cp2"), 10).toPoint();
    EXPECT_NEAR(tr.x, 0.5f, 1e-5);
    EXPECT_NEAR(tr.y, -0.25f, 1e-5);
}

TEST_F(TrackedValues, WithoutAValidTrackInUseTheOwnValueServes) {
    set("_paramTrack.trk1.use", false);
    auto off = render(10);
    EXPECT_NEAR(off->getValue(ID("dve.position"), 10).toPoint().x, 0.1f, 1e-5);

    set("_paramTrack.trk1.use", true);
    instance->parameters().setConstant(11, fxx::platform::Object::data(fxx::platform::Bytes{}));
    auto none = render(10);
    EXPECT_NEAR(none->getValue(ID("dve.position"), 10).toPoint().x, 0.1f, 1e-5) << "no data: no offsets either";
    EXPECT_TRUE(none->quireExtractedData()->empty());
}

}  // namespace

}  // namespace fxx::TrackerLaunch_test
