#pragma once
// A transition through the service program as a user runs it: two image files, the outgoing clip
// with -i and the incoming one with --layer background=..., rendered over --frames into numbered
// PNG files, read back here. The pictures are opaque 8-bit patterns, so every value the files hold
// is a whole step of 1 / 255. A test file using it keeps the service's user folders private:
//   bool const privateFolders = test::privateUserFolders();
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/System.h"
#include "host/tests/RunService.h"
#include "image/ImageFile.h"
#include "tests/support/TempDir.h"

namespace fxx::test {

// Whether the service program renders the effect: --describe opens an effect only when its
// operator is built and not a stand-in, which is what --list marks "(not built" otherwise. (The
// list itself tries every menu item of every effect, seconds of work per call.)
inline bool serviceRenders(std::string const& effect) {
    return hosttest::runService({"--describe", effect}).second == 0;
}

// An opaque 8-bit picture, R, G, B from the pattern.
struct Rgb {
    int w = 0, h = 0;
    std::vector<int> v;  // r, g, b per pixel, 0 ... 255
    int at(int x, int y, int c) const { return v[std::size_t((y * w + x) * 3 + c)]; }
};

inline Rgb pattern(int w, int h, int seed) {
    Rgb p{w, h, std::vector<int>(std::size_t(w * h * 3))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) p.v[std::size_t((y * w + x) * 3 + c)] = (x * 13 + y * 7 + c * 61 + seed * 37) % 256;
    return p;
}

inline void writePng(Rgb const& p, std::string const& path) {
    Image::Descriptor const d{Size{p.w, p.h}, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, p.w, p.h)};
    boost::intrusive_ptr<Image> image(new Image(d));
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            std::uint8_t* q = image->pixel(x, y);  // B, G, R, A
            q[0] = std::uint8_t(p.at(x, y, 2)), q[1] = std::uint8_t(p.at(x, y, 1)), q[2] = std::uint8_t(p.at(x, y, 0));
            q[3] = 255;
        }
    ASSERT_TRUE(ImageFile::save(image, String(path), "PNG", 100)) << path;
}

inline Rgb readPng(std::string const& path) {
    boost::intrusive_ptr<Image> const image =
        ImageFile::decode(System::readFile(String(path)), nullptr, Image::kChannelMask_RGBA);
    EXPECT_TRUE(image) << path;
    if (!image) return {};
    Rgb p{image->size.width, image->size.height, std::vector<int>(std::size_t(image->size.width * image->size.height * 3))};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            std::uint8_t const* q = image->pixel(x, y);
            for (int c = 0; c < 3; ++c) p.v[std::size_t((y * p.w + x) * 3 + c)] = q[2 - c];
        }
    return p;
}

// The frames of a transition from `first` to `last` rendered by the service into a folder; the
// pictures read back, in order. The renders of a test program go through one run of the service
// (hosttest::ServiceSession): the OpenCL device starts and each kernel is built once.
inline std::vector<Rgb> renderTransition(TempDir const& dir, char const* effect, Rgb const& outgoing, Rgb const& incoming,
                                         int frames, char const* engine, std::vector<std::string> settings = {},
                                         std::string const& layer = "background") {
    writePng(outgoing, dir.file("a.png"));
    writePng(incoming, dir.file("b.png"));
    std::string const pattern = dir.file(std::string(effect) + "_" + engine + "_%04d.png");
    std::vector<std::string> arguments = {"--render", effect, "-i", dir.file("a.png"), "--layer",
                                          layer + "=" + dir.file("b.png"), "-o", pattern, "--frames",
                                          "0-" + std::to_string(frames - 1), "--engine", engine};
    for (std::string const& s : settings) arguments.insert(arguments.end(), {"--set", s});
    auto const [log, status] = hosttest::serviceSession().render(arguments);
    EXPECT_EQ(status, 0) << log;
    std::vector<Rgb> out;
    for (int f = 0; f < frames; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "_%04d.png", f);
        out.push_back(readPng(dir.file(std::string(effect) + "_" + engine + name)));
    }
    return out;
}

// The largest difference of two pictures in steps of 1 / 255 (a huge number for different sizes).
inline int maxSteps(Rgb const& a, Rgb const& b) {
    if (a.w != b.w || a.h != b.h) return 1 << 20;
    int worst = 0;
    for (std::size_t i = 0; i < a.v.size(); ++i) worst = std::max(worst, std::abs(a.v[i] - b.v[i]));
    return worst;
}

}  // namespace fxx::test
