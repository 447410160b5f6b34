#pragma once
// Map files for the ST Map tests: float pictures written as EXR (half or float) and TIFF (16 or 32
// bits) files, the resource manager that loads them, and the log lines a render writes.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::stfiles {

// The resource manager of the shipped resources (the message fonts).
struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};
inline Resources& shipped() {
    static Resources r;
    return r;
}

// A float RGBA picture of the size: red x / w, green 1 - y / h (an identity ST map), blue 0,
// alpha 1; `scale` < 1 makes it address only that share of the layer.
inline test::ImagePtr identityMap(Size size, float scale = 1.0f) {
    Image::Descriptor const d{size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, size.width, size.height)};
    test::ImagePtr m(new Image(d));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            float* q = reinterpret_cast<float*>(m->pixel(x, y));
            q[0] = float(x) / size.width * scale, q[1] = 1.0f - float(y) / size.height * scale, q[2] = 0, q[3] = 1;
        }
    return m;
}

// Writes the float RGBA picture as an EXR file of half or float channels.
inline void writeExr(std::string const& path, Image const& image, bool half) {
    int const w = image.dodWidth(), h = image.dodHeight();
    Imf::Header header(w, h);
    Imf::PixelType const type = half ? Imf::HALF : Imf::FLOAT;
    std::vector<std::vector<float>> planes(4, std::vector<float>(std::size_t(w) * h));
    std::vector<std::vector<::half>> halves(4, std::vector<::half>(std::size_t(w) * h));
    char const* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer frame;
    for (int c = 0; c < 4; ++c) {
        header.channels().insert(names[c], Imf::Channel(type));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float const v = reinterpret_cast<float const*>(image.pixel(image.dod.x0 + x, image.dod.y0 + y))[c];
                planes[c][std::size_t(y) * w + x] = v;
                halves[c][std::size_t(y) * w + x] = ::half(v);
            }
        char* base = half ? reinterpret_cast<char*>(halves[c].data()) : reinterpret_cast<char*>(planes[c].data());
        std::size_t const bytes = half ? sizeof(::half) : sizeof(float);
        frame.insert(names[c], Imf::Slice(type, base, bytes, bytes * std::size_t(w)));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
}

// Writes the float RGBA picture as a TIFF file of 16-bit or 32-bit float samples.
inline void writeTiff(std::string const& path, Image const& image, int bits) {
    int const w = image.dodWidth(), h = image.dodHeight();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::uint16_t const extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    std::vector<std::uint8_t> row(std::size_t(w) * 4 * (bits / 8));
    for (int y = 0; y < h; ++y) {
        float const* p = reinterpret_cast<float const*>(image.pixel(image.dod.x0, image.dod.y0 + y));
        for (int i = 0; i < w * 4; ++i) {
            if (bits == 32)
                std::memcpy(&row[std::size_t(i) * 4], &p[i], 4);
            else
                reinterpret_cast<std::uint16_t*>(row.data())[i] = std::uint16_t(std::lround(std::clamp(p[i], 0.0f, 1.0f) * 65535.0f));
        }
        TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(tif);
}

inline void writeBytes(std::string const& path, std::string const& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
inline std::string readBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log lines written while it lives.
class LogLines : public LogHandler {
public:
    using LogHandler::operator<<;
    LogLines() {
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(this);
    }
    ~LogLines() override { Log::instance()->removeHandler(this); }
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string const& text() const { return text_; }

private:
    std::unique_ptr<Log> own_;
    std::string text_;
};

}  // namespace fxx::stfiles
