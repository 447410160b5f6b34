// The process context starts the OpenCL engine on this machine's OpenCL device.
#include "host/PluginContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/FilterSet.h"
#include "host/ProductInfo.h"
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

}  // namespace fxx::PluginContext_ocl_test
