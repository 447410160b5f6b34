// Witness Protection ML and its face detection on the OpenCL engine against the CPU path, with the
// learning library in test mode (its matte is the marker colour's): 1e-4 of full scale, on
// settings whose colours stay inside [0, 1] or with the HDR clamp off (the engines then agree
// whether or not the "mosaic" program supplies its clamp kernel); and the tiles of a frame equal
// the whole frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ml/host/MLPluginHost.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::witnessProtection_ocl_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{96, 64};
Box const kWhole(0, 0, 96, 64);

ImagePtr withMarker() {
    ImagePtr p = test::picture(kFrame, 12);
    for (int y = 20; y < 44; ++y)
        for (int x = 30; x < 58; ++x) {
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    return p;
}

struct Case {
    char const* output;
    std::vector<std::pair<char const*, Value>> values;
};

TEST(WitnessProtectionOcl, OpenCLEqualsTheCpu) {
    ASSERT_TRUE(libraryReady);
    Case const cases[] = {
        {"output", {}},
        {"matte", {}},
        {"overlay", {}},
        {"output", {{"brightness", Value(40.0)}, {"contrast", Value(30.0)}, {"clampHDR", Value(false)}, {"faceDetection.feather", Value(0.0f)}}},
        {"output", {{"opacity", Value(60.0f)}, {"blurAmt", Value(10.0f)}, {"applyMode", Value(std::uint32_t(4))}}},
        {"output", {{"faceDetection.enable", Value(false)}, {"opacity", Value(100.0f)}, {"solidTint", Value(true)}}},
    };
    auto cpu = test::cpuEngine();
    for (auto const& c : cases) {
        test::Harness h("witnessProtection");
        h.input("input", withMarker());
        for (auto const& [id, v] : c.values) h.param(id, v);
        SCOPED_TRACE(testing::Message() << c.output << " " << c.values.size());
        test::Result a = h.eval(test::Request::whole(kFrame), *cpu, c.output);
        test::Result b = h.eval(test::Request::whole(kFrame), test::oclEngine(), c.output);
        ASSERT_TRUE(a.image && b.image);
        ImagePtr const pa = cpu->premultiply(a.image), pb = cpu->premultiply(b.image);
        EXPECT_LE(test::maxDifference(*pa, *pb, kWhole), 1e-4);
    }
}

TEST(WitnessProtectionOcl, TilesEqualTheWholeFrame) {
    ASSERT_TRUE(libraryReady);
    test::Harness h("witnessProtection");
    h.input("input", withMarker()).param("contrast", Value(-30.0));
    auto cpu = test::cpuEngine();
    for (Engine* engine : {static_cast<Engine*>(cpu.get()), static_cast<Engine*>(&test::oclEngine())}) {
        Engine& e = *engine;
        test::Result whole = h.eval(test::Request::whole(kFrame), e);
        ASSERT_TRUE(whole.image);
        for (Box const tile : {Box(0, 0, 48, 32), Box(48, 32, 96, 64), Box(40, 10, 70, 50)}) {
            test::Result part = h.eval(test::Request::tile(kFrame, tile), e);
            ASSERT_TRUE(part.image);
            EXPECT_LE(test::maxDifference(*part.image, *whole.image, tile), 1e-6);
        }
    }
}

}  // namespace
}  // namespace fxx::witnessProtection_ocl_test
