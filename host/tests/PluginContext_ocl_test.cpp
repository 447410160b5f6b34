// The process context starts the OpenCL engine on this machine's OpenCL device.
#include "host/PluginContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/FilterSet.h"
#include "host/ProductInfo.h"
#include "image/OclEngine.h"
#include "tests/support/TempDir.h"

namespace fxx::PluginContext_ocl_test {

TEST(PluginContextOpenCL, StartsTheEngineOnceAndSizesTheCache) {
    fxx::test::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    setenv("FXX_OCL_TYPE", "CPU", 1);  // the CPU device counts here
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

// Where OpenCL finds only a CPU device and no type was asked for, the service's own choice is the
// CPU engine (many times faster there); OpenCL, started once, is still chosen when asked for.
TEST(PluginContextOpenCL, AnUnaskedCpuDeviceLeavesTheChoiceToTheCpuEngine) {
    fxx::test::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    unsetenv("FXX_OCL_TYPE");
    {
        fxx::Config prefs(fxx::String(productInfo().organizationId), fxx::String(productInfo().company),
                          fxx::String(productInfo().fullName), "fxx");
        prefs.put(fxx::ID("log"), fxx::Value(fxx::String(dir.file("fxx.log"))));
        prefs.put(fxx::ID("max_cache"), fxx::Value(std::int32_t(64)));
    }
    PluginContext ctx(FilterSet::instance(), PluginContext::HostIdentity{std::string("com.apple.FinalCut"), {}});
    boost::intrusive_ptr<fxx::Engine> const engine = ctx.renderEngine();
    ASSERT_TRUE(ctx.oclEngine) << "OpenCL did not start";
    auto const* ocl = dynamic_cast<fxx::OclEngine const*>(ctx.oclEngine.get());
    ASSERT_TRUE(ocl);
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(ocl->device(), CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
    if (!(type & CL_DEVICE_TYPE_CPU)) {
        EXPECT_EQ(engine, ctx.oclEngine);
        GTEST_SKIP() << "this machine's OpenCL device is no CPU device";
    }
    EXPECT_EQ(engine, ctx.cpuEngine);
    EXPECT_EQ(ctx.renderEngine(), ctx.cpuEngine);
    std::ifstream in(dir.file("fxx.log"));
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("OpenCL device is a CPU device: rendering on the CPU engine\n"), std::string::npos)
        << log.str();
    ctx.engineKind = PluginContext::kEngineOpenCL;  // what --engine opencl sets
    EXPECT_EQ(ctx.renderEngine(), ctx.oclEngine);
}

}  // namespace fxx::PluginContext_ocl_test
