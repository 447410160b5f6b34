// The process context starts the OpenCL engine on this machine's OpenCL device.
#include "host/PluginContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/FilterSet.h"
#include "host/ProductInfo.h"
#include "image/OclEngine.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fxx::PluginContext_ocl_test {

// Each test's own log in a folder of its own; the preferences in one folder for the suite, as the
// preference store keeps the folder it was first given (a folder per test would be written again
// by the next test once gone, and left behind). The environment is given back after each test.
// The home folder stays the process's (host/tests/Environment_test.cpp): the OpenCL runtime fixes
// its compiler's cache below the home folder of the moment it starts, and a test's folder is gone
// once the test ends, so a later test could build no OpenCL program.
class PluginContextOpenCL : public ::testing::Test {
protected:
    static void SetUpTestSuite() { preferences_ = std::make_unique<fxx::test::TempDir>(); }
    static void TearDownTestSuite() { preferences_.reset(); }

    fxx::test::TempDir dir;
    fxx::test::ScopedEnv config{"XDG_CONFIG_HOME", (preferences_->path() + "/config").c_str()};

private:
    static inline std::unique_ptr<fxx::test::TempDir> preferences_;
};

TEST_F(PluginContextOpenCL, StartsTheEngineOnceAndSizesTheCache) {
    fxx::test::ScopedEnv const asked("FXX_OCL_TYPE", "CPU");  // the CPU device counts here
    {
        fxx::Config prefs(fxx::String(productInfo().organizationId), fxx::String(productInfo().company),
                          fxx::String(productInfo().fullName), "fxx");
        prefs.put(fxx::ID("log"), fxx::Value(fxx::String(dir.file("fxx.log"))));
        prefs.put(fxx::ID("max_cache"), fxx::Value(std::int32_t(64)));
    }
    PluginContext ctx(FilterSet::instance(), PluginContext::HostIdentity{std::string("com.apple.FinalCut"), {}});
    boost::intrusive_ptr<fxx::Engine> engine = ctx.renderEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->type(), fxx::Engine::kType_OpenCL);
    EXPECT_EQ(ctx.renderEngine(), engine);
    EXPECT_EQ(engine->cache(), &ctx.imageCache);
    EXPECT_EQ(ctx.imageCache.maxSize(), 64ull << 20);
    std::ifstream in(dir.file("fxx.log"));
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("Max Cache: 64 MB\n"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("ERROR"), std::string::npos) << log.str();
}

// Where the machine has no GPU and no type was asked for, the service's own choice is the CPU
// engine and OpenCL is not even started; chosen (--engine opencl), it starts on the CPU device.
// Where a GPU seemed there but OpenCL lands on a CPU device, the CPU engine renders too, with
// OpenCL started and kept for a choice of it.
TEST_F(PluginContextOpenCL, AnUnaskedCpuDeviceLeavesTheChoiceToTheCpuEngine) {
    fxx::test::ScopedEnv const unasked("FXX_OCL_TYPE", nullptr);
    {
        fxx::Config prefs(fxx::String(productInfo().organizationId), fxx::String(productInfo().company),
                          fxx::String(productInfo().fullName), "fxx");
        prefs.put(fxx::ID("log"), fxx::Value(fxx::String(dir.file("fxx.log"))));
        prefs.put(fxx::ID("max_cache"), fxx::Value(std::int32_t(64)));
    }
    auto log = [&] {
        std::ifstream in(dir.file("fxx.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    if (openCLGpuExists()) GTEST_SKIP() << "this machine has an OpenCL GPU device";
    {
        PluginContext ctx(FilterSet::instance(), PluginContext::HostIdentity{std::string("com.apple.FinalCut"), {}});
        EXPECT_EQ(ctx.renderEngine(), ctx.cpuEngine);
        EXPECT_FALSE(ctx.oclEngine) << "OpenCL started";
        EXPECT_NE(log().find("No GPU device: rendering on the CPU engine, OpenCL not started\n"), std::string::npos) << log();
        EXPECT_EQ(log().find("OpenCL init"), std::string::npos) << log();
        ctx.engineKind = PluginContext::kEngineOpenCL;  // what --engine opencl sets
        boost::intrusive_ptr<fxx::Engine> const chosen = ctx.renderEngine();
        ASSERT_TRUE(ctx.oclEngine) << "OpenCL did not start";
        EXPECT_EQ(chosen, ctx.oclEngine);
    }
    PluginContext ctx(FilterSet::instance(), PluginContext::HostIdentity{std::string("com.apple.FinalCut"), {}});
    ctx.setGpuProbe([] { return true; });
    boost::intrusive_ptr<fxx::Engine> const engine = ctx.renderEngine();
    ASSERT_TRUE(ctx.oclEngine) << "OpenCL did not start";
    auto const* ocl = dynamic_cast<fxx::OclEngine const*>(ctx.oclEngine.get());
    ASSERT_TRUE(ocl);
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(ocl->device(), CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
    ASSERT_TRUE(type & CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(engine, ctx.cpuEngine);
    EXPECT_EQ(ctx.renderEngine(), ctx.cpuEngine);
    EXPECT_NE(log().find("OpenCL device is a CPU device: rendering on the CPU engine\n"), std::string::npos) << log();
    ctx.engineKind = PluginContext::kEngineOpenCL;  // what --engine opencl sets
    EXPECT_EQ(ctx.renderEngine(), ctx.oclEngine);
}

}  // namespace fxx::PluginContext_ocl_test
