// The learning-library host against our stand-in library (outside/mlplugin), loaded by path as
// the service loads it, in the library's test mode: handshake, statuses and their log lines, the
// version gate, the render state the operators start from and the result cache.
#include "ml/host/MLPluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "image/ResourceManager.h"
#include "ml/host/MLImage.h"
#include "ml/host/MLOperator.h"
#include "tests/support/TempDir.h"

namespace fxx::MLPluginHost_test {
namespace {

// Gathers the logged text in one string, so that a test can compare whole messages or clear it
// between cases. The using line keeps the base's other overloads visible, which the override of
// the text overload would otherwise hide.
class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// A file that cannot be opened gives no lines and no error, so the tests assert the number of
// lines before they index into the result.
std::vector<std::string> lines(std::string const& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". With "\n" as the text sought, the result is the number of finished log
// lines.
int count(std::string const& text, std::string const& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Each test: the library in test mode at the build's "$(ML)", a call record, a scripted answer
// file it may fill, and the log collected.
class MLHost : public ::testing::Test {
protected:
    void SetUp() override {
        // A log is made only when the process has none, and own_ then keeps it for the length of
        // one test. A log that was there before is shared and outlives the fixture.
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(&log_);
        // The path is a static that all hosts of the process read when they are built, so the old
        // value is put back in TearDown. Everything set here must be in place before a test
        // constructs its host.
        saved_ = MLPluginHost::s_MLPath;
        MLPluginHost::s_MLPath = FXX_ML_FOLDER;
        MLPluginHost::s_testSwitches = true;
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        // The log holds a plain pointer to the member log_, so the handler has to come off before
        // the fixture is destroyed, or a log that lives on would write into a dead object.
        Log::instance()->removeHandler(&log_);
        MLPluginHost::s_MLPath = saved_;
        MLPluginHost::s_testSwitches = false;
        // Tests that set a version leave the undoing to this line. An ASSERT that ends such a test
        // early therefore cannot pass its version on to the next one.
        mlOverrideSystemVersion("");
        ::unsetenv("FXX_ML_ANSWER");
        ::unsetenv("FXX_ML_RECORD");
        ::unsetenv("FXX_ML_TEST");
    }
    // Replaces the whole script, since opening the stream truncates the file. The stream is a
    // temporary that is closed at the end of its statement, so the text is on disk before the
    // variable names the file and before the next library call.
    void answer(std::string const& text) {
        std::ofstream(dir_.file("answer")) << text;
        ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    }
    std::vector<std::string> record() const { return lines(dir_.file("record")); }

    test::TempDir dir_;
    Collect log_;
    std::unique_ptr<Log> own_;
    std::filesystem::path saved_;
};

TEST_F(MLHost, HandshakeAsksForTheQuerySuitesThenInitialisesAndListsTheModels) {
    MLPluginHost host;
    ASSERT_TRUE(host.loaded());
    host.initialize(ML::Plugin::kTarget_FaceDetection);
    auto const calls = record();
    // One record line per library call: command 2 for the query suites, then command 1. The order
    // matters, because the suites are what the host reads the model list through.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "command=2 target=6 status=0");
    // The Initialize call also records what the host answers for ids no operator sets.
    EXPECT_EQ(calls[1].rfind("command=1 target=6 p300=", 0), 0u) << calls[1];
    // Nine is the length of " status=0". Only the start and the end of the line are compared,
    // because the part between them holds the device, backend and log level, which depend on the
    // environment and on the process's logger.
    EXPECT_EQ(calls[1].substr(calls[1].size() - 9), " status=0") << calls[1];
    ASSERT_EQ(host.models().size(), 1u);
    EXPECT_EQ(host.models()[0], (MLPluginHost::Model{"faces-test", "Test Faces", "marker colour matte"}));
    EXPECT_EQ(log_.text_, "");

    ::unsetenv("FXX_ML_TEST");
    // Only the variable has been cleared; s_testSwitches is still true. A second host runs a
    // handshake of its own and now gets the library's real model, whose display name is text 1 of
    // the entry.
    MLPluginHost real;
    real.initialize(ML::Plugin::kTarget_FaceDetection);
    ASSERT_EQ(real.models().size(), 1u);
    EXPECT_EQ(real.models()[0][1], "Faces (Haar cascade)");
}

TEST_F(MLHost, TargetWithoutModelLogsTheEmptyList) {
    MLPluginHost host;
    // The cast makes a target value with no name here. The handshake itself succeeds, so the whole
    // log is the one line about the empty list.
    host.initialize(ML::Plugin::Target(7));  // a target no model of the library serves
    EXPECT_TRUE(host.models().empty());
    EXPECT_EQ(log_.text_, "Error: mlOp getHost() - models list is empty\n");
}

TEST_F(MLHost, MissingLibraryIsLoggedAndEveryCallFailsWithTwo) {
    // Must come before the host is built, since the constructor is what loads the library.
    // TearDown puts the build's folder back.
    MLPluginHost::s_MLPath = dir_.path();  // no bin/libMLPlugin.dylib there
    MLPluginHost host;
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(log_.text_, "Error: MLPluginHost::MLPluginHost() - ML Library Failed to Load\n");
    log_.text_.clear();
    MLPluginHost::RenderState state;
    state.command = ML::Plugin::kRender;
    // With no library there is no entry function to call, so main() answers 2 by itself. The
    // caller gets the same number as for a library that reports an error, and only the log line
    // tells the two apart.
    EXPECT_EQ(host.main(&state), 2);
    EXPECT_EQ(log_.text_, "Error: MLPluginHost::main() - ML main is null\n");
    log_.text_.clear();
    host.initialize(ML::Plugin::kTarget_FaceDetection);
    // Searched for rather than compared whole, which leaves room for other lines that the failing
    // handshake logs besides this one.
    EXPECT_NE(log_.text_.find("ML GetQuerySuites returned an error: 2"), std::string::npos);
}

TEST_F(MLHost, StatusesAndThrowsAreReportedAsTheHostDocuments) {
    struct Case {
        char const* script;
        std::int32_t status;
        char const* logged;  // empty: nothing
    };
    // In a script line the first number is the command it applies to and the second the status to
    // answer, so "status 1 2" makes command 1, kInitialize, return 2. Statuses 0 and 1 are silent,
    // -1 shows that a negative status comes back unchanged, and an exception turns into status 2
    // with its text in the log.
    Case const cases[] = {
        {"status 1 0\n", 0, ""},
        {"status 1 1\n", 1, ""},
        {"status 1 2\n", 2, "Error: MLPluginHost::main() - ML main returned an error: 2 ML::Status::Error\n"},
        {"status 1 -1\n", -1, "Error: MLPluginHost::main() - ML main returned an error: -1 ML::Status::Error\n"},
        {"throw 1 model file missing\n", 2, "ERROR: ML main threw exception: model file missing\n"},
    };
    MLPluginHost host;
    // One host serves the whole table while the script is rewritten between calls, so the test
    // also needs the library to read the answer file anew for each call.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.script);
        answer(c.script);
        log_.text_.clear();
        MLPluginHost::RenderState state;
        state.command = ML::Plugin::kInitialize;
        EXPECT_EQ(host.main(&state), c.status);
        EXPECT_EQ(log_.text_, c.logged);
    }
}

TEST_F(MLHost, MalformedAnswerFileIsRefusedWithOneLogLine) {
    MLPluginHost host;
    // Each text is bad in its own way: a word in place of a number, a missing count, a number too
    // many, an unknown keyword, a throw without a message. The valid line stands before the bad
    // one, so a reader that applied lines as it met them would already have status 2 in force.
    for (char const* bad : {"status one 2\n", "models\n", "status 1 2 3\n", "frobnicate 1\n", "throw 4\n"}) {
        SCOPED_TRACE(bad);
        answer(std::string("status 1 2\n") + bad);
        log_.text_.clear();
        MLPluginHost::RenderState state;
        state.command = ML::Plugin::kInitialize;
        EXPECT_EQ(host.main(&state), 0);  // the refused file's "status 1 2" does not apply
        // Counts line ends, so exactly one line is logged per refused file. The call itself
        // returns 0, which adds no line of its own.
        EXPECT_EQ(count(log_.text_, "\n"), 1) << log_.text_;
        EXPECT_NE(log_.text_.find("ML: stand-in: answer file"), std::string::npos);
    }
}

TEST_F(MLHost, ScriptedModelCountReachesTheModelList) {
    answer("models 3\n");
    MLPluginHost host;
    host.initialize(ML::Plugin::kTarget_FaceDetection);
    EXPECT_EQ(host.models().size(), 3u);
}

TEST_F(MLHost, SystemBelowTwelveLoadsNothing) {
    // Set before the host is built, because the constructor asks the version gate once and loads
    // nothing when it says no. The major version decides: 11.7.2 is refused although it is above
    // 11.0, and 12.0 is let through.
    mlOverrideSystemVersion("11.7.2");
    EXPECT_FALSE(mlRenderAllowed());
    MLPluginHost host;
    EXPECT_FALSE(host.loaded());
    mlOverrideSystemVersion("12.0");
    // The answer follows the new version at once, so it is worked out per call and not kept from
    // the first one. The host built above does not load its library later because of it.
    EXPECT_TRUE(mlRenderAllowed());
    // Set once by the first call of the process, whatever the version was then.
    EXPECT_NE(std::getenv("HVD_ML_OVERRIDE_OSX_VERSION"), nullptr);
}

// An operator's init context that answers only whether resources are at hand.
struct MenuContext : Operator::InitContext {
    explicit MenuContext(ResourceManager const* r) : r_(r) {}
    // The building calls drop their arguments and return the context itself, so chained calls go
    // on working. Only resources() carries information for the menu.
    InitContext& addInput(ID const&, PortDef const&) override { return *this; }
    InitContext& addOutput(ID const&, PortDef const&) override { return *this; }
    InitContext& addParameter(ID const&, ParamDef const&) override { return *this; }
    InitContext& setValue(ID const&, Value const&) override { return *this; }
    InitContext& connect(ID const&, ID const&) override { return *this; }
    InitContext& beginGroup(ID const&, String const&, GroupMode) override { return *this; }
    InitContext& endGroup() override { return *this; }
    Host const* host() const override { return nullptr; }
    ResourceManager const* resources() const override { return r_; }
    ResourceManager const* r_;
};

TEST_F(MLHost, ModelMenuIsNotSupportedWithoutResourcesOrOnAnOldSystem) {
    MLPluginHost host;
    host.initialize(ML::Plugin::kTarget_FaceDetection);
    ASSERT_EQ(host.models().size(), 1u);
    FileResourceProvider provider;
    // The folder behind the manager holds no learning resources. For the menu it matters only that
    // the pointer is not null.
    ResourceManager resources(provider, String(dir_.path()));
    auto const menu = [&](ResourceManager const* r) {
        MenuContext const ctx(r);
        std::vector<std::string> names;
        for (auto const& n : MLOperator::getModelNames(ctx, host)) names.push_back(n.str());
        return names;
    };
    std::vector<std::string> const notSupported{"Not Supported"};
    EXPECT_EQ(menu(&resources), std::vector<std::string>{"Test Faces"});
    EXPECT_EQ(menu(nullptr), notSupported);
    // The host still holds its model from the handshake, yet the menu changes. The version gate is
    // therefore asked again whenever the names are listed, not only when the library is loaded.
    mlOverrideSystemVersion("11.6");
    EXPECT_EQ(menu(&resources), notSupported);
}

TEST_F(MLHost, ParameterCallbacksAnswerMinusOneForUnknownIds) {
    MLPluginHost host;
    MLPluginHost::RenderState s;
    s.modelNum = 3;
    s.scale = 0.5;
    s.floatParam500 = 2.0f;
    // No parameter has the id 300, so the answer is -1, the same as for the unknown integer id 0
    // below. The index is ignored for the known ids: 200 with index 7 and 500 with index 9 still
    // give their single value.
    EXPECT_EQ(host.getFloatParam(&s, 300, 0), -1.0f);
    EXPECT_EQ(host.getFloatParam(&s, 200, 7), 0.5f);
    EXPECT_EQ(host.getFloatParam(&s, 500, 9), 2.0f);
    EXPECT_EQ(host.getFloatParam(&s, 504, 0), 1.5f);
    EXPECT_EQ(host.getIntParam(&s, 0, 0), -1);
    EXPECT_EQ(host.getIntParam(&s, 3, 5), 3);
    // The callback gives the stored value, 8 by default, even while parameter 502 is 0. Only the
    // cache key replaces it by 0 in that case.
    EXPECT_EQ(host.getIntParam(&s, 503, 0), 8);

    ::unsetenv("KYR_ML_DEVICE_ID");
    EXPECT_EQ(host.getDeviceId(&s), -1);
    ::setenv("KYR_ML_DEVICE_ID", " 7x", 1);
    // The number is read from the front of the text: leading blanks are skipped and whatever
    // follows the digits is dropped, so " 7x" gives 7. With the variable unset the answer above is
    // -1.
    EXPECT_EQ(host.getDeviceId(&s), 7);
    ::unsetenv("KYR_ML_DEVICE_ID");
    ::unsetenv("KYR_ML_BACKEND");
    auto const backend = host.getBackendName(&s);
    // Without a backend in the environment the host still returns a string object, an empty one,
    // and not null, so the library can read it without a check.
    ASSERT_TRUE(backend);
    EXPECT_TRUE(backend->empty());
    EXPECT_FALSE(host.getInputBuffer(&s, 0, 0).value);
}

// An input context with fixed parameter values.
struct Params : Operator::InputContext {
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto const it = values.find(id);
        // An id that is not in the map yields an empty Value. setupState then has to fall back on
        // its own defaults, and the cases below rely on this for everything they do not set.
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
    std::map<ID, Value> values;
};

TEST(MLOperatorSetupState, FieldsCountDoubleAndFieldDoubleDoublesTheRows) {
    struct Case {
        Operator::OutputContext::Field field;
        std::uint32_t flags;
        std::int32_t index, count, factor;
    };
    // With fields counted, time 10.5 becomes index 21 and 20 frames become 40 fields. Without,
    // 10.5 rounds up to 11 and the count stays 20. Only an even or odd field with flag bit 1 clear
    // counts double; kField_Frame behaves like no field.
    Case const cases[] = {
        {kField_Even, 0, 21, 40, 2},
        {kField_Odd, 0, 21, 40, 2},
        {kField_Even, 0x2, 11, 20, 1},  // flag bit 1: the host counts frames
        {kField_None, 0, 11, 20, 1},
        {kField_Frame, 0, 11, 20, 1},
    };
    for (auto const& c : cases) {
        Params in;
        in.values[ID("modelNum")] = Value(std::int32_t(2));
        Operator::OutputContext out;
        out.time = 10.5;
        out.duration = 20;
        out.field = c.field;
        out.flags = c.flags;
        auto const s = MLOperator::setupState(in, out, nullptr, nullptr);
        EXPECT_EQ(s.frameIndex, c.index);
        EXPECT_EQ(s.frameCount, c.count);
        EXPECT_EQ(s.fieldFactor, c.factor);
        EXPECT_EQ(s.modelNum, 2);
        // The record's own default is 1, the mirror; setupState sets the clamp instead. A record
        // built by hand and one made by setupState thus treat frames outside the clip differently.
        EXPECT_EQ(s.frameIndexMode, 0);
        EXPECT_EQ(s.intParam503, 8);
        EXPECT_EQ(s.floatParam504, 1.5f);
        EXPECT_EQ(s.layerName, "input");
    }

    for (auto const& [mode, interlaced, height] :
         {std::tuple{Value(std::uint32_t(1)), true, 1080}, std::tuple{Value(1.7), true, 1080},
          std::tuple{Value(true), true, 1080}, std::tuple{Value(std::uint32_t(0)), true, 540},
          std::tuple{Value(std::uint32_t(2)), false, 540}}) {
        // The mode may come as an integer, a float or a bool: 1, 1.7 and true all double the rows
        // of an interlaced picture. Mode 0 leaves them alone, and so does mode 2 when the picture
        // is not interlaced.
        Params in;
        in.values[ID("deInterlace")] = mode;
        Operator::OutputContext out;
        out.size = {1920, 540};
        out.interlaced = interlaced;
        out.field = kField_Even;
        out.dod = Box(0, 0, 1920, 540);
        out.roi = Box(0, 11, 1920, 101);
        out.downsample = {1.0f, 0.5f};
        // Changes the output context in place besides returning the record. With doubling, 540
        // rows become 1080, the region's rows 11 to 101 become 22 to 202, and the vertical scale
        // goes from 0.5 to 1. The record's domain is taken after that change.
        auto const s = MLOperator::setupState(in, out, nullptr, nullptr);
        EXPECT_EQ(out.size.height, height);
        int const l = height / 540;
        EXPECT_EQ(out.dod, Box(0, 0, 1920, 540 * l));
        EXPECT_EQ(out.roi, Box(0, 11 * l, 1920, 101 * l));
        EXPECT_EQ(out.downsample.y, 0.5f * l);
        EXPECT_EQ(s.domain, out.dod);
    }
}

// The user pointer reaches the function just as it was given to getCachedOrCompute, which lets the
// test count computations. It is dereferenced unchecked here, so this function may only be paired
// with the address of an int.
ML::Status fillSeven(void*, void* user, ML::Buffer* buffer) {
    ++*static_cast<int*>(user);
    std::fill_n(static_cast<char*>(buffer->data()), buffer->getSize(), 7);
    return 0;
}
ML::Status refuse(void*, void*, ML::Buffer*) { return 2; }

TEST_F(MLHost, CacheKeepsSixEntriesAndShrinksToTwoAfterAMinuteIdle) {
    MLPluginHost host;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Replaces the clock of the idle check, so a minute or an hour passes by adding to a variable
    // instead of by waiting.
    host.setClock([&] { return now; });
    MLPluginHost::RenderState s;
    s.instanceKey = "clip";
    int computed = 0;
    auto name = [](int i) { return ML::StringTImp<char>::make("r" + std::to_string(i)); };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(host.getCachedOrCompute(&s, &computed, name(i), 16, &fillSeven).status, 0);
    EXPECT_EQ(computed, 8);
    // Eight entries stay although kCacheMinEntries is 6. Eviction needs both more than six entries
    // and more than kCacheMaxBytes, and 8 buffers of 16 bytes come to only 128.
    EXPECT_EQ(host.cacheSize(), 8u);
    EXPECT_TRUE(host.cacheTimerRunning());

    // A hit computes nothing; a miss without function and getCached in prepare give no buffer.
    auto const hit = host.getCachedOrCompute(&s, &computed, name(3), 16, &fillSeven);
    EXPECT_EQ(computed, 8);
    ASSERT_TRUE(hit.value);
    // Index 15 is the last of the 16 bytes, so the hit returns the whole buffer as it was filled
    // the first time.
    EXPECT_EQ(static_cast<char*>(hit.value->data())[15], 7);
    EXPECT_FALSE(host.getCachedOrCompute(&s, nullptr, name(99), 16, nullptr).value);
    s.command = ML::Plugin::kPrepare;
    EXPECT_FALSE(host.getCached(&s, name(3)).value);
    // Puts the command back, since the lookups below would find nothing while the record still
    // says prepare.
    s.command = ML::Plugin::kRender;
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    // A failed computation is returned but not kept.
    EXPECT_EQ(host.getCachedOrCompute(&s, nullptr, name(50), 16, &refuse).status, 2);
    // Still eight: neither the miss without a function nor the refused computation left an entry
    // behind, so a later request for either name starts afresh.
    EXPECT_EQ(host.cacheSize(), 8u);

    // The smoothing value enters the key only when the switch is neither 0 nor 1.
    s.intParam503 = 5;
    // The key stays "clip_r3_0_0__0", because 503 is written as 0 while 502 is 0. With 502 set to
    // 2 it becomes "clip_r3_2_5__0", which is not in the cache.
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    s.intParam502 = 2;
    EXPECT_FALSE(host.getCached(&s, name(3)).value);
    s.intParam502 = 0;

    now += std::chrono::seconds(60);
    host.timerFunc();
    // At exactly 60 s nothing goes, because the idle time has to exceed kCacheIdleLimit. One
    // second more brings the cache down to two entries.
    EXPECT_EQ(host.cacheSize(), 8u);
    now += std::chrono::seconds(1);
    host.timerFunc();
    EXPECT_EQ(host.cacheSize(), 2u);
    // The figures are peaks, not what is left after clearing: 8 entries and 8 × 16 = 128 bytes.
    // Had the refused buffer been counted, they would read 9 and 144.
    EXPECT_NE(log_.text_.find("MLCache, \"clear\", maxBytes: 128, max elements: 8, premature evictions: 0\n"),
              std::string::npos)
        << log_.text_;
    // The most recently used entries stay; only the next use arms the check again.
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    now += std::chrono::seconds(3600);
    host.timerFunc();
    // Another hour changes nothing, since idle clearing goes down to kCacheIdleEntries and not to
    // an empty cache. The two that stayed are r3, which was read again after the filling, and r7,
    // the last one made.
    EXPECT_EQ(host.cacheSize(), 2u);
    EXPECT_EQ(host.getCachedOrCompute(&s, &computed, name(0), 16, &fillSeven).status, 0);
    EXPECT_EQ(computed, 9);  // evicted before: computed again
}


// ---- what the library sees (its record of the Initialize call) ---------------------------------------

TEST_F(MLHost, TheLibraryReadsUnknownIdsTheEnvironmentAndTheLoggerAsTheHostAnswers) {
    struct Case {
        char const* device;  // null: unset
        char const* seen;
    };
    // An unset variable and a text without a leading number both give -1, but only the second is
    // worth a log line. The check at the end of the loop tells them apart by whether device is
    // null.
    Case const cases[] = {{nullptr, "device=-1"}, {"3", "device=3"}, {" 7x", "device=7"}, {"x7", "device=-1"}};
    ::unsetenv("KYR_ML_BACKEND");
    MLPluginHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seen);
        if (c.device) ::setenv("KYR_ML_DEVICE_ID", c.device, 1);
        else ::unsetenv("KYR_ML_DEVICE_ID");
        // Empties the record so that each round sees just the two lines of its own handshake;
        // otherwise the lines of earlier rounds would still stand before them.
        std::ofstream(dir_.file("record"), std::ios::trunc);
        log_.text_.clear();
        host.initialize(ML::Plugin::kTarget_FaceDetection);
        std::vector<std::string> const r = record();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_NE(r[1].find(std::string("p300=-1 i0=-1 ") + c.seen + " backend='' level="), std::string::npos) << r[1];
        // No exception reaches the library: a value without a leading integer is answered -1, logged.
        EXPECT_EQ(log_.text_.find("KYR_ML_DEVICE_ID") != std::string::npos, std::string(c.seen) == "device=-1" && c.device)
            << log_.text_;
    }
    ::unsetenv("KYR_ML_DEVICE_ID");
}

TEST_F(MLHost, ModelsTheLibraryDoesNotNameAreLeftOut) {
    struct Suites {
        // Id 100 asks for the number of models, here three. All other ids give 0.
        static std::int32_t count(std::int32_t, std::int32_t id, std::int32_t) { return id == 100 ? 3 : 0; }
        static ML::StringT<char>* text(std::int32_t, std::int32_t id, std::int32_t index) {
            // Model 1 has an identifier and a third text but no display name. One missing text is
            // enough for the host to drop the whole model.
            if (index == 1 && id == 101) return nullptr;
            return new ML::StringTImp<char>("m" + std::to_string(index) + "-" + std::to_string(id));
        }
    };
    MLPluginHost host;
    MLPluginHost::RenderState s;
    // Calls the callback directly, as the library would during the handshake, so the list comes
    // from these two functions and no library call is needed.
    host.setQuerySuites(&s, ML::Plugin::BackendQuerySuite{&Suites::count}, ML::Plugin::PluginQuerySuite{&Suites::text});
    auto const models = host.models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0], (MLPluginHost::Model{"m0-102", "m0-101", "m0-103"}));
    // The library's model 2 has moved up to place 1. A place in models() therefore equals the
    // library's own index only as long as nothing was left out before it.
    EXPECT_EQ(models[1][1], "m2-101");
}

// ---- the result cache's keys, bounds and failures ---------------------------------------------------

ML::Status nothing(void*, void*, ML::Buffer*) { return 0; }

TEST_F(MLHost, CacheKeysBoundsAndBuffersItCannotHave) {
    MLPluginHost host;
    MLPluginHost::RenderState s;
    s.modelNum = 1;
    // The leading "_" follows an empty instance key and the double "_" encloses an empty cache
    // tag; the last part is the model number. The second 0 stands in for 503, whose stored value
    // is 8.
    EXPECT_EQ(host.makeCacheKey(&s, ML::StringTImp<char>::make("a")), "_a_0_0__1");
    // Taken as unsigned, -3 is 4294967293 and so above 1, which puts 503 into the key as 8. The
    // key text itself still shows the signed number.
    s.intParam502 = -3;  // compared unsigned: the smoothing value enters the key
    EXPECT_EQ(host.makeCacheKey(&s, ML::StringTImp<char>::make("a")), "_a_-3_8__1");
    s.intParam502 = 0;

    // Six entries of 1,000,000,000 bytes (never touched, so never resident) and a seventh: the
    // least recently used goes first, leaving six and 6,000,000,000 bytes.
    auto name = [](int i) { return ML::StringTImp<char>::make("big" + std::to_string(i)); };
    for (int i = 0; i < 7; ++i) ASSERT_EQ(host.getCachedOrCompute(&s, nullptr, name(i), 1000000000, &nothing).status, 0);
    EXPECT_EQ(host.cacheSize(), 6u);
    // Still above kCacheMaxBytes: the minimum of six entries wins over the byte limit. With the
    // seventh entry both limits were exceeded, so one entry went, and then eviction stopped at
    // six.
    EXPECT_EQ(host.cacheBytes(), 6000000000ULL);
    EXPECT_FALSE(host.getCached(&s, name(0)).value);
    // The evicted key computed again counts one premature eviction.
    EXPECT_EQ(host.cachePrematureEvictions(), 0u);
    // The failed lookup two lines up did not count; only computing an evicted key again does. The
    // size is not part of the key, so a 16-byte buffer under the same name counts as the same
    // entry.
    ASSERT_EQ(host.getCachedOrCompute(&s, nullptr, name(0), 16, &nothing).status, 0);
    EXPECT_EQ(host.cachePrematureEvictions(), 1u);

    // A buffer that cannot be allocated is status 2, logged, and nothing is thrown into the library.
    log_.text_.clear();
    auto const none = host.getCachedOrCompute(&s, nullptr, name(99), std::int64_t(1) << 62, &nothing);
    EXPECT_EQ(none.status, 2);
    EXPECT_FALSE(none.value);
    EXPECT_NE(log_.text_.find("no buffer of"), std::string::npos) << log_.text_;
}

// ---- the image exchange ----------------------------------------------------------------------------

TEST(MLHostFrames, IndicesPositionsAndTimes) {
    Operator::OutputContext out;
    out.duration = 5;
    MLPluginHost::RenderState s;
    s.out = &out;
    struct Case {
        std::int32_t mode, frame, index;
    };
    // With five frames the mirror turns about 0 and 4 without repeating them, a period of 8: 5
    // gives 8 - 5 = 3, and -5 gives first 5 and then 3. Mode 2 lets 7 stop at 5, one past the last
    // frame, and mode 3 clamps to 4 as mode 0 does.
    Case const cases[] = {{1, 5, 3}, {1, 7, 1}, {1, -1, 1}, {1, -5, 3}, {1, 2, 2}, {0, 7, 4},
                          {0, -2, 0}, {2, 7, 5}, {2, -1, 0}, {3, 9, 4}};
    for (Case const& c : cases) {
        s.frameIndexMode = c.mode;
        EXPECT_EQ(MLPluginHost::normalizeFrameNumber(c.frame, c.mode == 1, s), c.index) << c.mode << " " << c.frame;
    }
    // A clip of one frame would give the mirror a period of 2 × (1 - 1) = 0, which cannot serve as
    // a divisor, so each index has to come out as 0 by itself.
    out.duration = 1;
    s.frameIndexMode = 1;
    for (std::int32_t f : {-4, 0, 3}) EXPECT_EQ(MLPluginHost::normalizeFrameNumber(f, true, s), 0);
    // Fields counted: ten fields, field 3 at position 1.5.
    out.duration = 5;
    out.field = kField_Even;
    // Ten fields have indices 0 to 9 and a mirror period of 18, so 12 gives 18 - 12 = 6.
    EXPECT_EQ(MLPluginHost::normalizeFrameNumber(12, true, s), 6);
    EXPECT_EQ(MLPluginHost::convertIndexToFrame(3, s), 1.5);
    out.field = kField_None;
    EXPECT_EQ(MLPluginHost::convertIndexToFrame(3, s), 3.0);
    // A frame ratio of 2: frame 3 reads the input at 1.5; times are kept to 1/1024.
    s.timeDivisor = 2;
    EXPECT_EQ(MLPluginHost::convertSrcFrameToTime(3, s), 1.5);
    s.timeDivisor = 3;
    // A third of a frame is 341.33 parts of 1024, cut to 341. Requests for the same frame thus
    // yield an identical time.
    EXPECT_EQ(MLPluginHost::convertSrcFrameToTime(1, s), 341.0 / 1024.0);
}

// Serves "input" at any time as a one-pixel picture whose red is the time; counts every request.
struct Clip : Operator::InputContext {
    // Mutable because the interface's methods are const; the two lists are how the test sees which
    // times were asked for, and how often.
    mutable std::vector<double> prepared, evaluated;
    void prepare(ID const&, Operator::OutputContext& out) const override { prepared.push_back(out.time); }
    void eval(ID const&, Operator::EvalContext& ctx) const override {
        evaluated.push_back(ctx.output.time);
        boost::intrusive_ptr<Image> p(new Image(Image::Descriptor{{4, 4}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                  Image::ALPHA_PREMULT, Box(0, 0, 4, 4)}));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                float* q = p->row<float>(y) + x * 4;
                q[0] = float(ctx.output.time), q[1] = q[2] = 0, q[3] = 1;
            }
        ctx.image = p;
    }
    Value getParam(ID const&, double = kCurrentTime) const override { return Value(); }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(0, 0, 4, 4); }
    bool outputDodResizingEnabled() const override { return false; }
};

TEST_F(MLHost, InputFramesAreFetchedOncePerCallAndOutputsDescribedAtTheirScale) {
    MLPluginHost host;
    Clip clip;
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = cpu.get();
    ctx.output.duration = 5;
    ctx.output.field = kField_Even;  // fields counted: ten
    MLPluginHost::RenderState s;
    s.in = &clip;
    s.out = &ctx.output;
    s.frameIndexMode = 1;
    s.domain = Box(0, 0, 960, 540);
    s.scale = 2;

    // Prepare: descriptors; field 3 is the second field of frame 1.5, prepared once.
    host.getInputImage(&s, 3, {}, 0);
    host.getInputImage(&s, 3, {}, 0);
    ASSERT_EQ(s.inputs.size(), 1u);
    // Index 3 is odd, hence the second field of position 1.5. The name of the entry carries the
    // field, so the two fields of one frame stay separate entries.
    EXPECT_NE(s.inputs.begin()->first.find("input diOff field2"), std::string::npos) << s.inputs.begin()->first;
    EXPECT_EQ(clip.prepared, std::vector<double>{1.5});
    auto const described = host.getOutputImage(&s, 0, 0);
    ASSERT_TRUE(described.value);
    ML::Image::Rect const r = described.value->getRect();
    // The described box is the domain times the scale: 960 × 2 by 540 × 2. No output image is
    // needed for it, as the prepare hands over descriptions only.
    EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1}), (std::vector<int>{0, 0, 1920, 1080}));

    // Render: the same frame asked twice in a call is evaluated once.
    s.phase = 4;
    s.eval = &ctx;
    // The record stands for one library call. Emptying the table makes it stand for the next one,
    // so the entry left by the prepare, which has no pixels, cannot answer a request that needs
    // them.
    s.inputs.clear();
    auto const a = host.getInputImage(&s, 3, {}, 0);
    auto const b = host.getInputImage(&s, 3, {}, 0);
    ASSERT_TRUE(a.value && b.value);
    EXPECT_EQ(clip.evaluated, std::vector<double>{1.5});
    // Clip writes the time into the red sample, so 1.5 here shows that the picture of the right
    // position arrived, not just any picture.
    EXPECT_EQ(static_cast<float const*>(a.value->getData())[0], 1.5f);
    // Without an output image in the render stage nothing is padded and nothing dereferenced.
    EXPECT_FALSE(host.getOutputImage(&s, 0, 0).value);
}

// Serves "input" as one picture at any time.
struct Still : Operator::InputContext {
    boost::intrusive_ptr<Image> picture;
    void prepare(ID const&, Operator::OutputContext&) const override {}
    // Hands out the same picture object each time. The tests compute their expected values from it
    // after the host has run, so they rely on its samples being left alone.
    void eval(ID const&, Operator::EvalContext& ctx) const override { ctx.image = picture; }
    Value getParam(ID const&, double = kCurrentTime) const override { return Value(); }
    Box getDOD(ID const&, double = kCurrentTime) const override { return picture->dod; }
    bool outputDodResizingEnabled() const override { return false; }
};

// A picture whose every byte is a function of its place, with alpha neither 0 nor 1 and, in float,
// one sample that is not a number on the first row.
boost::intrusive_ptr<Image> patterned(Image::Format format, Box dod) {
    boost::intrusive_ptr<Image> p(new Image(Image::Descriptor{{dod.width(), dod.height()}, format,
                                                              Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, dod}));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                int const k = x * 13 + y * 7 + c * 29 + 970;  // positive over every box here
                // Alpha runs from 0.25 to 0.75, so premultiplying changes every colour sample that
                // is not 0. The offset in k keeps it positive, since % of a negative number would
                // give a negative sample.
                float const v = c == 3 ? 0.25f + 0.5f * float(k % 7) / 6 : float(k % 97) / 96;
                if (format == Image::kFormat_Float) p->row<float>(y)[(x - dod.x0) * 4 + c] = v;
                if (format == Image::kFormat_UInt8) p->row<std::uint8_t>(y)[(x - dod.x0) * 4 + c] = std::uint8_t(v * 255);
                // 0x3000 is 0.125, and adding up to 255 × 8 = 2040 reaches 0x37F8, about 0.498.
                // All samples are therefore normal and positive, which the decoding in sampleOf()
                // requires.
                if (format == Image::kFormat_Half)  // binary16 of a value in [0, 1] with 8 bits of fraction
                    p->row<std::uint16_t>(y)[(x - dod.x0) * 4 + c] = std::uint16_t(0x3000 + int(v * 255) * 8);
            }
    // The green sample of the first pixel. In a picture of fewer than 40 rows every row is hashed,
    // so a sample left unmended there would change the key.
    if (format == Image::kFormat_Float) p->row<float>(dod.y0)[1] = std::numeric_limits<float>::quiet_NaN();
    return p;
}

// Sample c (red, green, blue, alpha) as a float: 8-bit (stored blue, green, red, alpha) over 255,
// binary16 decoded from its bits.
float sampleOf(Image const& picture, int x, int y, int c) {
    std::size_t const i = std::size_t(x - picture.dod.x0) * 4 + c;
    // Goes back to the start of the pixel and swaps red and blue: c = 0 reads byte 2, c = 2 reads
    // byte 0, green and alpha stay in place.
    if (picture.format == Image::kFormat_UInt8) return float(picture.row<std::uint8_t>(y)[i - c + (c == 3 ? 3 : 2 - c)]) / 255;
    if (picture.format == Image::kFormat_Float) return picture.row<float>(y)[i];
    std::uint16_t const h = picture.row<std::uint16_t>(y)[i];
    int const exponent = (h >> 10) & 31, fraction = h & 1023;  // the pattern is positive and normal
    // The 25 is the exponent bias of 15 plus the 10 fraction bits: 0x3000 has exponent 12 and
    // fraction 0, so 1024 × 2^-13 = 0.125.
    return std::ldexp(float(1024 + fraction), exponent - 25);
}

// The frame as the library would be handed it with straight alpha: float samples of the picture
// where it has them, 0 elsewhere over the box, samples that are not finite read as 0.
boost::intrusive_ptr<Image> paddedByHand(Image const& picture, Box box) {
    boost::intrusive_ptr<Image> p(new Image(Image::Descriptor{{box.width(), box.height()}, Image::kFormat_Float,
                                                              picture.channelMask, Image::ALPHA_STRAIGHT, box}));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                bool const inside = x >= picture.dod.x0 && x < picture.dod.x1 && y >= picture.dod.y0 && y < picture.dod.y1;
                float const v = inside ? sampleOf(picture, x, y, c) : 0.0f;
                p->row<float>(y)[(x - box.x0) * 4 + c] = std::isfinite(v) ? v : 0.0f;
            }
    return p;
}

TEST_F(MLHost, InstanceKeyIsTheFingerprintOfFrameZeroAsTheLibraryWouldBeHandedIt) {
    struct Case {
        Image::Format format;
        Box source, output;
        double scale;
        bool straight, swizzle;
    };
    Case const cases[] = {
        {Image::kFormat_Float, Box(0, 0, 37, 13), Box(0, 0, 40, 16), 1, true, false},    // padded, under 20 rows
        {Image::kFormat_Float, Box(5, 7, 45, 70), Box(0, 0, 48, 83), 1, true, false},    // offset, 83 rows
        {Image::kFormat_UInt8, Box(-3, 2, 30, 50), Box(0, 0, 32, 45), 1, true, false},   // cut left, padded
        {Image::kFormat_Half, Box(0, 0, 50, 61), Box(2, 3, 40, 41), 1, true, false},     // covered: its own box
        {Image::kFormat_UInt8, Box(0, 0, 20, 20), Box(-4, -4, 24, 31), 1, false, true},  // premultiplied, swizzled
        {Image::kFormat_Half, Box(1, 1, 33, 24), Box(0, 0, 40, 40), 1, false, false},
        {Image::kFormat_Float, Box(0, 0, 30, 45), Box(0, 0, 64, 100), 2, false, false},  // enlarged: never padded
    };
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (Case const& c : cases) {
        Still clip;
        clip.picture = patterned(c.format, c.source);
        Operator::EvalContext ctx;
        ctx.output.engine = cpu.get();
        ctx.output.duration = 12.5;
        if (c.straight) ctx.output.flags |= Operator::OutputContext::kFlag_StraightAlpha;
        // Makes a new record for each use, because a record collects frames in its input table and
        // initInstanceKey changes it. The frame index is 3, so frame 0 is needed for the key alone
        // unless a case sets it otherwise.
        auto const state = [&] {
            MLPluginHost::RenderState s;
            s.in = &clip;
            s.out = &ctx.output;
            s.eval = &ctx;
            s.phase = MLPluginHost::RenderState::kPixels;
            s.scale = c.scale;
            s.swizzle = c.swizzle;
            s.frameCount = 10;
            s.frameIndex = 3;
            s.output = cpu->create(Image::Descriptor{{c.output.width(), c.output.height()}, c.format,
                                                     Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, c.output},
                                   Image::kType_Host);
            return s;
        };
        MLPluginHost host;
        MLPluginHost::RenderState s = state();
        host.initInstanceKey(s);
        // The whole frame as the host hands it to the library, fingerprinted.
        MLPluginHost::RenderState whole = state();
        // This record has no key request pending, so the host returns the frame itself. The key
        // made directly from the rows above must equal the hash of this fully converted and padded
        // picture.
        auto const frame = host.getInputImage(&whole, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        ASSERT_TRUE(frame.value);
        // The 13 is the duration of 12.5 rounded up. The record's frameCount of 10 plays no part
        // in the key.
        EXPECT_EQ(s.instanceKey, getImageHash(frame.value, 13)) << c.source.y1;
        // paddedByHand neither premultiplies nor reorders channels, so only the straight,
        // unswizzled cases can be compared with it.
        if (c.straight && !c.swizzle) {
            // Padding applies at scale 1 when the source does not cover the output box. The 37 ×
            // 13 source in a 40 × 16 box is padded; the box (2, 3, 40, 41) lies inside its source,
            // so that frame keeps its own box.
            bool const padded = c.scale == 1 && c.output.intersect(c.source) != c.output;
            auto const byHand = paddedByHand(*clip.picture, padded ? c.output : c.source);
            EXPECT_EQ(s.instanceKey, getImageHash(ML::Ptr<ML::Image>(new MLImageImp(byHand)), 13)) << c.source.y1;
        }
        EXPECT_EQ(s.keyRequest, MLPluginHost::RenderState::kKeyNone);
        EXPECT_TRUE(s.inputs.empty()) << "the key alone keeps no frame";
        // Rendering frame 0 itself: the same key, and the frame is kept for the library's request.
        MLPluginHost::RenderState atZero = state();
        atZero.frameIndex = 0;
        host.initInstanceKey(atZero);
        EXPECT_EQ(atZero.instanceKey, s.instanceKey) << c.source.y1;
        ASSERT_EQ(atZero.inputs.size(), 1u);
        EXPECT_TRUE(atZero.inputs.begin()->second.image);
    }
}

// A host with frames of its own: its frame 0 is what is fingerprinted.
class OwnFrames : public MLPluginHost {
public:
    boost::intrusive_ptr<Image> own;
    // Ignores the key request in the record and returns a plain picture. The base class therefore
    // cannot count on an answer that is already a key, and has to hash the picture when the
    // request is not marked as made.
    ML::Result<ML::Ptr<ML::Image>> getInputImage(void*, std::int32_t, ML::Image::Rect, ML::Plugin::Layer) override {
        ML::Result<ML::Ptr<ML::Image>> r;
        r.value = ML::Ptr<ML::Image>(new MLImageImp(own));
        return r;
    }
};

TEST_F(MLHost, InstanceKeyOfAHostWithItsOwnFramesFingerprintsItsFrame) {
    Still clip;
    clip.picture = patterned(Image::kFormat_Float, Box(0, 0, 24, 30));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = cpu.get();
    ctx.output.duration = 4;
    OwnFrames host;
    host.own = patterned(Image::kFormat_UInt8, Box(3, 3, 19, 41));
    MLPluginHost::RenderState s;
    s.in = &clip;
    s.out = &ctx.output;
    s.eval = &ctx;
    s.phase = MLPluginHost::RenderState::kPixels;
    host.initInstanceKey(s);
    EXPECT_EQ(s.instanceKey, getImageHash(*host.own, 4));
    MLPluginHost base;
    // A copy of the record with the key cleared, given to a plain host, which reads the clip and
    // not the 8-bit picture. The last check rules out that the two keys differ merely because the
    // second one was not made.
    MLPluginHost::RenderState b = s;
    b.instanceKey.clear();
    base.initInstanceKey(b);
    EXPECT_NE(b.instanceKey, s.instanceKey);
    EXPECT_FALSE(b.instanceKey.empty());
}

// ---- the operator base -----------------------------------------------------------------------------

TEST(MLOperatorOffsets, ScaledAboutTheCentre) {
    // The offset is the size minus the scaled size, times the centre: (1920 - 3840) × 0.5 = -960,
    // and at half size (1920 - 960) × 0.5 = 480.
    EXPECT_EQ(calcOffset(Size{1920, 1080}, 2.0f, Point2D{0.5f, 0.5f}), (Point{-960, -540}));
    EXPECT_EQ(calcOffset(Size{1920, 1080}, 0.5f, Point2D{0.5f, 0.5f}), (Point{480, 270}));
    // In the form with two boxes, enlarging gives a positive offset: twice the size about the
    // middle of a 100-wide box moves by 50. An empty first box gives no offset at all.
    EXPECT_EQ(calcOffset(Box(0, 0, 100, 100), Box(0, 0, 100, 100), 2.0f, Point2D{0.5f, 0.5f}), (Point{50, 50}));
    EXPECT_EQ(calcOffset(Box(), Box(0, 0, 100, 100), 2.0f, Point2D{0.5f, 0.5f}), (Point{0, 0}));
    EXPECT_EQ(deInterlaceItems().size(), 3u);
    EXPECT_EQ(frameRateItems().size(), 12u);
}

}  // namespace
}  // namespace fxx::MLPluginHost_test
