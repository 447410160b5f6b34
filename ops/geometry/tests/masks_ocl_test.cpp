// The framing masks on the OpenCL engine at the canvases' own sizes, where the byte canvas goes
// to the device as it is and no stretching happens (the conformance suite covers stretched
// canvases): the output equals the CPU's, whose canvas masks_test.cpp checks pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/support/OperatorHarness.h"

namespace fxx::masks_ocl_test {
namespace {

using test::Harness;
using test::Request;

struct Case {
    char const* op;
    Size frame;
    std::vector<std::pair<char const*, Value>> params;
};

TEST(MasksOpenCL, UnstretchedCanvasesEqualTheCpu) {
    Value const on(true);
    for (Case const& c : {Case{"hdtvMasks",
                               {1920, 1080},
                               {{"185", on},
                                {"tvTransmitted", on},
                                {"safeAction", on},
                                {"safeTitle", on},
                                {"aspectCenter", on},
                                {"mask185Opacity", Value(40.0)},
                                {"maskTVtOpacity", Value(70.0)},
                                {"reticleOpacity", Value(60.0)}}},
                          Case{"filmMasks",
                               {1828, 1332},
                               {{"image", Value(std::int32_t(1))},
                                {"185", on},
                                {"166", on},
                                {"tvTransmitted", on},
                                {"safeTitle", on},
                                {"aspectCenter", on},
                                {"mask166Opacity", Value(50.0)}}},
                          Case{"filmMasks",
                               {640, 360},
                               {{"image", Value(std::int32_t(2))},
                                {"aspectMode", Value(std::int32_t(1))},
                                {"maskVarOpacity", Value(80.0)}}}}) {
        Harness h(c.op);
        for (auto const& [id, v] : c.params) h.param(id, v);
        Box const whole(0, 0, c.frame.width, c.frame.height);
        h.input("input", test::picture(c.frame, 5, whole));
        test::Result const cpu = h.eval(Request::whole(c.frame), *test::cpuEngine());
        test::Result const ocl = h.eval(Request::whole(c.frame), test::openclEngine());
        ASSERT_TRUE(cpu.ok && ocl.ok) << c.op;
        ASSERT_TRUE(cpu.image && ocl.image) << c.op;
        EXPECT_LT(test::maxDifference(*cpu.image, *ocl.image, whole), 1e-5) << c.op << " " << c.frame.width;
    }
}

}  // namespace
}  // namespace fxx::masks_ocl_test
