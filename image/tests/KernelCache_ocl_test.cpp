// The compiled-program cache on the machine's OpenCL device: an engine stores the binary of each
// program it builds, a later engine builds from the stored binary instead of the source, and a
// binary the device refuses sends the engine back to the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Product.h"
#include "core/ResourceProvider.h"
#include "core/System.h"
#include "image/KernelCache.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::KernelCache_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

// Counts builds from source.
class Builds : public OclEngine::Callbacks {
public:
    void beginBuild(char const* program) override { programs.push_back(program ? program : ""); }
    std::vector<std::string> programs;
};

std::uint8_t const kKey[16] = {7, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

class KernelCacheOcl : public ::testing::Test {
protected:
    void SetUp() override {
        OclEngine::setCallbacks(&builds);
        OclEngine::setKernelCache(&cache);
    }
    void TearDown() override {
        OclEngine::setKernelCache(nullptr);
        OclEngine::setCallbacks(nullptr);
    }
    boost::intrusive_ptr<OclEngine> engine() {
        boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), KernelArchive::provider(), nullptr));
        EXPECT_TRUE(e->isAvailable());
        return e;
    }
    // The key under which program "image" is kept for the engine's device.
    static String imageKey(OclEngine const& e) {
        StringBuffer const source = OclEngine::programSource(KernelArchive::provider(), String("image"));
        return KernelCache::keyFor(e.platformName(), e.deviceName(), source, e.platformVersion(), e.buildOptions());
    }
    // Whether the engine's kernels of program "image" work: clearing a device image.
    static bool clears(OclEngine& e) {
        ImagePtr host(new Image(8, 4, Image::kFormat_Float, Image::kChannelMask_RGBA));
        test::fillPattern(*host, 5);
        ImagePtr device = e.upload(host);
        e.clear(*device);
        ImagePtr back = e.download(device);
        e.finish();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 4; ++c)
                    if (test::component<float>(*back, x, y, c) != 0.0f) return false;
        return true;
    }

    Product product{String("com.example.tests"), String("Example"), String("KernelCacheOcl"), String("1.0")};
    KernelCache cache{product, kKey, 16};
    Builds builds;
};

TEST_F(KernelCacheOcl, LaterEnginesBuildFromTheStoredBinary) {
    boost::intrusive_ptr<OclEngine> first = engine();
    ASSERT_EQ(builds.programs, std::vector<std::string>{"image"});
    String const key = imageKey(*first);
    EXPECT_TRUE(System::exists(cache.pathFor(key))) << cache.pathFor(key).c_str();
    StringBuffer const binary = cache.get(key);
    ASSERT_FALSE(binary.empty());
    first.reset();

    builds.programs.clear();
    boost::intrusive_ptr<OclEngine> second = engine();
    EXPECT_TRUE(builds.programs.empty());  // no build from source
    EXPECT_TRUE(clears(*second));
    second.reset();

    // A stored binary the device refuses: built from source again, and the good binary stored.
    cache.put(key, StringBuffer(String("this is not a program binary")));
    boost::intrusive_ptr<OclEngine> third = engine();
    EXPECT_EQ(builds.programs, std::vector<std::string>{"image"});
    EXPECT_TRUE(clears(*third));
    StringBuffer const again = cache.get(key);
    EXPECT_GT(again.size(), 1000u);
}

TEST_F(KernelCacheOcl, WithoutACacheNoBinaryIsKept) {
    OclEngine::setKernelCache(nullptr);
    String const folder = System::getDataPath(product) + String("/OpenCL");
    System::deletePath(folder);
    boost::intrusive_ptr<OclEngine> e = engine();
    EXPECT_EQ(builds.programs, std::vector<std::string>{"image"});
    EXPECT_FALSE(System::exists(folder));
}

}  // namespace
}  // namespace fxx::KernelCache_ocl_test
