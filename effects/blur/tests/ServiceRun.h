#pragma once
// Runs the service program from the tests of the blur effects, the way the main job does, and
// reads its pictures back: a fixture with private user folders for every run.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/tests/RunService.h"
#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "ops/filter/tests/BlurReference.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fxx::test {

// Runs the service program with the arguments; its exit status (-1 when it did not run or exit).
inline int runService(std::vector<std::string> arguments, std::string* output) {
    auto [out, status] = hosttest::runService(std::move(arguments));
    *output += out;
    return status;
}

// An image file as premultiplied doubles (files hold straight colour; 16-bit files keep their
// samples).
inline Picture readPicture(std::string const& path) {
    ImageFile::DecodeOptions options;
    options.keepDepth = true;
    boost::intrusive_ptr<Image> image =
        ImageFile::decode(System::readFile(String(path)), nullptr, Image::kChannelMask_RGBA, options);
    EXPECT_TRUE(image) << path;
    if (!image) return Picture(Box(0, 0, 0, 0), 4);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture p = pictureOf(*cpu->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA));
    for (std::size_t i = 0; i < p.v.size(); i += 4)
        for (int c = 0; c < 3; ++c) p.v[i + c] *= p.v[i + 3];
    return p;
}

class ServiceTest : public ::testing::Test {
protected:
    // Private user folders for every run of the program (its preferences, log and device caches).
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        setenv("HOME", folder_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder_->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", folder_->file("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder_->file("run").c_str(), 1);
        setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
        mkdir(folder_->file("run").c_str(), 0700);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Renders and reads the result back; an empty picture after a failed run.
    static Picture render(std::vector<std::string> arguments, std::string const& name) {
        std::string const out = folder_->file(name);
        arguments.insert(arguments.end(), {"-o", out});
        std::string log;
        int const status = runService(arguments, &log);
        EXPECT_EQ(status, 0) << log;
        if (status != 0) return Picture(Box(0, 0, 0, 0), 4);
        return readPicture(out);
    }

    // A picture saved as a PNG file (straight colour with varying alpha); its path.
    static std::string savePattern(Size size, std::uint32_t seed, char const* name) {
        Box const frame(0, 0, size.width, size.height);
        boost::intrusive_ptr<Image> picture = pattern(frame, size, seed);
        for (int y = frame.y0; y < frame.y1; ++y) {
            float* p = reinterpret_cast<float*>(picture->pixel(0, y));
            for (int x = frame.x0; x < frame.x1; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] = p[3] > 0 ? p[c] / p[3] : 0.0f;
        }
        picture->alphaType = Image::ALPHA_STRAIGHT;
        std::string const path = folder_->file(name);
        EXPECT_TRUE(ImageFile::save(picture, String(path), "PNG", 100));
        return path;
    }

    static inline TempDir* folder_ = nullptr;
};

}  // namespace fxx::test
