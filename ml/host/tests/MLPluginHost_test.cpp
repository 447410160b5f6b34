// The learning-library host against our stand-in library (platform/mlplugin), loaded by path as
// the service loads it, in the library's test mode: handshake, statuses and their log lines, the
// version gate, the render state the operators start from and the result cache.
#include "ml/host/MLPluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "ml/host/MLOperator.h"
#include "tests/support/TempDir.h"

namespace fxx::MLPluginHost_test {
namespace {

class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

std::vector<std::string> lines(std::string const& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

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
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(&log_);
        saved_ = MLPluginHost::s_MLPath;
        MLPluginHost::s_MLPath = FXX_ML_FOLDER;
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        Log::instance()->removeHandler(&log_);
        MLPluginHost::s_MLPath = saved_;
        mlOverrideSystemVersion("");
        ::unsetenv("FXX_ML_ANSWER");
        ::unsetenv("FXX_ML_RECORD");
        ::unsetenv("FXX_ML_TEST");
    }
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
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "command=2 target=6 status=0");
    EXPECT_EQ(calls[1], "command=1 target=6 status=0");
    ASSERT_EQ(host.models().size(), 1u);
    EXPECT_EQ(host.models()[0], (MLPluginHost::Model{"faces-test", "Test Faces", "marker colour matte"}));
    EXPECT_EQ(log_.text_, "");

    ::unsetenv("FXX_ML_TEST");
    MLPluginHost real;
    real.initialize(ML::Plugin::kTarget_FaceDetection);
    ASSERT_EQ(real.models().size(), 1u);
    EXPECT_EQ(real.models()[0][1], "Faces (Haar cascade)");
}

TEST_F(MLHost, TargetWithoutModelLogsTheEmptyList) {
    MLPluginHost host;
    host.initialize(ML::Plugin::Target(7));  // a target no model of the library serves
    EXPECT_TRUE(host.models().empty());
    EXPECT_EQ(log_.text_, "Error: mlOp getHost() - models list is empty\n");
}

TEST_F(MLHost, MissingLibraryIsLoggedAndEveryCallFailsWithTwo) {
    MLPluginHost::s_MLPath = dir_.path();  // no bin/libMLPlugin.dylib there
    MLPluginHost host;
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(log_.text_, "Error: MLPluginHost::MLPluginHost() - ML Library Failed to Load\n");
    log_.text_.clear();
    MLPluginHost::RenderState state;
    state.command = ML::Plugin::kRender;
    EXPECT_EQ(host.main(&state), 2);
    EXPECT_EQ(log_.text_, "Error: MLPluginHost::main() - ML main is null\n");
    log_.text_.clear();
    host.initialize(ML::Plugin::kTarget_FaceDetection);
    EXPECT_NE(log_.text_.find("ML GetQuerySuites returned an error: 2"), std::string::npos);
}

TEST_F(MLHost, StatusesAndThrowsAreReportedAsTheHostDocuments) {
    struct Case {
        char const* script;
        std::int32_t status;
        char const* logged;  // empty: nothing
    };
    Case const cases[] = {
        {"status 1 0\n", 0, ""},
        {"status 1 1\n", 1, ""},
        {"status 1 2\n", 2, "Error: MLPluginHost::main() - ML main returned an error: 2 ML::Status::Error\n"},
        {"status 1 -1\n", -1, "Error: MLPluginHost::main() - ML main returned an error: -1 ML::Status::Error\n"},
        {"throw 1 model file missing\n", 2, "ERROR: ML main threw exception: model file missing\n"},
    };
    MLPluginHost host;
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
    for (char const* bad : {"status one 2\n", "models\n", "status 1 2 3\n", "frobnicate 1\n", "throw 4\n"}) {
        SCOPED_TRACE(bad);
        answer(std::string("status 1 2\n") + bad);
        log_.text_.clear();
        MLPluginHost::RenderState state;
        state.command = ML::Plugin::kInitialize;
        EXPECT_EQ(host.main(&state), 0);  // the refused file's "status 1 2" does not apply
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
    mlOverrideSystemVersion("11.7.2");
    EXPECT_FALSE(mlRenderAllowed());
    MLPluginHost host;
    EXPECT_FALSE(host.loaded());
    mlOverrideSystemVersion("12.0");
    EXPECT_TRUE(mlRenderAllowed());
    // Set once by the first call of the process, whatever the version was then.
    EXPECT_NE(std::getenv("HVD_ML_OVERRIDE_OSX_VERSION"), nullptr);
}

TEST_F(MLHost, ParameterCallbacksAnswerMinusOneForUnknownIds) {
    MLPluginHost host;
    MLPluginHost::RenderState s;
    s.modelNum = 3;
    s.scale = 0.5;
    s.floatParam500 = 2.0f;
    EXPECT_EQ(host.getFloatParam(&s, 300, 0), -1.0f);
    EXPECT_EQ(host.getFloatParam(&s, 200, 7), 0.5f);
    EXPECT_EQ(host.getFloatParam(&s, 500, 9), 2.0f);
    EXPECT_EQ(host.getFloatParam(&s, 504, 0), 1.5f);
    EXPECT_EQ(host.getIntParam(&s, 0, 0), -1);
    EXPECT_EQ(host.getIntParam(&s, 3, 5), 3);
    EXPECT_EQ(host.getIntParam(&s, 503, 0), 8);

    ::unsetenv("KYR_ML_DEVICE_ID");
    EXPECT_EQ(host.getDeviceId(&s), -1);
    ::setenv("KYR_ML_DEVICE_ID", " 7x", 1);
    EXPECT_EQ(host.getDeviceId(&s), 7);
    ::unsetenv("KYR_ML_DEVICE_ID");
    ::unsetenv("KYR_ML_BACKEND");
    auto const backend = host.getBackendName(&s);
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
        EXPECT_EQ(s.frameIndexMode, 0);
        EXPECT_EQ(s.intParam503, 8);
        EXPECT_EQ(s.floatParam504, 1.5f);
        EXPECT_EQ(s.layerName, "input");
    }

    for (auto const& [mode, interlaced, height] :
         {std::tuple{Value(std::uint32_t(1)), true, 1080}, std::tuple{Value(1.7), true, 1080},
          std::tuple{Value(true), true, 1080}, std::tuple{Value(std::uint32_t(0)), true, 540},
          std::tuple{Value(std::uint32_t(2)), false, 540}}) {
        Params in;
        in.values[ID("deInterlace")] = mode;
        Operator::OutputContext out;
        out.size = {1920, 540};
        out.interlaced = interlaced;
        out.field = kField_Even;
        out.dod = Box(0, 0, 1920, 540);
        out.roi = Box(0, 11, 1920, 101);
        out.downsample = {1.0f, 0.5f};
        auto const s = MLOperator::setupState(in, out, nullptr, nullptr);
        EXPECT_EQ(out.size.height, height);
        int const l = height / 540;
        EXPECT_EQ(out.dod, Box(0, 0, 1920, 540 * l));
        EXPECT_EQ(out.roi, Box(0, 11 * l, 1920, 101 * l));
        EXPECT_EQ(out.downsample.y, 0.5f * l);
        EXPECT_EQ(s.domain, out.dod);
    }
}

ML::Status fillSeven(void*, void* user, ML::Buffer* buffer) {
    ++*static_cast<int*>(user);
    std::fill_n(static_cast<char*>(buffer->data()), buffer->getSize(), 7);
    return 0;
}
ML::Status refuse(void*, void*, ML::Buffer*) { return 2; }

TEST_F(MLHost, CacheKeepsSixEntriesAndShrinksToTwoAfterAMinuteIdle) {
    MLPluginHost host;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    host.setClock([&] { return now; });
    MLPluginHost::RenderState s;
    s.instanceKey = "clip";
    int computed = 0;
    auto name = [](int i) { return ML::StringTImp<char>::make("r" + std::to_string(i)); };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(host.getCachedOrCompute(&s, &computed, name(i), 16, &fillSeven).status, 0);
    EXPECT_EQ(computed, 8);
    EXPECT_EQ(host.cacheSize(), 8u);
    EXPECT_TRUE(host.cacheTimerRunning());

    // A hit computes nothing; a miss without function and getCached in prepare give no buffer.
    auto const hit = host.getCachedOrCompute(&s, &computed, name(3), 16, &fillSeven);
    EXPECT_EQ(computed, 8);
    ASSERT_TRUE(hit.value);
    EXPECT_EQ(static_cast<char*>(hit.value->data())[15], 7);
    EXPECT_FALSE(host.getCachedOrCompute(&s, nullptr, name(99), 16, nullptr).value);
    s.command = ML::Plugin::kPrepare;
    EXPECT_FALSE(host.getCached(&s, name(3)).value);
    s.command = ML::Plugin::kRender;
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    // A failed computation is returned but not kept.
    EXPECT_EQ(host.getCachedOrCompute(&s, nullptr, name(50), 16, &refuse).status, 2);
    EXPECT_EQ(host.cacheSize(), 8u);

    // The smoothing value enters the key only when the switch is neither 0 nor 1.
    s.intParam503 = 5;
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    s.intParam502 = 2;
    EXPECT_FALSE(host.getCached(&s, name(3)).value);
    s.intParam502 = 0;

    now += std::chrono::seconds(60);
    host.timerFunc();
    EXPECT_EQ(host.cacheSize(), 8u);
    now += std::chrono::seconds(1);
    host.timerFunc();
    EXPECT_EQ(host.cacheSize(), 2u);
    EXPECT_NE(log_.text_.find("MLCache, \"clear\", maxBytes: 128, max elements: 8, premature evictions: 0\n"),
              std::string::npos)
        << log_.text_;
    // The most recently used entries stay; only the next use arms the check again.
    EXPECT_TRUE(host.getCached(&s, name(3)).value);
    now += std::chrono::seconds(3600);
    host.timerFunc();
    EXPECT_EQ(host.cacheSize(), 2u);
    EXPECT_EQ(host.getCachedOrCompute(&s, &computed, name(0), 16, &fillSeven).status, 0);
    EXPECT_EQ(computed, 9);  // evicted before: computed again
}

}  // namespace
}  // namespace fxx::MLPluginHost_test
