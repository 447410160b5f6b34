// The Swish Pan's on-screen controls in the headless host's viewer: drawn (the easing curve,
// tracks and handles), the ease-in handle found by the host's hit test where the overlay puts it,
// and a drag into the right half of the canvas that sets "tuning.ease_in" to 100.
#include <gtest/gtest.h>

#include "host/Effect.h"
#include "host/OnScreenControl.h"
#include "outside/headless/HeadlessHost.h"
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::swishPanControls_test {
namespace {

TEST(SwishPanControls, DrawAndDragInTheViewer) {
    test::usePrivateFolders();
    headless::Host host;
    std::unique_ptr<headless::EffectInstance> instance = host.createInstance("SLX_swishPan");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    ASSERT_TRUE(instance->attachOnScreenControl(SLX_FxxEffectOSC::kClassName));
    auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
    auto* osc = dynamic_cast<SLX_FxxEffectOSC*>(instance->onScreenControl());
    auto hostId = [&](char const* id) { return std::uint32_t(effect->driver()->findParam(ID(id))->hostId); };
    CMTime const t = CMTimeMake(0, 24);

    IOSurfaceRef surface = instance->drawOnScreenControls(t);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(osc->overlay());
    double const W = osc->overlayContext().width, H = osc->overlayContext().height;
    ASSERT_GT(W, 0);

    // The ease-in handle of the default 30: 65 % along its track from m W to (0.1 + m) W, at
    // 0.995 H from the top; the host's canvas counts rows from the bottom.
    double const m = 0.005 * H / W;
    double const x = (m + 0.065) * W, yUp = H - 0.995 * H;
    EXPECT_NE(instance->hitTest(x, yUp, t), 0);
    instance->mouseDown(x, yUp, 0, t);
    instance->mouseDragged(0.75 * W, 0.5 * H, 0, t);
    instance->mouseUp(0.75 * W, 0.5 * H, 0, t);
    Value const v = Value(std::get<double>(instance->parameters().valueAt(hostId("tuning.ease_in"), kCMTimeZero)));
    EXPECT_NEAR(v.toDouble(), 100, 1e-6);
}

}  // namespace
}  // namespace fxx::swishPanControls_test
