// fxservice --jobs with the OpenCL device: a line that asks for the CPU does not keep the device
// from the lines after it, and both engines' files agree with the same renders run on their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Jobs_ocl_test {

TEST(JobsOcl, ACpuLineLeavesOpenCLToTheLinesAfterIt) {
    fxx::test::TempDir const dir;
    setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
    hosttest::ServiceSession session;
    std::vector<std::string> const blur = {"--render", "multiBlur", "--set", "blur=25", "--depth", "float"};
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        std::vector<std::string> arguments = blur;
        arguments.insert(arguments.end(), {"--engine", engine, "-o", dir.file(std::string(engine) + ".exr")});
        auto const [out, status] = session.render(arguments);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("OpenCL is not available"), std::string::npos) << out;
        // The same render on its own writes the same file.
        arguments.back() = dir.file(std::string("alone-") + engine + ".exr");
        auto const [aloneOut, aloneStatus] = fxtest::runProgram(arguments, dir.path());
        ASSERT_EQ(aloneStatus, 0) << aloneOut;
        fxtest::Pixels const batched = fxtest::exrRead(dir.file(std::string(engine) + ".exr"));
        ASSERT_GT(batched.values.size(), 0u);
        EXPECT_EQ(fxtest::largestDifference(batched, fxtest::exrRead(arguments.back())), 0.0);
    }
    session.stop();
}

}  // namespace fxx::Jobs_ocl_test
