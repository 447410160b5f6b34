// Polar Warp through OpenCL ("polarWarp.polarWarp"): every setting of the case table against the
// steps written out with OpenCL's side of each stated difference (PolarWarpOracle.h), in tiles
// too; the CPU within the engines' tolerance; a ramp read without bias; an engine without
// the program raises an OpenCL error naming the kernel.
#include <gtest/gtest.h>

#include "core/ResourceProvider.h"
#include "effects/warp/tests/PolarCases.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"

namespace fxx::polarWarp_ocl_test {
namespace {

using polartest::kFrame;

Box const kWhole(0, 0, kFrame.width, kFrame.height);

class Steps : public ::testing::TestWithParam<polartest::Case> {};

TEST_P(Steps, OpenClFollowsTheSteps) {
    polartest::Case const& c = GetParam();
    test::ImagePtr const input = test::picture(kFrame, 11);
    for (Box const roi : {kWhole, Box(70, 30, 110, 61)}) {
        test::Result const out = polartest::render(c, test::openclEngine(), input, roi);
        ASSERT_TRUE(out.ok && out.image) << c.name;
        polartest::Agreement const a = polartest::agreement(*out.image, *input, c.v, roi, true, 1e-4);
        // Programs build with relaxed maths: nearly every pixel agrees within 1e-5, but near the
        // centre, where the footprint changes fast, the device's sin, acos and divisions can round
        // a footprint or a tap across its step (under one pixel in a hundred).
        EXPECT_LT(a.worst, 1e-4) << c.name;
        EXPECT_LE(a.far, roi.width() * roi.height() / 100) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Steps, ::testing::ValuesIn(polartest::cases()), [](auto const& info) { return std::string(info.param.name); });

// One rule on both engines: the engines differ only in the last bits of the weights (float on
// the device, double on the CPU) and of the device's relaxed maths.
TEST(PolarWarpOpenCL, AgreesWithTheCpu) {
    test::ImagePtr const input = test::picture(kFrame, 4);
    auto cpu = test::cpuEngine();
    for (polartest::Case const& c : polartest::cases()) {
        test::Result const a = polartest::render(c, *cpu, input, kWhole);
        test::Result const b = polartest::render(c, test::openclEngine(), input, kWhole);
        ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
        EXPECT_LT(test::maxDifference(*a.image, *b.image, kWhole), 2e-3) << c.name;
    }
}

// The device's sampler takes every tap within the reach on both sides too (rampRead).
TEST(PolarWarpOpenCL, TheWindowReadsARampWithoutBias) {
    for (int filter : polartest::kRampFilters) EXPECT_LT(polartest::rampRead(test::openclEngine(), filter).worst, 0.02) << "filter " << filter;
    for (int filter : polartest::kEvenFilters) EXPECT_LT(std::fabs(polartest::rampRead(test::openclEngine(), filter).mean), 0.003) << "filter " << filter;
}

class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

TEST(PolarWarpOpenCL, AMissingKernelIsAnOpenClError) {
    static ImageProgramOnly const programs;
    boost::intrusive_ptr<OclEngine> bare(new OclEngine(ValueMap(), programs, nullptr));
    test::ImagePtr const input = bare->upload(test::picture(kFrame, 1));
    test::Harness h("polarWarp");
    h.input("input", input);
    try {
        h.eval(test::Request::whole(kFrame), *bare);
        ADD_FAILURE() << "rendered without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("polarWarp.polarWarp"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::polarWarp_ocl_test
