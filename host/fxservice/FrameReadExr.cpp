// EXR files into frames: OpenEXR decodes (and converts half and float samples, on its own threads)
// straight into rows of the tile's type, a band of rows at a time; the rows go into the frame,
// whose rows run the other way up. The frame covers the union of the display and data windows;
// what lies outside the data window is transparent, missing colour channels read 0 and a missing
// alpha 1. Colour is premultiplied, as EXR files hold it.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfThreading.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameRead.h"
#include "image/EXR.h"

namespace fxservice::detail {

IOSurfaceRef readExr(std::string const& path, OSType format, SurfaceFor const& surfaceFor, std::string* failure) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (failure) *failure = "not a file";
        return nullptr;
    }
    try {
        Imf::StdIFStream stream(path.c_str());
        // OpenEXR allocates what a header announces before reading it: hostile headers stop here.
        if (!fxx::EXR::headersFit(stream, std::uint64_t(st.st_size))) {
            if (failure) *failure = "damaged EXR file (its headers do not fit the file or the size limits)";
            return nullptr;
        }
        Imf::InputFile file(stream, Imf::globalThreadCount());
        Imf::Header const& header = file.header();
        Imath::Box2i const data = header.dataWindow();
        Imath::Box2i const display = header.displayWindow();
        std::int64_t const x0 = std::min(data.min.x, display.min.x), y0 = std::min(data.min.y, display.min.y);
        std::int64_t const width = std::int64_t(std::max(data.max.x, display.max.x)) - x0 + 1;
        std::int64_t const height = std::int64_t(std::max(data.max.y, display.max.y)) - y0 + 1;
        if (width <= 0 || height <= 0 || !acceptableSize(std::uint64_t(width), std::uint64_t(height))) {
            if (failure) *failure = "picture too large";
            return nullptr;
        }
        Imf::ChannelList const& channels = header.channels();
        if (!channels.findChannel("R") && !channels.findChannel("G") && !channels.findChannel("B")) {
            if (failure) *failure = "EXR file without R, G or B channels";
            return nullptr;
        }
        IOSurfaceRef surface = surfaceFor(int(width), int(height));
        if (!surface) {
            if (failure) *failure = "out of memory";
            return nullptr;
        }
        FrameRows const rows(surface, true);
        // Rows come in half samples when the file holds half samples alone (a float frame widens
        // them, eight at a time), else in floats (OpenEXR converts).
        bool halfFile = true;
        for (char const* name : {"R", "G", "B", "A"})
            if (Imf::Channel const* c = channels.findChannel(name); c && c->type != Imf::HALF) halfFile = false;
        bool const half = halfFile;
        bool const bytes = format == kCVPixelFormatType_32BGRA;
        bool const halfFrame = format == kCVPixelFormatType_64RGBAHalf;
        std::size_t const sample = half ? 2 : 4;
        std::size_t const pixel = 4 * sample, rowSize = pixel * std::size_t(width);
        // Rows above and below the data window.
        for (int y = 0; y < int(height); ++y) {
            std::int64_t const fileY = y0 + y;
            if (fileY < data.min.y || fileY > data.max.y) std::memset(rows.row(y), 0, IOSurfaceGetBytesPerElement(surface) * std::size_t(width));
        }
        int const band = 128;
        std::vector<char> scratch(rowSize * band);
        std::vector<float> widened(half && !halfFrame ? std::size_t(width) * 4 : 0);
        char const* const names[4] = {"R", "G", "B", "A"};
        for (int top = data.min.y; top <= data.max.y; top += band) {
            int const bottom = std::min(data.max.y, top + band - 1);
            int const n = bottom - top + 1;
            // Columns outside the data window stay 0.
            if (data.min.x > x0 || data.max.x < x0 + width - 1) std::memset(scratch.data(), 0, rowSize * std::size_t(n));
            Imf::FrameBuffer frame;
            Imath::V2i const origin(int(x0), top);
            for (int c = 0; c < 4; ++c)
                frame.insert(names[c], Imf::Slice::Make(half ? Imf::HALF : Imf::FLOAT, scratch.data() + std::size_t(c) * sample,
                                                        origin, width, n, pixel, rowSize, 1, 1, c == 3 ? 1.0 : 0.0));
            file.setFrameBuffer(frame);
            file.readPixels(top, bottom);
            for (int i = 0; i < n; ++i) {
                char const* in = scratch.data() + rowSize * std::size_t(i);
                int const y = int(top + i - y0);
                if (!bytes && half == halfFrame) {
                    std::memcpy(rows.row(y), in, rowSize);  // half to half, float to float
                    continue;
                }
                float const* floats = reinterpret_cast<float const*>(in);
                if (half) {
                    halvesToFloats(reinterpret_cast<std::uint16_t const*>(in), widened.data(), widened.size());
                    floats = widened.data();
                }
                if (bytes) rows.setPremultipliedFloat(y, floats);
                else if (halfFrame) floatsToHalves(floats, reinterpret_cast<std::uint16_t*>(rows.row(y)), std::size_t(width) * 4);
                else std::memcpy(rows.row(y), floats, std::size_t(width) * 16);
            }
        }
        return surface;
    } catch (std::exception const& e) {
        if (failure) *failure = std::string("damaged EXR file (") + e.what() + ")";
    }
    return nullptr;
}

}  // namespace fxservice::detail
