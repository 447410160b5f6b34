// EXR files from frames: R, G, B, A in half or float samples, premultiplied (the format's own
// convention), PIZ-compressed unless another compression is asked for. PIZ because a sequence is
// written while the next frame renders and a single frame's write is part of its wait: on a
// photograph-like 4K frame of half samples (bench/frame_write_bench, 15 threads) PIZ writes in
// 135 ms a file of 21 MB, where the uncompressed 66 MB take 110 ms, ZIP 256 ms for 23 MB and the
// lossy DWAA 206 ms for 8 MB. Rows go to OpenEXR a band at a time (many blocks of the compressor
// at once, which it compresses on its threads), the frame's rows turned the right way up on the
// way (float rows halved eight at a time where half samples are written).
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

bool writeExr(IOSurfaceRef const& frame, std::string const& path, bool floats, ExrCompression compression,
              std::string* failure) {
    try {
        FrameRows const rows(frame, false);
        int const width = rows.width(), height = rows.height();
        Imf::Header header(width, height);
        switch (compression) {
        case ExrCompression::kNone: header.compression() = Imf::NO_COMPRESSION; break;
        case ExrCompression::kZip: header.compression() = Imf::ZIP_COMPRESSION; break;
        case ExrCompression::kPiz: header.compression() = Imf::PIZ_COMPRESSION; break;
        case ExrCompression::kDwaa: header.compression() = Imf::DWAA_COMPRESSION; break;
        }
        char const* const names[4] = {"R", "G", "B", "A"};
        for (char const* name : names) header.channels().insert(name, Imf::Channel(floats ? Imf::FLOAT : Imf::HALF));
        // OpenEXR keeps two blocks of rows (and a compressor) a thread, each of the frame's width:
        // no more threads than the frame has blocks, so that a strip of a few rows (16384 x 16)
        // is not written through thirty buffers of 32 rows of its width.
        int const linesPerBlock = compression == ExrCompression::kNone ? 1 : compression == ExrCompression::kZip ? 16 : 32;
        int const blocks = (height + linesPerBlock - 1) / linesPerBlock;
        Imf::OutputFile file(path.c_str(), header, std::min(Imf::globalThreadCount(), std::max(1, (blocks + 1) / 2)));
        // Rows in the type of the file's samples.
        bool const halfFrame = rows.format() == kCVPixelFormatType_64RGBAHalf;
        std::size_t const sample = floats ? 4 : 2, pixel = 4 * sample, rowSize = pixel * std::size_t(width);
        // Compressed files: bands of many of the compressor's blocks (16 rows for ZIP, 32 for PIZ
        // and DWAA), which OpenEXR compresses on its threads at once.
        int const band = compression == ExrCompression::kNone ? 128 : 512;
        std::vector<char> scratch(rowSize * std::size_t(std::min(band, height)));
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
