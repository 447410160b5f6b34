// The studio keyer's sampling strokes through the service's on-screen-control class, as a host's
// viewer calls it: the control drawn once, a hit test, a press, drags across the backing and the
// release. The overlay reads the frame under the stroke from the effect instance's analysis cache,
// so the samples, the key and the backing colour the stroke writes come from that frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "effects/keyer/CorvaleData.h"
#include "host/Effect.h"
#include "host/OnScreenControl.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::corvaleSampling_test {
namespace {

using fxx::headless::Color;
using fxx::headless::HostImage;

constexpr int kWidth = 64, kHeight = 36;
constexpr float kBacking[3] = {0.1f, 0.8f, 0.15f};

// A green backing with a grey subject in the middle, opaque.
HostImage greenScreen() {
    HostImage image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool const subject = x >= 24 && x < 40 && y >= 12 && y < 24;
            float* p = image.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = subject ? 0.5f : kBacking[c];
            p[3] = 1;
        }
    return image;
}

class CorvaleSampling : public ::testing::Test {
protected:
    void SetUp() override {
        test::usePrivateFolders();
        // The analysis pass feeding the frame runs on the host's thread; a loaded machine may
        // take longer than the host's 200 ms.
        SLX_FxxEffect::setFrameWait(std::chrono::seconds(30));
        instance = host.createInstance("SLX_corvaleStudio");
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        instance->timeline().setFrameRate(25, 1);
        instance->setClip(fxx::headless::Clip::still(greenScreen(), 10));
        fxx::headless::Viewer& viewer = instance->viewer();
        viewer.canvasWidth = viewer.objectWidth = kWidth;
        viewer.canvasHeight = viewer.objectHeight = kHeight;
        ASSERT_TRUE(instance->attachOnScreenControl(SLX_FxxEffectOSC::kClassName));
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
    }
    void TearDown() override { SLX_FxxEffect::setFrameWait(std::chrono::milliseconds(200)); }

    std::uint32_t hostId(char const* id) const {
        return std::uint32_t(effect->driver()->findParam(ID(id))->hostId);
    }
    // A stroke along a canvas row (origin at the lower left), one drag a pixel.
    void stroke(double y, double x0, double x1) {
        CMTime const t = kCMTimeZero;
        instance->drawOnScreenControls(t);
        instance->hitTest(x0, y, t);
        instance->mouseDown(x0, y, 0, t);
        for (double x = x0 + 1; x <= x1; ++x) instance->mouseDragged(x, y, 0, t);
        instance->mouseUp(x1, y, 0, t);
    }
    std::size_t bytesOf(char const* id) const {
        auto const& value = instance->parameters().valueAt(hostId(id), kCMTimeZero);
        auto const* object = std::get_if<fxx::platform::Object>(&value);
        return object ? object->dataValue().size() : 0;
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
};

TEST_F(CorvaleSampling, AStrokeAcrossTheBackingSamplesTheFrameUnderIt) {
    ASSERT_EQ(bytesOf("corvale.corvaleSamples"), 0u);
    // "Manual Sample BG" (the default mode): the key's centre becomes the samples' average.
    stroke(kHeight - 4, 4, 60);
    EXPECT_GT(bytesOf("corvale.corvaleSamples"), 0u) << "the stroke wrote no samples";
    EXPECT_GT(bytesOf("corvale.corvaleData"), 0u) << "the stroke wrote no key";
    Color const c = std::get<Color>(instance->parameters().valueAt(hostId("corvale.backgroundColor"), kCMTimeZero));
    // The backing on the keyer's 16-bit range and back.
    EXPECT_NEAR(c.red, kBacking[0], 2e-3);
    EXPECT_NEAR(c.green, kBacking[1], 2e-3);
    EXPECT_NEAR(c.blue, kBacking[2], 2e-3);
}

TEST_F(CorvaleSampling, AStrokeReadsTheFrameAtTheCallsTime) {
    // A clip whose frame 5 alone is the green screen (the others black): a stroke at frame 5
    // samples green, as the host's viewer at that frame shows it.
    std::vector<HostImage> frames(10, HostImage(kWidth, kHeight));
    frames[5] = greenScreen();
    instance->setClip(fxx::headless::Clip::sequence(frames));
    CMTime const t = instance->timeline().frameTime(5);
    instance->timeline().currentTime = t;
    instance->drawOnScreenControls(t);
    instance->hitTest(4, kHeight - 4, t);
    instance->mouseDown(4, kHeight - 4, 0, t);
    for (double x = 5; x <= 60; ++x) instance->mouseDragged(x, kHeight - 4, 0, t);
    instance->mouseUp(60, kHeight - 4, 0, t);
    Color const c = std::get<Color>(instance->parameters().valueAt(hostId("corvale.backgroundColor"), kCMTimeZero));
    EXPECT_NEAR(c.green, kBacking[1], 2e-3);
    EXPECT_NEAR(c.red, kBacking[0], 2e-3);
}

}  // namespace
}  // namespace fxx::corvaleSampling_test
