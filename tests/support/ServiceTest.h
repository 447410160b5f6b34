#pragma once
// A fixture for tests that run the service program: the suite gets private user folders (the
// program's preferences, log and device caches), runs are checked for their exit status with the
// program's output shown on failure, and pictures are read back the way the service wrote them.
// The suite's renders go through one run of the program (hosttest::ServiceSession), so the OpenCL
// device starts and each kernel program is built once per suite rather than once per render.
// A test file that uses it defines FXX_SERVICE_PROGRAM (host/tests/RunService.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/System.h"
#include "host/tests/RunService.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/TempDir.h"

namespace fxx::test {

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hosttest::serviceSession().stop();  // a run from before has other user folders
        folder_ = new TempDir;
        setenv("HOME", folder_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder_->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        setenv("XDG_STATE_HOME", folder_->file("state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder_->file("run").c_str(), 1);
        setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
        mkdir(folder_->file("run").c_str(), 0700);
    }
    static void TearDownTestSuite() {
        hosttest::serviceSession().stop();
        delete folder_;
        folder_ = nullptr;
    }

    // A file in the suite's private folder.
    static std::string file(std::string const& name) { return folder_->file(name); }

    // Renders with the arguments writing to `out` (-o); whether the render succeeded as a run of
    // the program on its own would (exit status 0).
    static bool run(std::vector<std::string> arguments, std::string const& out) {
        arguments.insert(arguments.end(), {"-o", out});
        auto const [output, status] = hosttest::serviceSession().render(arguments);
        EXPECT_EQ(status, 0) << output;
        return status == 0;
    }

    // An image file as premultiplied float RGBA (files hold straight colour); null when it does not
    // decode. `keepDepth` keeps 16-bit samples rather than rounding them to 8 bits.
    static boost::intrusive_ptr<Image> readPremultiplied(std::string const& path, bool keepDepth = false) {
        ImageFile::DecodeOptions options;
        options.keepDepth = keepDepth;
        boost::intrusive_ptr<Image> image =
            ImageFile::decode(System::readFile(String(path)), nullptr, Image::kChannelMask_RGBA, options);
        EXPECT_TRUE(image) << path;
        if (!image) return nullptr;
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        return cpu->premultiply(cpu->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA));
    }

    // The program's log in the private folders (its runs' lines, each led by its process number).
    static std::string log() {
        std::ifstream in(folder_->file("state/.fxx.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline TempDir* folder_ = nullptr;
};

}  // namespace fxx::test
