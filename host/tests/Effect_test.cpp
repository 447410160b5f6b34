// Effect instances: the process context, the shared driver, the FxPlug properties and the
// layer's own reactions to parameter changes.
#include "host/Effect.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "host/PluginContext.h"
#include "host/tests/HostTestEnvironment.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::Effect_test {

namespace {

SLX_FxxEffect* effectOf(fxx::headless::EffectInstance& i) { return dynamic_cast<SLX_FxxEffect*>(i.object().get()); }

}  // namespace

TEST(Effect, InstancesShareTheContextAndTheirEffectsDriver) {
    fxx::headless::Host host;
    auto a = host.createInstance("SLX_net");
    auto b = host.createInstance("SLX_net");
    auto c = host.createInstance("SLX_xray");
    ASSERT_TRUE(a->valid() && b->valid() && c->valid());
    ASSERT_NE(PluginContext::instance(), nullptr);
    EXPECT_EQ(effectOf(*a)->driver(), effectOf(*b)->driver());
    EXPECT_NE(effectOf(*a)->driver(), effectOf(*c)->driver());
    EXPECT_EQ(PluginContext::instance()->drivers.count(fxx::String("net")), 1u);
    EXPECT_STREQ(effectOf(*b)->effectId(), "net");
    // The library gives the effect its handle.
    EXPECT_NE(effectOf(*a)->driver()->libraryHandle, nullptr);
    EXPECT_TRUE(effectOf(*a)->texturesEnabled());
}

TEST(Effect, ConcurrentInstancesBuildOneContextAndOneDriver) {
    fxx::headless::Host host;
    std::vector<std::unique_ptr<fxx::headless::EffectInstance>> instances(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < instances.size(); ++i)
        threads.emplace_back([&, i] { instances[i] = host.createInstance(i % 2 ? "SLX_colorCorrect" : "SLX_radialBlur"); });
    for (auto& t : threads) t.join();
    std::set<FxxPlug4::Driver*> drivers;
    for (auto& i : instances) {
        ASSERT_TRUE(i->valid());
        drivers.insert(effectOf(*i)->driver());
    }
    EXPECT_EQ(drivers.size(), 2u);
    for (FxxPlug4::Driver* d : drivers) {
        // Declared once: every parameter appears once in the declaration order.
        std::set<fxx::ID> seen(d->paramOrder.begin(), d->paramOrder.end());
        EXPECT_EQ(seen.size(), d->paramOrder.size());
    }
}

TEST(Effect, EffectsWithoutOperatorOrRecordGiveNoInstance) {
    fxx::headless::Host host;
    EXPECT_FALSE(host.createInstance("SLX_borders")->valid());  // in the table, not built
    EXPECT_EQ(SLX_FxxEffect::initWithAPIManager(nullptr, "OperatorID"), nullptr);
    EXPECT_EQ(SLX_FxxEffect::initWithAPIManager(nullptr, nullptr), nullptr);
}

TEST(Effect, PropertiesFollowTheOperatorsFlags) {
    fxx::headless::Host host;
    struct Case {
        char const* className;
        bool remapsTime, transition;
    };
    for (Case c : {Case{"SLX_xray", false, false}, Case{"SLX_mlRetimer", true, false},
                   Case{"SLX_dissolveTransition", false, true}}) {
        auto i = host.createInstance(c.className);
        ASSERT_TRUE(i->valid()) << c.className;
        fxx::platform::Dictionary properties;
        ASSERT_TRUE(i->properties(&properties));
        EXPECT_EQ(properties.size(), 4u);
        EXPECT_EQ(properties["MayRemapTime"].boolValue(), c.remapsTime) << c.className;
        EXPECT_EQ(properties["DesiredProcessingColorInfo"].intValue(), 2);
        EXPECT_TRUE(properties["NeedsFullBuffer"].boolValue());
        EXPECT_EQ(properties["PixelTransformSupport"].intValue(), 1);
        EXPECT_EQ(effectOf(*i)->isTransition(), c.transition) << c.className;
    }
}

TEST(Effect, ParameterChangesTheLayerHandles) {
    fxx::headless::Host host;
    auto i = host.createInstance("SLX_sltBlur");
    ASSERT_TRUE(i->valid());
    ASSERT_TRUE(i->addParameters());
    SLX_FxxEffect* effect = effectOf(*i);
    std::size_t const start = hosttest::corelibRecord().size();
    // The push buttons are set back; "FilterName" is refused.
    i->parameters().setConstant(2, true);
    EXPECT_TRUE(effect->parameterChanged(2, kCMTimeZero, nullptr));
    EXPECT_FALSE(std::get<bool>(i->parameters().valueAt(2, kCMTimeZero)));
    EXPECT_FALSE(effect->parameterChanged(7, kCMTimeZero, nullptr));
    // Changes of the effect's parameters reach the core library, colours without notice.
    EXPECT_TRUE(effect->parameterChanged(109, kCMTimeZero, nullptr));
    EXPECT_TRUE(effect->parameterChanged(114, kCMTimeZero, nullptr));
    std::string const record = hosttest::corelibRecord().substr(start);
    EXPECT_NE(record.find("parameter\tsltBlur\tamount\t1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("parameter\tsltBlur\ttint\t0\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("FilterName"), std::string::npos);
    // A change of the "View" popup tells the instance it has one.
    auto j = host.createInstance("SLX_net");
    EXPECT_FALSE(effectOf(*j)->hasViewMenu());
    effectOf(*j)->parameterChanged(99, kCMTimeZero, nullptr);
    EXPECT_TRUE(effectOf(*j)->hasViewMenu());
}

}  // namespace fxx::Effect_test
