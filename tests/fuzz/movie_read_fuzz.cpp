// fuzz-sources: host/fxservice/movies/MovieRead.cpp host/fxservice/movies/MovieFfmpeg.cpp host/fxservice/MovieNames.cpp host/fxservice/FrameFiles.cpp host/fxservice/FrameRead*.cpp host/fxservice/FramePixels.cpp
// fuzz-links: fxx_core fxx_image fxx_platform_iosurface dep::tiff dep::jpeg dep::openexr dep::imath dep::ffmpeg
// fxservice reads the movie files the user names (QuickTime, MP4, Matroska, MXF) through FFmpeg's
// demuxers and decoders into frames of every tile format: any bytes must give frames of the
// movie's size or one line saying why, never more, and never a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/fxservice/Movie.h"
#include "image/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = [] {
        fxx::ImageFile::setMaxPixels(1u << 20);
        return true;
    }();
    (void)limited;
    std::string error;
    std::unique_ptr<fxservice::MovieReader> movie = fxservice::MovieReader::openBytes(data, size, &error);
    if (!movie) {
        if (error.empty()) std::abort();  // a failure always says why
        return 0;
    }
    fxservice::MovieInfo const& info = movie->info();
    if (info.width <= 0 || info.height <= 0 || info.frameCount <= 0) std::abort();
    // The first frames in each tile format, then one sought back to.
    std::int64_t const frames[] = {0, 1, 2, 0};
    OSType const formats[] = {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat,
                              kCVPixelFormatType_32BGRA};
    for (int i = 0; i < 4 && frames[i] < info.frameCount; ++i) {
        OSType const format = formats[i];
        error.clear();
        IOSurfaceRef const frame = movie->read(
            frames[i], format, [format](int w, int h) { return IOSurfaceCreate({std::size_t(w), std::size_t(h), format}); },
            &error);
        if (!frame && error.empty()) std::abort();
        if (frame && (int(IOSurfaceGetWidth(frame)) != info.width || int(IOSurfaceGetHeight(frame)) != info.height ||
                      IOSurfaceGetPixelFormat(frame) != format))
            std::abort();
        if (!frame) break;
    }
    return 0;
}
