// Polar Warp through the service program on both engines: a ramp of rows in a float file, warped
// with the defaults but for the filter (PolarCases.h, rampReadOf), comes back where its rows land:
// "Bilinear" reads it exactly (a bilinear read, no stair of half a row) and the sinc, whose
// window takes every tap within its reach on both sides, without a pull below the place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/warp/tests/PolarCases.h"
#include "effects/warp/tests/StMapFiles.h"
#include "tests/support/ServiceTest.h"

namespace fxx::polarWarp_service_ocl_test {
namespace {

using PolarWarpService = test::ServiceTest;

TEST_F(PolarWarpService, RampsComeBackWhereTheirRowsLandOnBothEngines) {
    stfiles::writeExr(file("ramp.exr"), *polartest::rampPicture(), false);
    struct Case {
        char const* filter;
        double worst, mean;  // rows
    };
    for (Case const& c : {Case{"Bilinear", 0.02, 0.003}, Case{"Sinc", 0.02, 0.003}, Case{"Gaussian", 0.1, 0.003}})
        for (char const* engine : {"cpu", "opencl"}) {
            SCOPED_TRACE(std::string(c.filter) + " " + engine);
            ASSERT_TRUE(run({"--render", "polarWarp", "-i", file("ramp.exr"), "--set", std::string("filter=") + c.filter, "--depth", "float",
                             "--engine", engine},
                            file("warped.exr")));
            test::ImagePtr const out = ImageFile::readEXR(String(file("warped.exr").c_str()), nullptr);
            ASSERT_TRUE(out);
            polartest::RampRead const read = polartest::rampReadOf(*out);
            EXPECT_LT(read.worst, c.worst);
            EXPECT_LT(std::fabs(read.mean), c.mean);
        }
}

}  // namespace
}  // namespace fxx::polarWarp_service_ocl_test
