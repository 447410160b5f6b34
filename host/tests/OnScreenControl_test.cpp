// The on-screen-control class through the headless host's viewer: the overlay found through the
// effect's driver, drawn through the software GPU, fed hit tests and drags that edit parameters.
#include "host/OnScreenControl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::OnScreenControl_test {

namespace {

using fxx::headless::ParameterValue;

class OnScreenControl : public ::testing::Test {
protected:
    void open(char const* effectClass) {
        instance = host.createInstance(effectClass);
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        ASSERT_TRUE(instance->attachOnScreenControl(SLX_FxxEffectOSC::kClassName));
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        osc = dynamic_cast<SLX_FxxEffectOSC*>(instance->onScreenControl());
        MTLCreateSystemDefaultDevice()->clearRecords();
    }
    std::uint32_t hostId(char const* id) const {
        return std::uint32_t(effect->driver()->findParam(fxx::ID(id))->hostId);
    }
    // The operator's centred point (y down) as the host stores it (0..1 from the lower left).
    void setPosition(float x, float y) {
        instance->parameters().setConstant(hostId("dve.position"), FxPoint2D{x + 0.5, 0.5 - y});
    }
    FxPoint2D position() const {
        return std::get<FxPoint2D>(instance->parameters().valueAt(hostId("dve.position"), kCMTimeZero));
    }
    // The painted pixels' bounding box on the drawn surface (rows bottom-up, as the canvas).
    static fxx::Box paintedBox(IOSurfaceRef const& s) {
        fxx::Box box{1 << 30, 1 << 30, -1, -1};
        IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
        auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(s));
        for (int y = 0; y < int(IOSurfaceGetHeight(s)); ++y)
            for (int x = 0; x < int(IOSurfaceGetWidth(s)); ++x)
                if (base[std::size_t(y) * IOSurfaceGetBytesPerRow(s) + std::size_t(x) * 4 + 3]) {
                    box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x + 1), box.y1 = std::max(box.y1, y + 1);
                }
        IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
        return box;
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    SLX_FxxEffectOSC* osc = nullptr;
};

TEST_F(OnScreenControl, DrawsTheControlWhereThePointIs) {
    open("SLX_eyeLight");
    setPosition(0.25f, 0.25f);
    IOSurfaceRef surface = instance->drawOnScreenControls(CMTimeMake(0, 24));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(osc->overlay());
    // The point (0.25, 0.25), y down, is the image pixel (1440, 810) of the 1920 × 1080 frame:
    // canvas (1440, 270) from the lower left. The control is drawn around it, and nowhere else.
    fxx::Box const box = paintedBox(surface);
    EXPECT_NEAR((box.x0 + box.x1) / 2.0, 1440, 1.5);
    EXPECT_NEAR((box.y0 + box.y1) / 2.0, 270, 1.5);
    EXPECT_LT(box.width(), 40);
    EXPECT_LT(box.height(), 40);
    auto device = MTLCreateSystemDefaultDevice();
    EXPECT_FALSE(device->drawRecords().empty());
    for (MTLDrawRecord const& r : device->drawRecords()) {
        EXPECT_TRUE(r.rejected.empty()) << r.rejected;
        EXPECT_EQ(r.commandBufferLabel, "FxOSC Command Buffer");
    }
    EXPECT_TRUE(device->validationErrors().empty());
    EXPECT_EQ(IOSurfaceGetLockCount(surface), 0u);

    // The matrix takes image pixels (top left, y down) to the canvas (lower left, y up).
    fxx::Matrix const& m = osc->overlayContext().matrix;
    EXPECT_FLOAT_EQ(m.m[12], 0);
    EXPECT_FLOAT_EQ(m.m[13], 1080);
    EXPECT_FLOAT_EQ(m.m[5], -1);
}

TEST_F(OnScreenControl, HitTestsAlternateOverAControlAndDragsMoveThePoint) {
    open("SLX_eyeLight");
    setPosition(0.25f, 0.25f);
    CMTime const t = CMTimeMake(0, 24);
    // Before the first draw no overlay is known: the host's active part stays.
    EXPECT_EQ(instance->hitTest(1440, 270, t), 0);
    instance->mouseDown(1440, 270, 0, t);
    EXPECT_EQ(position(), (FxPoint2D{0.75, 0.25}));

    instance->drawOnScreenControls(t);
    std::int64_t const over[] = {2, 3, 2, 3};
    for (std::int64_t expected : over) EXPECT_EQ(instance->hitTest(1440, 270, t), expected);
    // Away from the control: 1, except right after a 2.
    EXPECT_EQ(instance->hitTest(100, 100, t), 1);
    EXPECT_EQ(instance->hitTest(1440, 270, t), 2);
    EXPECT_EQ(instance->hitTest(100, 100, t), 3);
    EXPECT_EQ(instance->hitTest(100, 100, t), 1);

    // Drag by (+192, −108) canvas pixels: a tenth of the frame right and down.
    instance->hitTest(1440, 270, t);
    instance->mouseDown(1440, 270, 0, t);
    instance->mouseDragged(1632, 162, 0, t);
    instance->mouseUp(1632, 162, 0, t);
    FxPoint2D const p = position();
    EXPECT_NEAR(p.x, 0.85, 1e-5);
    EXPECT_NEAR(p.y, 0.15, 1e-5);
    EXPECT_FALSE(instance->keyDown('a', 0, t)) << "keys never reach the overlay";
}

TEST_F(OnScreenControl, ContextFollowsTheCallsTimeAndSize) {
    open("SLX_eyeLight");
    instance->timeline().effectStart = CMTimeMake(240, 24);
    // A quarter frame past the effect's start is frame 1; exactly on it, frame 0.
    instance->drawOnScreenControls(CMTimeMake(961, 96));
    EXPECT_EQ(osc->overlayContext().frame, 1);
    EXPECT_EQ(osc->overlayContext().frameRate, 24);
    EXPECT_DOUBLE_EQ(osc->overlayContext().duration, 240);
    instance->drawOnScreenControls(CMTimeMake(240, 24));
    EXPECT_EQ(osc->overlayContext().frame, 0);

    // An odd size translates by whole halves: (−960, 540), not (−960.5, 540.5).
    instance->viewer().canvasWidth = instance->viewer().objectWidth = 1921;
    instance->viewer().canvasHeight = instance->viewer().objectHeight = 1081;
    instance->drawOnScreenControls(CMTimeMake(240, 24));
    fxx::Matrix const& m = osc->overlayContext().matrix;
    // Row 3 = −960 · row 0 + 540 · row 1 + (960.5, 540.5), with row 1 then negated by the flip.
    EXPECT_FLOAT_EQ(m.m[12], 0.5f);
    EXPECT_FLOAT_EQ(m.m[13], 1080.5f);
    EXPECT_EQ(osc->overlayContext().width, 1921);
}

TEST_F(OnScreenControl, NothingIsDrawnWithoutAnOverlayASizeOrAViewer) {
    open("SLX_xray");  // an operator without on-screen controls
    instance->drawOnScreenControls(CMTimeMake(0, 24));
    EXPECT_FALSE(osc->overlay());
    EXPECT_TRUE(MTLCreateSystemDefaultDevice()->drawRecords().empty());
    EXPECT_EQ(instance->hitTest(10, 10, CMTimeMake(0, 24)), 0);

    open("SLX_eyeLight");
    instance->viewer().canvasWidth = 0;
    instance->drawOnScreenControls(CMTimeMake(0, 24));
    EXPECT_FALSE(osc->overlay()) << "a draw of width 0 does not look the overlay up";

    // No object-to-screen transform: the pass is opened and closed empty, its queue given back.
    instance->viewer().canvasWidth = 1920;
    instance->viewer().hasTransform = false;
    for (int i = 0; i < 7; ++i) instance->drawOnScreenControls(CMTimeMake(0, 24));
    EXPECT_TRUE(osc->overlay());
    EXPECT_TRUE(MTLCreateSystemDefaultDevice()->drawRecords().empty());
    instance->viewer().hasTransform = true;
    instance->drawOnScreenControls(CMTimeMake(0, 24));
    EXPECT_FALSE(MTLCreateSystemDefaultDevice()->drawRecords().empty()) << "the queues came back to the pool";
}

}  // namespace

}  // namespace fxx::OnScreenControl_test
