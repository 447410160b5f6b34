// Every effect the service lists, rendered three times at one frame on the CPU in float into one
// reused surface: the first render copies its result into the tile, later ones may make it in the
// tile itself (the destination offered to the image that made the result before). The three
// pictures must be the same bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "framework/Caps.h"
#include "framework/OperatorManager.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/TestCard.h"
#include "host/fxservice/tests/BuiltEffects.h"
#include "host/fxservice/tests/TestFiles.h"

namespace fxx::RepeatRenders_test {
namespace {

constexpr int kWidth = 96, kHeight = 54;

// Bits of both pictures, equal where both are NaN too.
bool sameBits(fxtest::Pixels const& a, fxtest::Pixels const& b) {
    return a.width == b.width && a.height == b.height && a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
}

TEST(RepeatRenders, EveryEffectGivesTheSameBitsWhenItsResultIsMadeInTheTile) {
    fxx::headless::Host host;
    IOSurfaceRef const card = fxservice::testCard(kCVPixelFormatType_128RGBAFloat, kWidth, kHeight);
    auto const still = fxx::headless::Clip::surfaces([card](std::int64_t) { return card; }, 1 << 20);
    int rendered = 0, inTile = 0;
    std::vector<std::string> differing;
    fxtest::forEachBuiltEffect(host, [&](fxservice::EffectSession& session) {
        std::string const& id = session.id;
        fxx::headless::EffectInstance& instance = *session.instance;
        instance.setClip(still);
        FxxPlug4::Driver const& driver = *session.driver;
        for (fxx::ID const& p : driver.paramOrder)
            if (FxxPlug4::Driver::Param const* param = driver.findParam(p);
                param && param->hostId >= FxxPlug4::Driver::kEffectBase &&
                param->hostId < FxxPlug4::Driver::kMaskAndTrackBase && param->def.type == fxx::ParamDef::kType_Input)
                instance.bindImageParameter(std::uint32_t(param->hostId), still);
        instance.parameters().setConstant(6, std::int32_t(3));  // the CPU
        fxx::headless::Timeline& timeline = instance.timeline();
        fxx::headless::RenderRequest request;
        request.format = kCVPixelFormatType_128RGBAFloat;
        request.keepSurface = true;
        request.time = timeline.frameTime(fxx::hasCap(driver.flags, fxx::Cap::Transition) ? 12 : 3);
        std::optional<fxtest::Pixels> first;
        for (int n = 0; n < 3; ++n) {
            fxx::headless::RenderResult const r = instance.render(request);
            if (!r.ok) break;  // what an effect cannot render here the other sweeps report
            request.reuse = r.surface;
            fxtest::Pixels const p = fxtest::framePixels(r.surface);
            if (!first) {
                first = p;
                ++rendered;
            } else if (!sameBits(*first, p)) {
                differing.push_back(id + " (render " + std::to_string(n + 1) + ")");
                break;
            }
        }
        if (driver.resultCreate.load() >= 0) ++inTile;
    });
    std::printf("RepeatRenders: %d effects rendered, %d of them with their result made in the tile\n", rendered, inTile);
    EXPECT_GT(rendered, 150);
    EXPECT_GT(inTile, rendered / 2);  // the road is taken, not only its fallback
    EXPECT_TRUE(differing.empty()) << "renders of one frame differ: " << ::testing::PrintToString(differing);
}

}  // namespace
}  // namespace fxx::RepeatRenders_test
