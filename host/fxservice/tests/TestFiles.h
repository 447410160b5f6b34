#pragma once
// What the command line's tests share: pictures written and read back by independent means
// (libvips, OpenEXR), frames as float pixels, and the service program run in a folder.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/tests/RunService.h"
#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/RenderCommand.h"
#include "outside/headless/HeadlessHost.h"

extern char** environ;

namespace fxtest {

// A picture as float R, G, B, A per pixel, top row first.
struct Pixels {
    int width = 0, height = 0, channels = 4;
    std::vector<double> values;
    double at(int x, int y, int c) const { return values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels) + std::size_t(c)]; }
};

inline void startVips() {
    static bool const started = [] {
        bool const ok = vips_init("fxservice-tests") == 0;
        vips_cache_set_max(0);  // files are rewritten under the same names
        return ok;
    }();
    (void)started;
}

// A picture file decoded by libvips (PNG, JPEG, TIFF): its samples as they are in the file.
inline Pixels vipsRead(std::string const& path) {
    startVips();
    Pixels p;
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr);
    if (!image) {
        vips_error_clear();
        return p;
    }
    VipsImage* cast = nullptr;
    vips_cast(image, &cast, VIPS_FORMAT_DOUBLE, nullptr);
    std::size_t size = 0;
    auto* data = static_cast<double*>(vips_image_write_to_memory(cast, &size));
    p.width = vips_image_get_width(image);
    p.height = vips_image_get_height(image);
    p.channels = vips_image_get_bands(image);
    p.values.assign(data, data + size / sizeof(double));
    g_free(data);
    g_object_unref(cast);
    g_object_unref(image);
    return p;
}

// An EXR file read by OpenEXR: R, G, B, A as floats over its data window (half samples widened
// exactly; missing colour 0, missing alpha 1).
inline Pixels exrRead(std::string const& path) {
    Imf::InputFile file(path.c_str());
    Imath::Box2i const dw = file.header().dataWindow();
    int const w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    std::vector<float> samples(std::size_t(w) * std::size_t(h) * 4);
    Imf::FrameBuffer frame;
    char const* const names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, samples.data() + c, dw, 4 * sizeof(float),
                                                4 * sizeof(float) * std::size_t(w), 1, 1, c == 3 ? 1.0 : 0.0));
    file.setFrameBuffer(frame);
    file.readPixels(dw.min.y, dw.max.y);
    Pixels p;
    p.width = w, p.height = h;
    p.values.assign(samples.begin(), samples.end());
    return p;
}

// The picture with an alpha channel (`opaque` its value) when the file had none.
inline Pixels withAlpha(Pixels p, double opaque) {
    if (p.channels != 3) return p;
    std::vector<double> values;
    for (std::size_t i = 0; i < p.values.size(); i += 3) {
        values.insert(values.end(), p.values.begin() + std::ptrdiff_t(i), p.values.begin() + std::ptrdiff_t(i + 3));
        values.push_back(opaque);
    }
    p.values = std::move(values);
    p.channels = 4;
    return p;
}

// An EXR file of half (or float) R, G, B, A samples, premultiplied, written by OpenEXR.
inline void exrWrite(std::string const& path, int w, int h, std::function<std::array<float, 4>(int x, int y)> pixel,
                     bool floats = false) {
    Imf::Header header(w, h);
    char const* const names[4] = {"R", "G", "B", "A"};
    for (char const* n : names) header.channels().insert(n, Imf::Channel(floats ? Imf::FLOAT : Imf::HALF));
    std::vector<float> samples(std::size_t(w) * std::size_t(h) * 4);
    std::vector<Imath::half> halves(samples.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::array<float, 4> const v = pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                std::size_t const i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c);
                samples[i] = v[std::size_t(c)];
                halves[i] = Imath::half(v[std::size_t(c)]);
            }
        }
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer frame;
    for (int c = 0; c < 4; ++c) {
        char* base = floats ? reinterpret_cast<char*>(samples.data() + c) : reinterpret_cast<char*>(halves.data() + c);
        std::size_t const size = floats ? 4 : 2;
        frame.insert(names[c], Imf::Slice(floats ? Imf::FLOAT : Imf::HALF, base, 4 * size, 4 * size * std::size_t(w)));
    }
    file.setFrameBuffer(frame);
    file.writePixels(h);
}

// A frame surface's premultiplied float pixels, top row first.
inline Pixels framePixels(IOSurfaceRef const& frame) {
    fxservice::FrameRows const rows(frame, false);
    Pixels p;
    p.width = rows.width(), p.height = rows.height();
    std::vector<float> row(std::size_t(p.width) * 4);
    for (int y = 0; y < p.height; ++y) {
        rows.premultipliedFloat(y, row.data());
        p.values.insert(p.values.end(), row.begin(), row.end());
    }
    return p;
}

// A frame surface filled from premultiplied float pixels.
inline IOSurfaceRef makeFrame(OSType format, int w, int h, std::function<std::array<float, 4>(int x, int y)> pixel) {
    IOSurfaceRef s = IOSurfaceCreate({std::size_t(w), std::size_t(h), format});
    fxservice::FrameRows const rows(s, true);
    std::vector<float> row(std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::array<float, 4> const v = pixel(x, y);
            for (int c = 0; c < 4; ++c) row[std::size_t(4 * x + c)] = v[std::size_t(c)];
        }
        rows.setPremultipliedFloat(y, row.data());
    }
    return s;
}

// Writes a picture of straight colour and alpha as an 8-bit PNG; false when it cannot be written.
inline bool writePng(std::string const& path, int w, int h, std::function<std::array<float, 4>(int x, int y)> straight) {
    IOSurfaceRef const frame = makeFrame(kCVPixelFormatType_128RGBAFloat, w, h, [&](int x, int y) {
        std::array<float, 4> s = straight(x, y);
        return std::array<float, 4>{s[0] * s[3], s[1] * s[3], s[2] * s[3], s[3]};
    });
    std::optional<fxservice::OutputFormat> const format = fxservice::outputFormatOf(path, fxservice::Depth::k8, false, nullptr);
    return format && fxservice::writeFrame(frame, path, *format, nullptr);
}

// The largest difference of two pictures' samples (infinity when their sizes differ).
inline double largestDifference(Pixels const& a, Pixels const& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) worst = std::max(worst, std::fabs(a.values[i] - b.values[i]));
    return worst;
}

// Runs the render command in-process: its exit status and what it wrote to standard error.
inline std::pair<int, std::string> render(fxservice::RenderOptions const& options) {
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    fxx::headless::Host host;
    int const status = fxservice::render(host, options);
    std::cerr.rdbuf(saved);
    return {status, err.str()};
}

// A file's bytes (empty when it cannot be read), and a file made of bytes.
inline std::string readText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(std::string const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the service program in a folder (host/tests/RunService.h).
inline std::pair<std::string, int> runProgram(std::vector<std::string> arguments, std::string const& folder = ".",
                                              std::vector<std::string> environment = {}) {
    return hosttest::runService(std::move(arguments), folder, std::move(environment));
}

}  // namespace fxtest
