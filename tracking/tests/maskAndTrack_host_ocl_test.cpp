// The hosted Pickwell and the planar tracker through the host's render road: the headless host
// drives real effects ("multiBlur", which carries the mask-and-track group, and "pickwellFilter"),
// and the scripted tracker of the stand-in core library plays the tracker's engine, talking to the
// service only through the tracker host interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/PluginContext.h"
#include "host/tests/GarbageEngine.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/RunService.h"
#include "platform/foundation/MainQueue.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/Described.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::maskAndTrack_host_ocl_test {

namespace {

using fxx::headless::Clip;
using fxx::headless::HostImage;

constexpr std::uint32_t kGpuRendering = 6;
constexpr int kWidth = 48, kHeight = 32;

// Opaque, values k / 255, a pattern that changes in both directions.
HostImage picture(int seed) {
    HostImage image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float* p = image.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = float((x * 13 + y * 7 + c * 50 + seed) % 256) / 255.0f;
            p[3] = 1.0f;
        }
    return image;
}

double maxDifference(HostImage const& a, HostImage const& b) {
    if (a.width != b.width || a.height != b.height) return 1e9;
    double worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, double(std::fabs(a.pixels[i] - b.pixels[i])));
    return worst;
}

// A host picture as a float image of the harness, same rows.
test::ImagePtr imageOf(HostImage const& h) {
    test::ImagePtr image(new Image(h.width, h.height, Image::kFormat_Float, Image::kChannelMask_RGBA));
    for (int y = 0; y < h.height; ++y) std::copy_n(h.at(0, y), std::size_t(h.width) * 4, reinterpret_cast<float*>(image->pixel(0, y)));
    return image;
}
HostImage hostOf(Image const& image) {
    HostImage h(image.size.width, image.size.height);
    for (int y = 0; y < h.height; ++y) std::copy_n(reinterpret_cast<float const*>(image.pixel(0, y)), std::size_t(h.width) * 4, h.at(0, y));
    return h;
}

class MaskAndTrack : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FXX_OCL_TYPE", "CPU", 1);
        script_ = hosttest::privateFolder() + "/tracker-script.txt";
        setenv("FXX_TRACKER_SCRIPT", script_.c_str(), 1);
        std::remove(hosttest::corelibRecordPath().c_str());
    }
    void TearDown() override { unsetenv("FXX_TRACKER_SCRIPT"); }

    void open(char const* effect) {
        instance_ = host_.createInstance(std::string("SLX_") + effect);
        ASSERT_TRUE(instance_->valid());
        ASSERT_TRUE(instance_->addParameters());
        instance_->timeline().setFrameRate(24, 1);
        instance_->timeline().effectDuration = CMTimeMake(24, 24);
        instance_->setClip(Clip::still(source, 24));
        driver_ = dynamic_cast<SLX_FxxEffect*>(instance_->object().get())->driver();
    }
    std::uint32_t hostId(char const* id) const {
        FxxPlug4::Driver::Param const* p = driver_->findParam(ID(id));
        EXPECT_TRUE(p) << id;
        return p ? std::uint32_t(p->hostId) : 0;
    }
    template <class T>
    void set(char const* id, T value) {
        instance_->parameters().setConstant(hostId(id), value);
    }
    HostImage render(bool gpu, int tile = 0) {
        instance_->parameters().setConstant(kGpuRendering, std::int32_t(gpu ? 0 : 3));
        fxx::headless::RenderRequest r;
        r.tileWidth = r.tileHeight = tile;
        fxx::headless::RenderResult const result = instance_->render(r);
        EXPECT_TRUE(result.ok) << result.failure;
        return result.image;
    }
    void tracker(std::string const& text) { std::ofstream(script_) << text; }
    // Presses a button, or switches an operator's own launch, and runs what it posted.
    void launch(char const* id, bool button) {
        if (button) ASSERT_TRUE(instance_->pressButton(hostId(id)));
        else ASSERT_TRUE(instance_->changeParameter(hostId(id), true));
        EXPECT_TRUE(host_.pumpUntil([] { return fxx::platform::MainQueue::shared().pendingCount() == 0; }, 20));
    }
    static std::vector<std::string> recordLines(char const* kind) {
        std::vector<std::string> out;
        std::stringstream s(hosttest::corelibRecord());
        for (std::string l; std::getline(s, l);)
            if (l.rfind(std::string(kind) + "\t", 0) == 0) out.push_back(l);
        return out;
    }

    HostImage const source = picture(3);
    std::string script_;
    fxx::headless::Host host_;
    std::unique_ptr<fxx::headless::EffectInstance> instance_;
    FxxPlug4::Driver const* driver_ = nullptr;
};

// An effect with the mask-and-track flag shows the tracker's mask button, then the Pickwell's
// group, which keeps where the Pickwell applies to itself.
TEST_F(MaskAndTrack, TheDescriptionShowsTheButtonThenThePickwell) {
    auto const [text, status] = hosttest::runService({"--describe", "multiBlur", "--all", "--format", "tsv"});
    ASSERT_EQ(status, 0) << text;
    test::Described const d = test::readDescribed(text);
    auto place = [&](char const* id) {
        for (std::size_t i = 0; i < d.rows.size(); ++i)
            if (d.rows[i].id == id) return i;
        return d.rows.size();
    };
    ASSERT_LT(place("_pc.launchQuire"), d.rows.size()) << text;
    ASSERT_LT(place("_pc.premultiplied"), d.rows.size()) << text;
    EXPECT_LT(place("_pc.launchQuire"), place("_pc.premultiplied"));
    EXPECT_TRUE(d.row("_pc.mask.shape"));
    EXPECT_EQ(text.find("applyPC"), std::string::npos);
}

// "On" with a feathered ellipse: the effect's result through the Pickwell's matte over the source,
// exactly the Pickwell's two passes run by hand on the same pictures; tiles give the whole frame
// on each engine, and the engines agree.
TEST_F(MaskAndTrack, TheRegionMaskIsThePickwellsTwoPassesByHand) {
    open("multiBlur");
    set("blur", 20.0);
    HostImage const blurred = render(false);
    set("_pc.pcMode", std::int32_t(1));
    set("_pc.mask.shape", std::int32_t(2));
    set("_pc.mask.feather", 80.0);
    set("_pc.mask.scale", 60.0);
    HostImage const masked = render(false);

    test::Harness pickwell("pickwell");
    pickwell.param("pcMode", Value(std::int32_t(1)))
        .param("mask.shape", Value(std::int32_t(2)))
        .param("mask.feather", Value(80.0f))
        .param("mask.scale", Value(60.0f))
        .input("background", imageOf(source));
    test::Request const whole = test::Request::whole({kWidth, kHeight});
    test::Result const matte = pickwell.eval(whole, *test::cpuEngine(), "matte");
    ASSERT_TRUE(matte.ok && matte.image);
    pickwell.input("foreground", imageOf(blurred)).input("matte", matte.image);
    test::Result const output = pickwell.eval(whole, *test::cpuEngine(), "output");
    ASSERT_TRUE(output.ok && output.image);
    EXPECT_LE(maxDifference(masked, hostOf(*output.image)), 1e-6);
    EXPECT_GT(maxDifference(masked, blurred), 0.05) << "the mask leaves some of the source";
    EXPECT_GT(maxDifference(masked, source), 0.05) << "and takes some of the effect";

    EXPECT_LE(maxDifference(render(false, 16), masked), 1e-6);
    // On the OpenCL road the host hands pictures over in half floats: 2e-3 of full scale.
    HostImage const onDevice = render(true);
    EXPECT_LE(maxDifference(onDevice, masked), 4e-3);
    EXPECT_LE(maxDifference(render(true, 16), onDevice), 1e-6);
}

// After a mask run every render has the engine draw its matte (a render call, with the host's
// answers the engine reads): all chosen gives the effect everywhere, none the source. A render the
// engine refuses leaves the matte as it started, cleared, whatever memory it was made in.
TEST_F(MaskAndTrack, AfterAMaskRunRendersDrawTheTrackersMatte) {
    open("multiBlur");
    set("blur", 20.0);
    HostImage const blurred = render(false);
    tracker("gui save MASK\n");
    launch("_pc.launchQuire", true);
    EXPECT_EQ(std::get<std::int32_t>(instance_->parameters().valueAt(hostId("_pc.mask.shape"), kCMTimeZero)), 5);

    tracker("render fill 255\nrender host\n");
    std::remove(hosttest::corelibRecordPath().c_str());
    EXPECT_LE(maxDifference(render(false), blurred), 1e-6);
    std::vector<std::string> const runs = recordLines("tracker");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind("tracker\trender\t0\t", 0), 0u) << runs[0];
    EXPECT_EQ(recordLines("tracker-project"), std::vector<std::string>{"tracker-project\t4\tMASK"});
    EXPECT_EQ(recordLines("tracker-host"), std::vector<std::string>{"tracker-host\t1\t1\t1\t15\t1\t0"});
    EXPECT_EQ(recordLines("tracker-fill"), std::vector<std::string>{"tracker-fill\t0"});
    EXPECT_LE(maxDifference(render(true), blurred), 4e-3);

    tracker("render fill 0\n");
    EXPECT_LE(maxDifference(render(false), source), 1e-6);

    tracker("render result 4\n");
    PluginContext* context = PluginContext::instance();
    ASSERT_TRUE(context);
    hosttest::GarbageEngine recycling(0xFF, std::uint64_t(1) << 28);
    hosttest::CpuEngineSwap const swap(*context, recycling.engine);
    for (int pass = 0; pass < 2; ++pass) {
        recycling.allocator.soil();
        EXPECT_LE(maxDifference(render(false), source), 1e-6) << "pass " << pass;
    }
    // The instance keeps its last render's pictures, made by the recycling engine.
    instance_.reset();
}

// The Pickwell effect's own tracker matte comes from the project beside its launch button
// ("pcfo.quireData"), drawn for the shape "Quire Spline" alike.
TEST_F(MaskAndTrack, ThePickwellEffectDrawsItsOwnTrackersMatte) {
    open("pickwellFilter");
    set("pcfo.matte.channel", std::int32_t(0));
    tracker("gui save OWN\n");
    launch("pcfo.quireLaunch", false);
    EXPECT_EQ(std::get<std::int32_t>(instance_->parameters().valueAt(hostId("pcfo.mask.shape"), kCMTimeZero)), 5);
    for (int fill : {255, 0}) {
        SCOPED_TRACE(fill);
        tracker("render fill " + std::to_string(fill) + "\n");
        std::remove(hosttest::corelibRecordPath().c_str());
        HostImage const out = render(false);
        ASSERT_EQ(out.width, kWidth);
        // "B-W Matte": (m, m, m, 1).
        float const m = float(fill) / 255.0f;
        double worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 4; ++c) worst = std::max(worst, double(std::fabs(out.at(x, y)[c] - (c == 3 ? 1.0f : m))));
        EXPECT_LE(worst, 1e-6);
        EXPECT_EQ(recordLines("tracker-project"), std::vector<std::string>{"tracker-project\t3\tOWN"});
    }
}

// The hosted Pickwell's rules through the host: a rectangle has no roundness; the tracker's
// button stays at hand while the Pickwell is off, the rest of it does not.
TEST_F(MaskAndTrack, TheHostedRulesReachTheHost) {
    open("multiBlur");
    ASSERT_TRUE(instance_->changeParameter(hostId("_pc.mask.shape"), std::int32_t(3)));
    EXPECT_EQ(std::get<double>(instance_->parameters().valueAt(hostId("_pc.mask.roundness"), kCMTimeZero)), 0.0);
    ASSERT_TRUE(instance_->changeParameter(hostId("_pc.pcMode"), std::int32_t(1)));
    ASSERT_TRUE(instance_->changeParameter(hostId("_pc.pcMode"), std::int32_t(0)));
    auto disabled = [&](char const* id) {
        return (instance_->parameters().find(hostId(id))->flags & kFxParameterFlag_DISABLED) != 0;
    };
    EXPECT_FALSE(disabled("_pc.launchQuire"));
    EXPECT_FALSE(disabled("_pc.pcMode"));
    EXPECT_TRUE(disabled("_pc.intensity"));
    EXPECT_TRUE(disabled("_pc.mask.shape"));
}

}  // namespace

}  // namespace fxx::maskAndTrack_host_ocl_test
