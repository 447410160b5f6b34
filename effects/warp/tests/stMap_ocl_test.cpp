// ST Map through OpenCL ("st.map_bilinear", "st.map_bicubic"): the same references as on the CPU
// (OpenCV's remap per edge mode, the bicubic rule), and the CPU within 1e-5, with the map layer
// and with external files; an uploaded map stays in the texture cache, so a second instance never
// reads the file; an engine without the program raises an OpenCL error naming the kernel.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ResourceProvider.h"
#include "effects/warp/StMapCache.h"
#include "effects/warp/tests/StMapCases.h"
#include "effects/warp/tests/StMapFiles.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"

namespace fxx::stMap_ocl_test {
namespace {

using sttest::kFrame;
using sttest::kWhole;

TEST(STMapOpenCL, RemapsAsOpenCvAndTheBicubicRule) { sttest::remapsAsTheReferences(test::openclEngine()); }

TEST(STMapOpenCL, AgreesWithTheCpu) {
    test::ImagePtr const layer = test::picture(kFrame, 24);
    auto cpu = test::cpuEngine();
    for (int mode = 0; mode < 4; ++mode)
        for (int filter = 0; filter < 2; ++filter) {
            test::Result const a = sttest::render(*cpu, sttest::map(0.25f), layer, mode, filter, kWhole);
            test::Result const b = sttest::render(test::openclEngine(), sttest::map(0.25f), layer, mode, filter, kWhole);
            ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
            EXPECT_LT(test::maxDifference(*a.image, *b.image, kWhole), 1e-5) << mode << " " << filter;
        }
}

test::Request withResources(Box const& roi = kWhole) {
    test::Request r = test::Request::tile(kFrame, roi);
    r.resources = &stfiles::shipped().manager;
    return r;
}

// External maps (each kind of file, a small one centred, the information block, a message) as on
// the CPU.
TEST(STMapOpenCL, ExternalMapsAgreeWithTheCpu) {
    test::TempDir const t;
    stfiles::writeExr(t.file("half.exr"), *sttest::map(), true);
    stfiles::writeTiff(t.file("float.tif"), *sttest::map(), 32);
    stfiles::writeExr(t.file("small.exr"), *stfiles::identityMap(Size{80, 50}, 0.75f), false);
    auto cpu = test::cpuEngine();
    struct Case {
        char const* file;
        bool info;
    };
    for (Case const& c : {Case{"half.exr", false}, Case{"float.tif", true}, Case{"small.exr", false}, Case{"missing.exr", false}}) {
        test::Harness h("stMap");
        h.param("imagePath", Value(String(t.file(c.file).c_str()))).param("displayMapInfo", Value(c.info)).param("edgeMode", Value(2));
        h.input("input", test::picture(kFrame, 2)).input("source", test::picture(kFrame, 24));
        for (Box const roi : {kWhole, Box(30, 20, 61, 47)}) {
            test::Result const a = h.eval(withResources(roi), *cpu);
            test::Result const b = h.eval(withResources(roi), test::openclEngine());
            ASSERT_TRUE(a.ok && a.image && b.ok && b.image) << c.file;
            EXPECT_LT(test::maxDifference(*a.image, *b.image, roi), 1e-5) << c.file;
        }
    }
}

// A second instance over the same path renders from the upload the first one stored: with the
// file and the resource manager's own decoded copy gone, it still remaps (a read would fail).
TEST(STMapOpenCL, ASecondInstanceNeverReloadsItsMap) {
    test::TempDir const t;
    std::string const path = t.file("shared.exr");
    stfiles::writeExr(path, *stfiles::identityMap(kFrame), false);
    auto instance = [&] {
        test::Harness h("stMap");
        h.param("imagePath", Value(String(path.c_str()))).input("input", test::picture(kFrame, 2)).input("source", test::picture(kFrame, 25));
        return h;
    };
    test::Result const first = instance().eval(withResources(), test::openclEngine());
    ASSERT_TRUE(first.ok && first.image);
    EXPECT_TRUE(stmap::TextureCacheManager::made());
    std::filesystem::remove(path);
    stfiles::shipped().manager.textureCache().remove(String(path.c_str()));
    stfiles::LogLines log;
    test::Result const second = instance().eval(withResources(), test::openclEngine());
    ASSERT_TRUE(second.ok && second.image);
    EXPECT_EQ(log.text(), "");
    EXPECT_LT(test::maxDifference(*second.image, *first.image, kWhole), 1e-6);
    EXPECT_LT(test::maxDifference(*second.image, *test::picture(kFrame, 25), kWhole), 1e-5);
}

class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

TEST(STMapOpenCL, AMissingKernelIsAnOpenClError) {
    static ImageProgramOnly const programs;
    boost::intrusive_ptr<OclEngine> bare(new OclEngine(ValueMap(), programs, nullptr));
    for (int filter : {0, 1}) {
        try {
            sttest::render(*bare, bare->upload(sttest::map()), bare->upload(test::picture(kFrame, 3)), 0, filter, kWhole);
            ADD_FAILURE() << "rendered without its kernel";
        } catch (ocl::Exception const& e) {
            EXPECT_NE(std::string(e.what()).find(filter ? "st.map_bicubic" : "st.map_bilinear"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace fxx::stMap_ocl_test
