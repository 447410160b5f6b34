// The plug-in state of a frame: what it holds, that it decodes back to the same values, the input
// schedule, and strict decoding of the bytes the host hands back.
#include "host/PluginState.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "platform/foundation/KeyedArchive.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::PluginState_test {

using fxx::ID;
using fxx::platform::Array;
using fxx::platform::Dictionary;
using fxx::platform::Object;

namespace {

// One effect in a headless host, ready for pluginState(). Parameters must be added before their
// values can be set, and the frame rate defaults to 25 frames a second.
struct Instance {
    explicit Instance(char const* className, std::uint64_t num = 25, std::uint64_t den = 1) {
        instance = host.createInstance(className);
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
        instance->timeline().setFrameRate(num, den);
        // Disabled GPU rendering keeps these tests on the CPU engine.
        instance->parameters().setConstant(6, std::int32_t(3));
    }
    // Takes the long way through the archived bytes, so tests see what a decoder sees and not the
    // dictionary the effect keeps. On failure it records the error and returns an empty
    // dictionary, which lets the test go on.
    Dictionary state(CMTime time) {
        std::optional<fxx::platform::Bytes> bytes = instance->pluginState(time);
        EXPECT_TRUE(bytes);
        std::optional<Dictionary> decoded = bytes ? FxxPlug4::decodePluginState(*bytes) : std::nullopt;
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : Dictionary();
    }

    // Declared before the instance so that it is destroyed after it. The two raw pointers below
    // own nothing and are valid only as long as the instance lives.
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
};

// The result is dereferenced unchecked, so pass only roots that can be archived.
fxx::platform::Bytes archive(Object root) { return *fxx::platform::KeyedArchiver::archivedData(root); }

}  // namespace

TEST(PluginState, HoldsEveryKeyAndDecodesBackToTheSameValues) {
    Instance fx("SLX_sltBlur");
    auto& t = fx.instance->timeline();
    t.effectStart = CMTimeMake(50, 25);
    t.effectDuration = CMTimeMake(250, 25);
    // The host's 30.0 is held in the state as 0.3, which the last line of this test checks.
    // Parameters are looked up by name because the host knows them only by number.
    fx.instance->parameters().setConstant(fx.driver->findParam(ID("amount"))->hostId, 30.0);
    fx.instance->parameters().setConstant(fx.driver->findParam(ID("label"))->hostId, std::string("caf\xc3\xa9"));
    CMTime const time = CMTimeMake(62, 25);  // frame 12 of the effect
    Dictionary const state = fx.state(time);

    struct Key {
        char const* key;
        double value;
    };
    // The effect starts at 50/25 and the time is 62/25, so source.part is 62 - 50 = 12 of 250
    // frames, while renderTime and effectStart stay on the host's timeline.
    for (Key k : {Key{"renderTime.value", 62}, Key{"renderTime.timescale", 25}, Key{"rate_num", 25}, Key{"rate_den", 1},
                  Key{"effectDuration.value", 250}, Key{"effectDuration.timescale", 25}, Key{"effectStart.value", 50},
                  Key{"effectStart.timescale", 25}, Key{"qualityLevel", double(kFxQuality_HIGH)}, Key{"source.part", 12},
                  Key{"source.total", 250}, Key{"frameDuration.value", 1}, Key{"frameDuration.timescale", 25},
                  Key{"GPU Rendering", 3}, Key{"View", 0}}) {
        ASSERT_TRUE(state.contains(k.key)) << k.key;
        EXPECT_TRUE(state[k.key].isNumber()) << k.key;
        EXPECT_EQ(state[k.key].doubleValue(), k.value) << k.key;
    }
    EXPECT_TRUE(state["QuireData"].isData());
    EXPECT_TRUE(state["QuireExtractedData"].isData());
    EXPECT_EQ(state[FxxPlug4::kInputParameterMap].dictionaryValue()["matte"].intValue(),
              fx.driver->findParam(ID("matte"))->hostId);

    // Every operator parameter is there, a custom one as data, the others as texts, and an
    // archived context over the state reads each as the live context does.
    FxxPlug4::DriverParamContext live(fx.driver, &fx.instance->apiManager(), false, time);
    // This context gets no API manager, so its values have to come from the state and can't be
    // fetched from the host. Its frame 12 is the same moment as the live context's time.
    FxxPlug4::DriverParamContext archived(fx.driver, nullptr, 12, &state, {}, {}, time);
    for (fxx::ID id : fx.driver->paramOrder) {
        // The state holds no entry for a quireLaunch parameter under its own name; its sibling
        // quireData, under the same base, is checked in its place.
        if (id.lastSuffix() == "quireLaunch") id = id.lastBase() + "quireData";
        ASSERT_TRUE(state.contains(id.str())) << id.str();
        bool custom = false;
        fxx::Value const v = live.getValueAtTime(false, id, fxx::kCurrentTime, time, &custom);
        EXPECT_EQ(state[id.str()].isData(), custom) << id.str();
        EXPECT_EQ(archived.getValue(id).toString(), v.toString()) << id.str();
        // Equal text alone isn't enough, since a number and a text can print alike. The type must
        // survive being stored as text as well.
        EXPECT_EQ(archived.getValue(id).type(), v.type()) << id.str();
    }
    EXPECT_EQ(state["label"].stringValue(), "caf\xc3\xa9");
    EXPECT_EQ(state["amount"].stringValue(), fxx::Value(0.3).toString().str());
}

// The state a frame's pluginState keeps for the schedule and the render that follow is the very
// dictionary its bytes decode to, for effects with a schedule, inputs, data, texts and labels;
// other bytes are decoded as they come.
TEST(PluginState, TheStateKeptIsWhatItsBytesDecodeTo) {
    for (char const* name : {"SLX_sltBlur", "SLX_splitField", "SLX_polarWarp", "SLX_audioVis", "SLX_eyeLight"}) {
        Instance fx(name);
        fx.instance->timeline().effectStart = kCMTimeZero;
        // Not every effect has a label. Where there is one, an accented letter and a control
        // character check that neither is changed on the way through the archive.
        if (FxxPlug4::Driver::Param const* label = fx.driver->findParam(ID("label")))
            fx.instance->parameters().setConstant(label->hostId, std::string("caf\xc3\xa9 \x01"));
        std::optional<fxx::platform::Bytes> const first = fx.instance->pluginState(CMTimeMake(12, 25));
        // The later call replaces the kept state, so from here on the second bytes match it and
        // the first no longer do.
        std::optional<fxx::platform::Bytes> const second = fx.instance->pluginState(CMTimeMake(13, 25));
        ASSERT_TRUE(first && second) << name;
        std::optional<Dictionary> const decoded = FxxPlug4::decodePluginState(*second);
        std::shared_ptr<Dictionary const> const kept = fx.effect->decodedState(*second);
        ASSERT_TRUE(decoded && kept) << name;
        EXPECT_TRUE(*kept == *decoded) << name;
        // The frame before's bytes, no longer the kept ones, decoded afresh.
        std::shared_ptr<Dictionary const> const again = fx.effect->decodedState(*first);
        ASSERT_TRUE(again) << name;
        EXPECT_TRUE(*again == *FxxPlug4::decodePluginState(*first)) << name;
        // The two frames differ, so this shows that the older bytes weren't answered with the kept
        // state.
        EXPECT_FALSE(*again == *kept) << name;
    }
}

TEST(PluginState, FrameNumbersCountHalfFramesOfTheExactRate) {
    struct Case {
        std::uint64_t num, den;
        CMTime time, duration;
        double part, total;
    };
    // Positions go to the nearest half frame: 500 of 1001 ticks is 0.4995 of a frame and gives .5,
    // and 3.2 frames give 3. The result is then held to the last frame: 99.6 rounds to 99.5, which
    // is past 99 in an effect of 100 frames.
    std::vector<Case> const cases{
        {25, 1, CMTimeMake(9960, 100), CMTimeMake(4, 1), 99, 100},          // 99.6 frames: not past the last
        {25, 1, CMTimeMake(3, 25), CMTimeMake(4, 1), 3, 100},
        {30000, 1001, CMTimeMake(1001 * 100000, 30000), CMTimeMake(1001 * 200000, 30000), 100000, 200000},
        {24000, 1001, CMTimeMake(1001 * 123457 + 500, 24000), CMTimeMake(1001 * 200000, 24000), 123457.5, 200000},
        {25, 0, CMTimeMake(32, 10), CMTimeMake(10, 1), 3, 10},                // no denominator: 1 frame a second
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        Instance fx("SLX_polarWarp", c.num, c.den);
        fx.instance->timeline().effectStart = kCMTimeZero;
        fx.instance->timeline().effectDuration = c.duration;
        Dictionary const state = fx.state(c.time);
        EXPECT_EQ(state["source.part"].doubleValue(), c.part);
        EXPECT_EQ(state["source.total"].doubleValue(), c.total);
        EXPECT_FALSE(state.contains("View"));  // one output: no view menu
    }
}

TEST(PluginState, TheScheduleListsEveryPreparedInputOnceInFrameOrder) {
    Instance fx("SLX_splitField");
    fx.instance->timeline().effectStart = kCMTimeZero;
    std::int32_t const source = fx.driver->findParam(ID("source"))->hostId;
    Dictionary const state = fx.state(CMTimeMake(12, 25));
    Dictionary const& schedule = state[FxxPlug4::kInputScheduleMap].dictionaryValue();
    // The schedule is keyed by integer: 0 is the effect's own clip, other inputs go by their host
    // parameter id. At frame 12 this effect reads its own clip one frame before and one after, and
    // the source at the frame itself.
    ASSERT_EQ(schedule.size(), 2u);
    Array const& own = schedule[0].arrayValue();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].doubleValue(), 11);
    EXPECT_EQ(own[1].doubleValue(), 13);
    ASSERT_EQ(schedule[source].arrayValue().size(), 1u);
    EXPECT_EQ(schedule[source].arrayValue()[0].doubleValue(), 12);
    EXPECT_EQ(state[FxxPlug4::kInputParameterMap].dictionaryValue()["source"].intValue(), source);
}

TEST(PluginState, FailuresAreAnswersNotCrashes) {
    // A throwing prepare leaves the state without a schedule.
    Instance fx("SLX_polarWarp");
    // Makes the effect's prepare throw. The state must still be produced and decode, with a
    // schedule that is present but empty.
    fx.instance->parameters().setConstant(fx.driver->findParam(ID("fail"))->hostId, std::int32_t(1));
    Dictionary const state = fx.state(kCMTimeZero);
    EXPECT_TRUE(state[FxxPlug4::kInputScheduleMap].dictionaryValue().empty());

    // No retrieval API: the error the host reads.
    fx.instance->apiManager().withhold("FxParameterRetrievalAPI_v6");
    FxError error;
    EXPECT_FALSE(fx.instance->pluginState(kCMTimeZero, kFxQuality_HIGH, &error));
    EXPECT_EQ(error.code, 14);
    EXPECT_EQ(error.localizedDescription,
              "Unable to get the FxParameterRetrievalAPI_v6 in -[SLX_FxxEffect pluginState:atTime:quality:error:]");
}

TEST(PluginState, DecodingIsStrict) {
    // Adds one entry to a dictionary that is otherwise acceptable, so a rejection can only be due
    // to that entry.
    auto with = [](char const* key, Object value) {
        Dictionary d;
        d.set("rate_num", Object::integer(25));
        d.set(key, std::move(value));
        return archive(Object(std::move(d)));
    };
    Dictionary manyFrames;
    // One frame over the limit, each of them a valid number, so only the count can be at fault.
    manyFrames.set(0, Object(Array(FxxPlug4::kMaxScheduledFrames + 1, Object::real(1))));
    Dictionary textKeys;
    // The same content would be a valid schedule under the integer key 0; the text "0" isn't taken
    // for it.
    textKeys.set("0", Object(Array{Object::real(1)}));
    Dictionary notANumber;
    // NaN is stored as a real number, so checking the type alone would let it through.
    notANumber.set(0, Object(Array{Object::real(std::nan(""))}));
    Dictionary badMap;
    // Host ids must be stored as numbers; a text that spells one isn't converted.
    badMap.set("source", Object::string("101"));
    // An entry under a key with no special meaning doesn't make the state invalid.
    fxx::platform::Bytes const valid = with("x", Object::string("y"));
    fxx::platform::Bytes truncated(valid.begin(), valid.begin() + std::ptrdiff_t(valid.size() / 2));

    struct Case {
        char const* what;
        fxx::platform::Bytes bytes;
        bool decodes;
    };
    std::vector<Case> const cases{
        {"a dictionary", valid, true},
        {"nothing", {}, false},
        {"garbage", {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff, 0x00, 0x13}, false},
        {"half an archive", truncated, false},
        {"an array", archive(Object(Array{Object::integer(1)})), false},
        {"too many frames", with(FxxPlug4::kInputScheduleMap, Object(manyFrames)), false},
        {"schedule keyed by text", with(FxxPlug4::kInputScheduleMap, Object(textKeys)), false},
        {"a frame that is no number", with(FxxPlug4::kInputScheduleMap, Object(notANumber)), false},
        {"an input map of texts", with(FxxPlug4::kInputParameterMap, Object(badMap)), false},
    };
    // Not stopping at the first failure lets one run report every input that is wrongly accepted
    // or refused.
    for (Case const& c : cases) EXPECT_EQ(FxxPlug4::decodePluginState(c.bytes).has_value(), c.decodes) << c.what;
}

}  // namespace fxx::PluginState_test
