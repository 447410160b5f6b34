// The flare description in the host layer: the Lens Flare effect's "flare" parameter travels as the
// compressed Base64 text form and as data in the plug-in state, and comes back with the same
// elements, names and values in their stored kinds.
#include <gtest/gtest.h>

#include <string>

#include "core/Base64.h"
#include "effects/flare/FlareData.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/PluginState.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::lensFlare_host_test {
namespace {

// The explicit length keeps zero bytes, at which a plain C-string conversion would stop.
std::string bytesOf(String const& s) { return std::string(s.c_str(), std::size_t(s.length())); }

// A description with a disc of chosen values and an element not built yet.
boost::intrusive_ptr<FlareData> chosen() {
    boost::intrusive_ptr<FlareData> data(new FlareData);
    boost::intrusive_ptr<FlareData::Element> disc(new FlareData::Element(ID("flare_disc"), String("Warm")));
    boost::intrusive_ptr<FlareData::Element> later(new FlareData::Element(ID("flare_ring"), String("Ring 1")));
    // The description shares its elements with these pointers, so values set through disc and
    // later afterwards show up in data.
    data->addElement(disc);
    data->addElement(later);
    disc->adapter.setParams({{ID("brightness"), Value(75.5f)}, {ID("pos"), Value(Point2D{0.2f, 0.1f})},
                             {ID("axis.lock"), Value(std::uint32_t(1))}, {ID("noise.enable"), Value(true)}});
    later->adapter.restore({{ID("width"), Value(12.0)}, {ID("count"), Value(std::int32_t(3))}});
    return data;
}

class FlareInHost : public ::testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow. The parameters are added before a constant is set on one of them. The frame rate of
    // 25 matches the CMTime timescale used in the tests, so one time unit is one frame.
    FlareInHost() {
        instance = host.createInstance("SLX_lensFlare");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
        instance->timeline().setFrameRate(25, 1);
        instance->parameters().setConstant(6, std::int32_t(3));  // the CPU engine
    }
    FxxPlug4::DriverParamContext live() {
        return FxxPlug4::DriverParamContext(driver, &instance->apiManager(), true, CMTimeMake(0, 25));
    }

    // Declared before instance so that it is destroyed after it.
    headless::Host host;
    std::unique_ptr<headless::EffectInstance> instance;
    // Obtained from the instance's effect object; the fixture does not delete it.
    FxxPlug4::Driver* driver = nullptr;
};

TEST_F(FlareInHost, TheTextFormIsTheStreamCompressedInBase64) {
    auto ctx = live();
    auto const defaultFlare = FlareData::of(driver->findParam(ID("flare"))->def.defaultValue);
    ASSERT_TRUE(defaultFlare);
    EXPECT_EQ(defaultFlare->elements().size(), 10u);
    String const text = ctx.getValueAsString(ID("flare"));
    // Decoding comes before decompressing, the reverse of how the text is built below. The
    // comparison is made on the plain stream.
    EXPECT_EQ(bytesOf(StringBuffer(Base64::decode(text)).decompress()), bytesOf(defaultFlare->toString()));

    String const written = chosen()->toString();
    ctx.setValueFromString(ID("flare"), Base64::encode(StringBuffer(written).compress()));
    auto const read = FlareData::of(ctx.getValue(ID("flare")));
    ASSERT_TRUE(read);
    EXPECT_EQ(bytesOf(read->toString()), bytesOf(written));
    // Fatal on a mismatch, because the lines below index elements 0 and 1.
    ASSERT_EQ(read->elements().size(), 2u);
    EXPECT_EQ(read->elements()[0]->name, "Warm");
    // The value was stored as 75.5f, so it must come back as a float and not widened to a double.
    EXPECT_EQ(read->elements()[0]->adapter.getParam(ID("brightness")).type(), Value::kType_Float);
    EXPECT_EQ(read->elements()[1]->adapter.getParams().at(ID("count")).toInt(), 3);
    // Comparing the text itself relies on compression giving the same bytes for the same stream.
    EXPECT_EQ(ctx.getValueAsString(ID("flare")), Base64::encode(StringBuffer(written).compress()));
}

TEST_F(FlareInHost, ThePluginStateCarriesTheStream) {
    String const written = chosen()->toString();
    // Here the host holds the plain stream as data, neither compressed nor in Base64.
    instance->parameters().setConstant(std::uint32_t(driver->findParam(ID("flare"))->hostId),
                                       platform::Object::data(written.c_str(), std::size_t(written.length())));
    CMTime const time = CMTimeMake(3, 25);
    std::optional<platform::Bytes> const bytes = instance->pluginState(time);
    ASSERT_TRUE(bytes);
    std::optional<platform::Dictionary> const state = FxxPlug4::decodePluginState(*bytes);
    ASSERT_TRUE(state);
    ASSERT_TRUE((*state)["flare"].isData());
    // The API manager is null, so the flare has to come from the decoded state. The context is
    // given a pointer to that dictionary, which therefore has to stay alive while the context is
    // used.
    FxxPlug4::DriverParamContext archived(driver, nullptr, 3, &*state, {}, {}, time);
    auto const read = FlareData::of(archived.getValue(ID("flare")));
    ASSERT_TRUE(read);
    EXPECT_EQ(bytesOf(read->toString()), bytesOf(written));
}

}  // namespace
}  // namespace fxx::lensFlare_host_test
