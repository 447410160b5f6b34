// Parameter values and time through live and archived parameter contexts.
#include "host/DriverParamContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "host/Effect.h"
#include "host/tests/TestEffects.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"
#include "tracking/QuireProjectData.h"

namespace fxx::ParamContext_test {

namespace {

using FxxPlug4::DriverParamContext;
using fxx::ID;
using fxx::Value;
using fxx::headless::ParameterValue;

// Host identifiers of the kitchen-sink effect's parameters (see TestEffects_test.cpp).
constexpr std::uint32_t kMatte = 101, kAmount = 109, kCount = 111, kMode = 113, kTint = 114, kCenter = 115,
                        kBlur = 116, kAudio = 124, kLabel = 128, kBlob = 129;

class ParamContext : public ::testing::Test {
protected:
    ParamContext() {
        instance = host.createInstance("SLX_sltBlur");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
        instance->timeline().setFrameRate(25, 1);
        instance->timeline().effectStart = CMTimeMake(50, 25);
        instance->timeline().inputStart = CMTimeMake(25, 25);
        instance->timeline().effectDuration = CMTimeMake(250, 25);
        instance->clearCalls();
    }

    DriverParamContext live(bool action = false) {
        return DriverParamContext(driver, &instance->apiManager(), action, CMTimeMake(0, 25));
    }
    void setHost(std::uint32_t id, ParameterValue v) { instance->parameters().setConstant(id, std::move(v)); }
    ParameterValue hostValue(std::uint32_t id) { return instance->parameters().valueAt(id, CMTimeMake(0, 25)); }
    int count(char const* method, std::uint32_t id = 0) {
        int n = 0;
        for (auto const& c : instance->calls())
            if (c.method == method && (id == 0 || c.parameterID == id)) ++n;
        return n;
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
};

TEST_F(ParamContext, ActionsEncloseTheContextsWrites) {
    { auto ctx = live(false); }
    EXPECT_EQ(instance->apiManager().actionsStarted(), 0);
    {
        auto ctx = live(true);
        EXPECT_EQ(instance->apiManager().actionsStarted(), 1);
        EXPECT_EQ(instance->apiManager().actionsEnded(), 0);
        ctx.setValue(ID("amount"), Value(0.25));
    }
    EXPECT_EQ(instance->apiManager().actionsEnded(), 1);
}

TEST_F(ParamContext, ReadsConvertHostValues) {
    setHost(kAmount, 50.0);
    setHost(kCenter, FxPoint2D{0.5, 0.5});
    setHost(kTint, fxx::headless::Color{1.2, -0.1, 0.5});
    setHost(kBlur, 10.0);
    setHost(kBlur + 1, 20.0);
    setHost(kBlur + 2, true);
    setHost(kMode, std::int32_t(2));
    setHost(kCount, std::int32_t(-3));
    auto ctx = live();
    Value amount = ctx.getValue(ID("amount"));
    EXPECT_EQ(amount.type(), Value::kType_Double);
    EXPECT_DOUBLE_EQ(amount.toDouble(), 0.5);
    fxx::Point2D center = ctx.getValue(ID("center")).toPoint();
    EXPECT_FLOAT_EQ(center.x, 0.0f);
    EXPECT_FLOAT_EQ(center.y, 0.0f);
    fxx::Pixel tint = ctx.getValue(ID("tint")).toPixel();
    EXPECT_EQ(tint.r, 1.0f);
    EXPECT_EQ(tint.g, 0.0f);
    EXPECT_EQ(tint.b, 0.5f);
    EXPECT_EQ(tint.a, 1.0f);
    Value blur = ctx.getValue(ID("blur"));  // ganged: the second follows the first
    EXPECT_EQ(blur.type(), Value::kType_Point);
    EXPECT_EQ(blur.toPoint().y, 10.0f);
    Value mode = ctx.getValue(ID("mode"));
    EXPECT_EQ(mode.type(), Value::kType_UInt);
    EXPECT_EQ(mode.toInt(), 2);
    EXPECT_EQ(ctx.getValue(ID("count")).type(), Value::kType_Int);
    EXPECT_EQ(ctx.getValue(ID("count")).toInt(), -3);
    EXPECT_EQ(ctx.getValue(ID("matte")).toString(), "kFx4InputParameter");
    EXPECT_EQ(ctx.getValue(ID("label")).toString(), "hello");
    EXPECT_EQ(ctx.getValue(ID("noSuchParameter")).type(), Value::kType_None);

    setHost(kCenter, FxPoint2D{0.0, 0.0});
    setHost(kBlur + 2, false);
    center = ctx.getValue(ID("center")).toPoint();
    EXPECT_FLOAT_EQ(center.x, -0.5f);
    EXPECT_FLOAT_EQ(center.y, 0.5f);
    EXPECT_EQ(ctx.getValue(ID("blur")).toPoint().y, 20.0f);

    // A custom parameter without host data reads as its default object; with data, as a new one.
    boost::intrusive_ptr<fxx::CustomValueType> const defaultObject = driver->findParam(ID("blob"))->def.defaultValue.custom();
    bool custom = false;
    setHost(kBlob, fxx::platform::Object::data(fxx::platform::Bytes{}));
    EXPECT_EQ(ctx.getValueAtTime(false, ID("blob"), fxx::kCurrentTime, CMTimeMake(0, 25), &custom).custom(),
              defaultObject);
    EXPECT_TRUE(custom);
    fxx::QuireProjectData other;
    other.setData("xyz", 3);
    fxx::String const text = other.toString();
    setHost(kBlob, fxx::platform::Object::data(text.c_str(), std::size_t(text.length())));
    auto read = boost::dynamic_pointer_cast<fxx::QuireProjectData>(ctx.getValue(ID("blob")).custom());
    ASSERT_TRUE(read);
    EXPECT_NE(read, defaultObject);
    EXPECT_EQ(read->dataString(), fxx::String("xyz"));
}

TEST_F(ParamContext, WritesConvertToHostValues) {
    hosttest::changedIds().clear();
    auto ctx = live(true);
    ctx.setValue(ID("amount"), Value(0.5));
    EXPECT_DOUBLE_EQ(std::get<double>(hostValue(kAmount)), 50.0);
    ctx.setValue(ID("center"), Value(fxx::Point2D{0, 0}));
    EXPECT_DOUBLE_EQ(std::get<FxPoint2D>(hostValue(kCenter)).x, 0.5);
    EXPECT_DOUBLE_EQ(std::get<FxPoint2D>(hostValue(kCenter)).y, 0.5);
    ctx.setValue(ID("tint"), Value(fxx::Pixel{1.2f, -0.1f, 0.5f, 0.3f}));
    auto const tint = std::get<fxx::headless::Color>(hostValue(kTint));
    EXPECT_FLOAT_EQ(float(tint.red), 1.2f);
    EXPECT_FLOAT_EQ(float(tint.green), -0.1f);
    EXPECT_FLOAT_EQ(float(tint.blue), 0.5f);

    // Different components release the gang toggle first; equal ones leave it alone.
    setHost(kBlur + 2, true);
    instance->clearCalls();
    ctx.setValue(ID("blur"), Value(fxx::Point2D{5, 7}));
    auto calls = instance->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "setBoolValue");
    EXPECT_EQ(calls[0].parameterID, kBlur + 2u);
    EXPECT_FALSE(std::get<bool>(hostValue(kBlur + 2)));
    EXPECT_DOUBLE_EQ(std::get<double>(hostValue(kBlur)), 5.0);
    EXPECT_DOUBLE_EQ(std::get<double>(hostValue(kBlur + 1)), 7.0);
    setHost(kBlur + 2, true);
    instance->clearCalls();
    ctx.setValue(ID("blur"), Value(fxx::Point2D{5, 5}));
    EXPECT_EQ(count("setBoolValue"), 0);
    EXPECT_TRUE(std::get<bool>(hostValue(kBlur + 2)));

    // A parameter that reports its changes reaches the UI definition.
    ctx.setValue(ID("mode"), Value(std::uint32_t(2)));
    EXPECT_EQ(std::get<std::int32_t>(hostValue(kMode)), 2);
    EXPECT_EQ(hosttest::changedIds(), std::vector<std::string>{"mode"});
    ctx.setValue(ID("noSuchParameter"), Value(1.0));
}

TEST_F(ParamContext, TextFormsOfValues) {
    setHost(kTint, fxx::headless::Color{1.0, 0.5, 0.0});
    setHost(kMode, std::int32_t(2));
    auto ctx = live();
    EXPECT_EQ(ctx.getValueAsString(ID("tint")), "#ff8000");
    EXPECT_EQ(ctx.getValueAsString(ID("mode")), "High");
    EXPECT_EQ(ctx.getValueAsString(ID("noSuchParameter")).length(), 0);

    instance->clearCalls();
    ctx.setValueFromString(ID("mode"), fxx::String("High"));  // the current value: nothing written
    EXPECT_EQ(count("setIntValue"), 0);
    ctx.setValueFromString(ID("mode"), fxx::String("Low"));
    EXPECT_EQ(std::get<std::int32_t>(hostValue(kMode)), 0);
    ctx.setValueFromString(ID("tint"), fxx::String("#00ff00"));
    EXPECT_DOUBLE_EQ(std::get<fxx::headless::Color>(hostValue(kTint)).green, 1.0);

    // A binary custom value travels compressed and Base64-encoded.
    fxx::String const blob = ctx.getValueAsString(ID("blob"));
    auto const defaultObject = driver->findParam(ID("blob"))->def.defaultValue.custom();
    EXPECT_EQ(fxx::StringBuffer(fxx::Base64::decode(blob)).decompress(), fxx::StringBuffer(defaultObject->toString()));
    fxx::QuireProjectData other;
    other.setData("new", 3);
    ctx.setValueFromString(ID("blob"), fxx::Base64::encode(fxx::StringBuffer(other.toString()).compress()));
    auto const stored = std::get<fxx::platform::Object>(hostValue(kBlob)).dataValue();
    fxx::String const text = other.toString();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), std::string(text.c_str(), std::size_t(text.length())));
    // The default object is not touched.
    EXPECT_EQ(boost::static_pointer_cast<fxx::QuireProjectData>(defaultObject)->dataString(), fxx::String("abc"));
}

TEST_F(ParamContext, ArchivedContextsReadTheStateAndWriteNothing) {
    fxx::platform::Dictionary state;
    state.set("amount", fxx::platform::Object::string("0.5"));
    state.set("center", fxx::platform::Object::string("(0.100000,-0.200000)"));
    state.set("tint", fxx::platform::Object::string("(1.500000,0.500000,-1.000000)"));
    state.set("blur", fxx::platform::Object::string("(3.000000,4.000000)"));
    state.set("mode", fxx::platform::Object::string("2"));
    state.set("label", fxx::platform::Object::string("stored"));
    DriverParamContext ctx(driver, &instance->apiManager(), 12.0, &state, {}, {}, CMTimeMake(12, 25));
    EXPECT_TRUE(ctx.isArchived());
    EXPECT_EQ(ctx.frame(), 12.0);
    EXPECT_DOUBLE_EQ(ctx.getValue(ID("amount")).toDouble(), 0.5);  // stored as the operator reads it
    EXPECT_FLOAT_EQ(ctx.getValue(ID("center")).toPoint().x, 0.1f);
    EXPECT_FLOAT_EQ(ctx.getValue(ID("center")).toPoint().y, -0.2f);
    fxx::Pixel tint = ctx.getValue(ID("tint")).toPixel();
    EXPECT_EQ(tint.r, 1.0f);
    EXPECT_EQ(tint.g, 0.5f);
    EXPECT_EQ(tint.b, 0.0f);
    EXPECT_EQ(ctx.getValue(ID("blur")).toPoint().y, 4.0f);
    EXPECT_EQ(ctx.getValue(ID("mode")).toInt(), 2);
    EXPECT_EQ(ctx.getValue(ID("label")).toString(), "stored");
    EXPECT_EQ(ctx.getValue(ID("count")).toInt(), 0);  // missing: zero
    EXPECT_EQ(ctx.getValue(ID("blob")).custom(), driver->findParam(ID("blob"))->def.defaultValue.custom());

    instance->clearCalls();
    ctx.setValue(ID("amount"), Value(0.9));
    ctx.setValueFromString(ID("mode"), fxx::String("Low"));
    ctx.setEnabled(ID("amount"), false);
    ctx.setVisible(ID("amount"), false);
    ctx.setValuesBegin();
    ctx.setValuesEnd();
    EXPECT_TRUE(instance->calls().empty());
}

TEST_F(ParamContext, WithoutTheHostsApisValuesReadAsZero) {
    instance->apiManager().withhold(FxParameterRetrievalAPI_v6::protocolName);
    auto ctx = live();
    fxx::Point2D point = ctx.getValue(ID("center")).toPoint();
    EXPECT_FLOAT_EQ(point.x, -0.5f);
    EXPECT_FLOAT_EQ(point.y, 0.5f);
    fxx::Pixel colour = ctx.getValue(ID("tint")).toPixel();
    EXPECT_EQ(colour.r, 0.0f);
    EXPECT_EQ(colour.a, 1.0f);
    EXPECT_EQ(ctx.getValue(ID("blur")).type(), Value::kType_None);
    EXPECT_EQ(ctx.getValue(ID("blob")).type(), Value::kType_None);
    EXPECT_EQ(ctx.getValue(ID("amount")).toDouble(), 0.0);
}

TEST_F(ParamContext, TimeDurationAndRate) {
    auto ctx = live(true);
    CMTime input{}, start{}, now{};
    double seconds = 0, fps = 0;
    instance->timeline().currentTime = CMTimeMake(75, 25);
    ctx.getTimeDurationRate(&input, &start, &seconds, &fps, &now);
    EXPECT_EQ(CMTimeCompare(input, CMTimeMake(25, 25)), 0);
    EXPECT_EQ(CMTimeCompare(start, CMTimeMake(50, 25)), 0);
    EXPECT_EQ(CMTimeCompare(now, CMTimeMake(75, 25)), 0);
    EXPECT_DOUBLE_EQ(seconds, 10.0);
    EXPECT_DOUBLE_EQ(fps, 25.0);
    EXPECT_EQ(ctx.duration(), 10);
    EXPECT_DOUBLE_EQ(ctx.frameRate(), 25.0);
    instance->timeline().effectDuration = CMTimeMake(259, 25);
    EXPECT_EQ(ctx.duration(), 10);  // whole seconds
}

TEST_F(ParamContext, EnablingShowingAndLabels) {
    auto ctx = live();
    auto flags = [&](std::uint32_t id) { return instance->parameters().find(id)->flags; };
    ctx.setEnabled(ID("blur"), false);
    for (std::uint32_t id : {kBlur, kBlur + 1, kBlur + 2}) EXPECT_TRUE(flags(id) & kFxParameterFlag_DISABLED) << id;
    EXPECT_FALSE(ctx.isEnabled(ID("blur")));
    ctx.setEnabled(ID("blur"), true);
    for (std::uint32_t id : {kBlur, kBlur + 1, kBlur + 2}) EXPECT_FALSE(flags(id) & kFxParameterFlag_DISABLED) << id;
    EXPECT_EQ(flags(kBlur + 2), 1u);  // other bits kept
    ctx.setEnabled(ID("audio"), false);  // a file path: its button only
    EXPECT_EQ(flags(kAudio), 7u);
    EXPECT_EQ(flags(kAudio + 1), 49u | kFxParameterFlag_DISABLED);
    std::uint32_t const matteBefore = flags(kMatte);
    ctx.setEnabled(ID("matte"), false);
    EXPECT_EQ(flags(kMatte), matteBefore);
    ctx.setVisible(ID("label"), false);
    EXPECT_EQ(flags(kLabel), 7u);
    ctx.setVisible(ID("label"), true);
    EXPECT_EQ(flags(kLabel), 5u);

    EXPECT_EQ(ctx.getLabelAsString(ID("amount")), "Amount");
    EXPECT_EQ(ctx.getLabelAsString(ID("matte")), "MATTE");
    EXPECT_EQ(ctx.getLabelAsString(ID("glow.radius")), "RADIUS");
    EXPECT_EQ(ctx.getMenuItems(ID("mode")).size(), 3u);
    EXPECT_EQ(ctx.getParamIndex(ID("tint")).toInt(), int(kTint));
    EXPECT_EQ(ctx.getParamIndex(ID("nothing")).type(), Value::kType_None);
}

}  // namespace

}  // namespace fxx::ParamContext_test
