// A user's change reaches the operator's UI definition and comes back to the host as flags; the
// first input reads as the proxy frame when the clip's frame is not at hand.
#include <gtest/gtest.h>

#include "core/System.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "image/ImageFile.h"
#include "image/Image.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::UiPropagation_test {

namespace {

using fxx::ID;
using fxx::headless::ParameterValue;

class UiPropagation : public ::testing::Test {
protected:
    UiPropagation() {
        instance = host.createInstance("SLX_polarWarp");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
    }
    std::uint32_t hostId(char const* id) { return std::uint32_t(driver->findParam(ID(id))->hostId); }
    FxParameterFlags flags(std::uint32_t id) { return instance->parameters().find(id)->flags; }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
};

TEST_F(UiPropagation, AnEnablerSwitchesItsGroupOnEveryHostIdentifier) {
    std::uint32_t const amount = hostId("ui.amount"), spread = hostId("ui.spread");
    ASSERT_TRUE(instance->changeParameter(hostId("ui.enable"), false));
    for (std::uint32_t id : {amount, spread, spread + 1, spread + 2})
        EXPECT_TRUE(flags(id) & kFxParameterFlag_DISABLED) << id;
    EXPECT_FALSE(flags(hostId("detail")) & kFxParameterFlag_DISABLED);  // outside the group
    ASSERT_TRUE(instance->changeParameter(hostId("ui.enable"), true));
    for (std::uint32_t id : {amount, spread, spread + 1, spread + 2})
        EXPECT_FALSE(flags(id) & kFxParameterFlag_DISABLED) << id;
    EXPECT_EQ(flags(spread + 2), FxParameterFlags(kFxParameterFlag_NOT_ANIMATABLE));  // other bits kept
}

TEST_F(UiPropagation, AChoiceShowsAndHidesAnotherParameter) {
    std::uint32_t const detail = hostId("detail");
    ASSERT_TRUE(instance->changeParameter(hostId("mode"), std::int32_t(0)));
    EXPECT_TRUE(flags(detail) & kFxParameterFlag_HIDDEN);
    ASSERT_TRUE(instance->changeParameter(hostId("mode"), std::int32_t(1)));
    EXPECT_FALSE(flags(detail) & kFxParameterFlag_HIDDEN);
}

TEST_F(UiPropagation, TheGangToggleDisablesTheSecondComponent) {
    std::uint32_t const spread = hostId("ui.spread");
    ASSERT_TRUE(instance->changeParameter(spread + 2, false));
    EXPECT_EQ(flags(spread + 1), 0u);
    ASSERT_TRUE(instance->changeParameter(spread + 2, true));
    EXPECT_EQ(flags(spread + 1), FxParameterFlags(kFxParameterFlag_DISABLED));
}

TEST_F(UiPropagation, AddedToADocumentEveryNotifyingParameterReports) {
    // "ui.enable" is on and "mode" is 0 by default: the group is enabled and "detail" hidden.
    ASSERT_TRUE(instance->changeParameter(hostId("ui.enable"), false));
    instance->parameters().setConstant(hostId("ui.enable"), true);
    instance->clearCalls();
    EXPECT_TRUE(effect->handleParameterChanged(0));
    EXPECT_FALSE(flags(hostId("ui.amount")) & kFxParameterFlag_DISABLED);
    EXPECT_TRUE(flags(hostId("detail")) & kFxParameterFlag_HIDDEN);
    EXPECT_EQ(instance->apiManager().openActions(), 0);
    EXPECT_EQ(instance->apiManager().actionsStarted(), 1);  // one undo action around all of it
}

TEST_F(UiPropagation, AMissingFirstInputReadsAsTheProxyFrame) {
    FxxPlug4::DriverParamContext ctx(driver, &instance->apiManager(), false, kCMTimeZero);
    // Without a frame provider the input reads as its parameter does: nothing.
    EXPECT_EQ(ctx.getInput(ID("input")).type(), fxx::Value::kType_None);

    // A provider whose frame requests are refused (another run holds it) gives the proxy.
    ctx.setFrameProvider(effect);
    ASSERT_TRUE(effect->startAnalysisExclusion());
    fxx::Value const proxy = ctx.getInput(ID("input"));
    effect->endAnalysisExclusion();
    auto image = boost::static_pointer_cast<fxx::Image>(proxy.object());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size.width, 320);
    EXPECT_EQ(image->size.height, 180);
    EXPECT_EQ(image->format, fxx::Image::kFormat_Half);

    // The proxy's border is drawn in #5c6670 (JPEG leaves a few code values of error).
    fxx::Value const scaled = ctx.getDefaultImage(fxx::Size{160, 90}, fxx::Image::kFormat_Half, "Cadenzo_Proxy_1b.jpg");
    auto small = boost::static_pointer_cast<fxx::Image>(scaled.object());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size.width, 160);
    EXPECT_EQ(small->size.height, 90);
    EXPECT_EQ(small->format, fxx::Image::kFormat_Half);
    EXPECT_EQ(small->type, fxx::Image::kType_Host);

    fxx::Value const whole = ctx.getDefaultImage(fxx::Image::kFormat_Float, "Cadenzo_Proxy_1b.jpg");
    auto f = boost::static_pointer_cast<fxx::Image>(whole.object());
    ASSERT_TRUE(f);
    float const* px = reinterpret_cast<float const*>(f->pixel(20, 90));
    EXPECT_NEAR(px[0], 0x5c / 255.0f, 4 / 255.0f);
    EXPECT_NEAR(px[1], 0x66 / 255.0f, 4 / 255.0f);
    EXPECT_NEAR(px[2], 0x70 / 255.0f, 4 / 255.0f);
    EXPECT_EQ(px[3], 1.0f);

    fxx::Value const none = ctx.getDefaultImage(fxx::Image::kFormat_Half, "no-such-picture.jpg");
    EXPECT_EQ(none.type(), fxx::Value::kType_Object);
    EXPECT_FALSE(none.object());
}

// Pulsewind's group answers through its own UI definition: off, only its switch is enabled; on, a
// sampler's settings wait for it to apply to something, the falloff time for a falloff.
TEST(PulsewindOnTheHost, TheSwitchAndTheSamplersEnableTheGroup) {
    fxx::headless::Host host;
    // A test effect with Pulsewind targets.
    std::unique_ptr<fxx::headless::EffectInstance> instance = host.createInstance("SLX_radialBlur");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
    FxxPlug4::Driver const* driver = effect->driver();
    auto disabled = [&](char const* id) {
        return (instance->parameters().find(std::uint32_t(driver->findParam(ID(id))->hostId))->flags &
                kFxParameterFlag_DISABLED) != 0;
    };
    auto hostId = [&](char const* id) { return std::uint32_t(driver->findParam(ID(id))->hostId); };
    // Added to a document: the notices replayed leave everything but the switch greyed out.
    EXPECT_TRUE(effect->handleParameterChanged(0));
    EXPECT_FALSE(disabled("_br.enabled"));
    for (char const* id : {"_br.delay", "_br.channel", "_br.sampler.apply.A", "_br.spectrum.minDB", "_br.graph.opacity"})
        EXPECT_TRUE(disabled(id)) << id;
    EXPECT_FALSE(disabled("radialAmount"));  // the effect's own
    ASSERT_TRUE(instance->changeParameter(hostId("_br.enabled"), true));
    for (char const* id : {"_br.delay", "_br.sampler.apply.A", "_br.spectrum.minDB", "_br.graph.opacity"})
        EXPECT_FALSE(disabled(id)) << id;
    EXPECT_TRUE(disabled("_br.sampler.falloff.mode.A"));
    ASSERT_TRUE(instance->changeParameter(hostId("_br.sampler.apply.A"), std::int32_t(1)));
    EXPECT_FALSE(disabled("_br.sampler.falloff.mode.A"));
    EXPECT_TRUE(disabled("_br.sampler.falloff.time.A"));  // no falloff yet
    EXPECT_TRUE(disabled("_br.sampler.falloff.mode.B"));
    ASSERT_TRUE(instance->changeParameter(hostId("_br.enabled"), false));
    EXPECT_TRUE(disabled("_br.sampler.falloff.mode.A"));
    EXPECT_FALSE(disabled("_br.enabled"));
}

}  // namespace

}  // namespace fxx::UiPropagation_test
