#pragma once
// What the tests that drive an effect through the headless host's render road share: a private
// home for the service's preferences and log, the host's engine and view properties, the usual
// test pictures and the largest difference between two rendered frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "outside/headless/HeadlessHost.h"
#include "tests/support/TempDir.h"

namespace fxx::test {

using headless::HostImage;

// The host's properties a test sets: the engine (0 OpenCL, 3 the CPU) and an effect's "View" menu.
constexpr std::uint32_t kGpuRendering = 6;
constexpr std::uint32_t kView = 99;

// The service's preferences and log in a folder of this process, set before the first instance
// builds the plug-in context; the machine's OpenCL device is a CPU device.
inline void usePrivateFolders() {
    static TempDir const folder;
    static bool const set = [] {
        setenv("HOME", folder.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
        setenv("XDG_STATE_HOME", folder.file("state").c_str(), 1);
        setenv("FXX_OCL_TYPE", "CPU", 1);
        return true;
    }();
    (void)set;
}

// Premultiplied, values k / 255 (exact in 8-bit tiles), alpha from half to whole, or whole.
inline HostImage hostPicture(int w, int h, int seed, bool opaque = false) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            int const alpha = opaque ? 255 : 128 + (x * 29 + y * 17 + seed) % 128;
            p[3] = float(alpha) / 255.0f;
            for (int c = 0; c < 3; ++c) p[c] = float((x * 11 + y * 5 + c * 40 + seed) % (alpha + 1)) / 255.0f;
        }
    return image;
}

// One colour everywhere.
inline HostImage hostFlat(int w, int h, float r, float g, float b, float a) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return image;
}

// The largest difference of any channel of any pixel; frames of different sizes differ by 1e9.
inline double maxDifference(HostImage const& a, HostImage const& b) {
    if (a.width != b.width || a.height != b.height) return 1e9;
    double worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, double(std::fabs(a.pixels[i] - b.pixels[i])));
    return worst;
}

}  // namespace fxx::test
