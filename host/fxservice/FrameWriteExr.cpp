// EXR files from frames: R, G, B, A in half or float samples, premultiplied (the format's own
// convention), uncompressed. Uncompressed because a sequence is written while the next frame
// renders: a 4K frame of half samples is written about as fast as its 66 MB are copied, where
// zlib (ZIP) takes about twice as long as the Blur effect's render of that frame and PIZ about as
// long (8-core machine). Rows go
// to OpenEXR a band at a time, the frame's rows turned the right way up on the way (float rows
// halved eight at a time where half samples are written).
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"

namespace fxservice::detail {

bool writeExr(IOSurfaceRef const& frame, std::string const& path, bool floats, std::string* failure) {
    try {
        FrameRows const rows(frame, false);
        int const width = rows.width(), height = rows.height();
        Imf::Header header(width, height);
        header.compression() = Imf::NO_COMPRESSION;
        char const* const names[4] = {"R", "G", "B", "A"};
        for (char const* name : names) header.channels().insert(name, Imf::Channel(floats ? Imf::FLOAT : Imf::HALF));
        Imf::OutputFile file(path.c_str(), header, Imf::globalThreadCount());
        // Rows in the type of the file's samples.
        bool const halfFrame = rows.format() == kCVPixelFormatType_64RGBAHalf;
        std::size_t const sample = floats ? 4 : 2, pixel = 4 * sample, rowSize = pixel * std::size_t(width);
        int const band = 128;
        std::vector<char> scratch(rowSize * band);
        std::vector<float> row(halfFrame == !floats ? 0 : std::size_t(width) * 4);
        for (int top = 0; top < height; top += band) {
            int const n = std::min(band, height - top);
            for (int i = 0; i < n; ++i) {
                char* out = scratch.data() + rowSize * std::size_t(i);
                if (halfFrame == !floats && rows.format() != kCVPixelFormatType_32BGRA) {
                    std::memcpy(out, rows.row(top + i), rowSize);  // half to half, float to float
                } else if (floats) {
                    rows.premultipliedFloat(top + i, reinterpret_cast<float*>(out));
                } else {
                    float const* in = reinterpret_cast<float const*>(rows.row(top + i));
                    if (rows.format() == kCVPixelFormatType_32BGRA) {
                        rows.premultipliedFloat(top + i, row.data());
                        in = row.data();
                    }
                    floatsToHalves(in, reinterpret_cast<std::uint16_t*>(out), std::size_t(width) * 4);
                }
            }
            Imf::FrameBuffer buffer;
            for (int c = 0; c < 4; ++c)
                buffer.insert(names[c], Imf::Slice::Make(floats ? Imf::FLOAT : Imf::HALF, scratch.data() + std::size_t(c) * sample,
                                                         Imath::V2i(0, top), width, n, pixel, rowSize));
            file.setFrameBuffer(buffer);
            file.writePixels(n);
        }
        return true;
    } catch (std::exception const& e) {
        if (failure) *failure = e.what();
    }
    return false;
}

}  // namespace fxservice::detail
