// The plug-in state a frame's pluginState keeps for the schedule and the render after it (so that
// neither decodes the bytes again) is, for every effect the service builds, the very dictionary
// those bytes decode to: with its schedule of other frames, its inputs, its data parameters and
// its texts, at a frame inside a clip.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/OperatorManager.h"
#include "host/Effect.h"
#include "host/FilterSet.h"
#include "host/PluginState.h"
#include "host/fxservice/Effects.h"

namespace fxx::KeptState_test {

TEST(KeptState, EveryEffectKeepsWhatItsStateBytesDecodeTo) {
    fxx::headless::Host host;
    FilterSet const* set = FilterSet::instance();
    ASSERT_NE(set, nullptr);
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    int checked = 0;
    std::vector<std::string> differing;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        if (registry.lookupId(f.id).empty() || registry.isStandIn(f.id)) continue;
        std::string const id = f.id.str();
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, id, &error);
        if (!session) continue;  // not built into this service
        fxservice::renderOnTheCpu();
        fxx::headless::Timeline& timeline = session->instance->timeline();
        timeline.setFrameRate(25, 1);
        timeline.effectStart = timeline.inputStart = kCMTimeZero;
        timeline.effectDuration = CMTimeMake(25, 25);
        std::optional<fxx::platform::Bytes> const bytes = session->instance->pluginState(timeline.frameTime(12));
        ASSERT_TRUE(bytes) << id;
        std::optional<fxx::platform::Dictionary> const decoded = FxxPlug4::decodePluginState(*bytes);
        std::shared_ptr<fxx::platform::Dictionary const> const kept = session->effect->decodedState(*bytes);
        ASSERT_TRUE(decoded && kept) << id;
        if (!(*kept == *decoded)) differing.push_back(id);
        ++checked;
    }
    std::printf("kept states checked: %d effects\n", checked);
    EXPECT_GE(checked, 170);
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ, the first " << differing.front();
}

}  // namespace fxx::KeptState_test
