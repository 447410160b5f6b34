// The plug-in state a frame's pluginState keeps for the schedule and the render after it (so that
// neither decodes the bytes again) is, for every effect the service builds, the very dictionary
// those bytes decode to: with its schedule of other frames, its inputs, its data parameters and
// its texts, at a frame inside a clip.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/PluginState.h"
#include "host/fxservice/tests/BuiltEffects.h"

namespace fxx::KeptState_test {

TEST(KeptState, EveryEffectKeepsWhatItsStateBytesDecodeTo) {
    fxx::headless::Host host;
    std::vector<std::string> differing;
    int const checked = fxtest::forEachBuiltEffect(host, [&](fxservice::EffectSession& session) {
        std::optional<fxx::platform::Bytes> const bytes =
            session.instance->pluginState(session.instance->timeline().frameTime(12));
        ASSERT_TRUE(bytes) << session.id;
        std::optional<fxx::platform::Dictionary> const decoded = FxxPlug4::decodePluginState(*bytes);
        std::shared_ptr<fxx::platform::Dictionary const> const kept = session.effect->decodedState(*bytes);
        ASSERT_TRUE(decoded && kept) << session.id;
        if (!(*kept == *decoded)) differing.push_back(session.id);
    });
    std::printf("kept states checked: %d effects\n", checked);
    EXPECT_GE(checked, 170);
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ, the first " << differing.front();
}

}  // namespace fxx::KeptState_test
