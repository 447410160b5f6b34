// The layer effects on an OpenCL engine without their kernels ("brannel", "taveno"): each raises
// ocl::Exception naming itself and the kernel, so that the host renders the frame again on the CPU.
#include <gtest/gtest.h>

#include <string>

#include "image/OclKernel.h"
#include "tests/support/Cases.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::missingKernels_test {
namespace {

struct Case {
    char const* name;
    char const* op;
    char const* kernel;
    bool background;
};

Case const kCases[] = {
    {"mathComposite", "mathComposite", "brannel.mathComposite", true},
    {"nonAdditiveMix", "nonAdditiveMix", "brannel.nonAdditiveMix", true},
    {"foregroundClip", "nonAdditiveMix", "brannel.foregroundClip", false},
    {"holdoutComposite", "holdoutComposite", "taveno.holdoutComposite", true},
    {"colorPaste", "colorPaste", "brannel.colorPaste", false},
    {"opticalDissolve", "opticalDissolve", "brannel.opticalDissolve", false},
};

int const kernels = test::cases("LayerEffects", "RaiseAnOpenCLErrorWithoutTheirKernel", kCases, [](Case const& c) {
    Size const frame{8, 6};
    test::Harness h(c.op);
    bool const layers = std::string(c.op) != "colorPaste" && std::string(c.op) != "opticalDissolve";
    h.input(layers ? "foreground" : "input", test::picture(frame, 1));
    if (c.background) h.input("background", test::picture(frame, 2));
    test::KernelLessEngine engine;
    try {
        h.eval(test::Request::whole(frame), engine);
        ADD_FAILURE() << "no error";
    } catch (ocl::Exception const& e) {
        std::string const what = e.what();
        EXPECT_NE(what.find(c.op), std::string::npos) << what;
        EXPECT_NE(what.find(c.kernel), std::string::npos) << what;
    }
});

}  // namespace
}  // namespace fxx::missingKernels_test
