// A UI definition that writes parameters while it handles a change hears of those writes, but never
// again of a parameter whose change it is still handling, and never of a write that leaves a
// parameter as it was: two parameters that set each other end after one round instead of
// overflowing the stack, whatever the effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::ChangeCycle_test {

namespace {

using fxx::ID;
using fxx::Value;

ID const kMode("mode"), kCount("count");

// "mode" moves "count" on by one and "count" moves "mode" on by one: without a stop they would
// set each other for ever, each write a real change.
class PingPong : public fxx::UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        heard.push_back(id.str());
        if (id == kMode) ctx.setValue(kCount, Value(ctx.getValue(kCount).toInt() + 1));
        if (id == kCount) ctx.setValue(kMode, Value(std::uint32_t((ctx.getValue(kMode).toInt() + 1) % 3)));
    }
    mutable std::vector<std::string> heard;
};

class ChangeCycle : public ::testing::Test {
protected:
    ChangeCycle() {
        instance = host.createInstance("SLX_sltBlur");  // the kitchen-sink test effect
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
        // "mode" reports its changes; "count" is made to report its own as well.
        driver->params.at(kCount).def.flags |= fxx::ParamDef::kFlag_ReportChanges;
        driver->uiDef = &def;
        instance->clearCalls();
    }
    std::uint32_t hostId(ID const& id) { return std::uint32_t(driver->findParam(id)->hostId); }
    int writes(char const* method) {
        int n = 0;
        for (auto const& c : instance->calls()) n += c.method == method;
        return n;
    }
    FxxPlug4::DriverParamContext live() {
        return FxxPlug4::DriverParamContext(driver, &instance->apiManager(), false, kCMTimeZero);
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
    PingPong def;
};

TEST_F(ChangeCycle, TwoParametersSettingEachOtherStopAfterOneRound) {
    // The user picks "High" (2): mode moves count from 3 to 4, count moves mode on to 0, and that
    // write of mode does not reach the definition again while mode's change is under way.
    ASSERT_TRUE(instance->changeParameter(hostId(kMode), std::int32_t(2)));
    EXPECT_EQ(def.heard, (std::vector<std::string>{"mode", "count"}));
    auto ctx = live();
    EXPECT_EQ(ctx.getValue(kCount).toInt(), 4);
    EXPECT_EQ(ctx.getValue(kMode).toInt(), 0);
    // The next change is heard again: the stop lasts only while a change is handled.
    def.heard.clear();
    ASSERT_TRUE(instance->changeParameter(hostId(kCount), std::int32_t(7)));
    EXPECT_EQ(def.heard, (std::vector<std::string>{"count", "mode"}));
    EXPECT_EQ(ctx.getValue(kMode).toInt(), 1);
    EXPECT_EQ(ctx.getValue(kCount).toInt(), 8);
}

TEST_F(ChangeCycle, AWriteThatChangesNothingIsNeitherMadeNorReported) {
    auto ctx = live();
    struct Case {
        ID id;
        Value same;
    } const cases[] = {
        {kMode, Value(std::uint32_t(1))},  // the defaults: "Mid", 3, 50 %, (0.25, 0.25)
        {kCount, Value(std::int32_t(3))},
        {ID("amount"), Value(0.5)},
        {ID("amount"), Value(0.5f)},
        {ID("center"), Value(fxx::Point2D{0.25f, 0.25f})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id.str());
        instance->clearCalls();
        def.heard.clear();
        ctx.setValue(c.id, c.same);
        EXPECT_EQ(writes("setIntValue") + writes("setFloatValue") + writes("setXValue"), 0);
        EXPECT_TRUE(def.heard.empty());
    }
    // A real change is written and reported.
    instance->clearCalls();
    ctx.setValue(kMode, Value(std::uint32_t(2)));
    EXPECT_EQ(writes("setIntValue"), 3);  // mode, the count it moves on, mode moved on by count
    EXPECT_EQ(def.heard, (std::vector<std::string>{"mode", "count"}));
}

}  // namespace
}  // namespace fxx::ChangeCycle_test
