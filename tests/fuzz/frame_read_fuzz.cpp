// fuzz-sources: host/fxservice/FrameRead*.cpp host/fxservice/FramePixels.cpp
// fuzz-links: fxx_core fxx_image fxx_platform_iosurface dep::tiff dep::jpeg dep::openexr dep::imath
// fxservice reads picture files the user names straight into frames of every tile format (JPEG
// into 8-bit tiles, EXR into half and float tiles, PNG and TIFF through the image codecs): any
// bytes must give a frame of the file's size or one line saying why, never more.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/fxservice/FrameRead.h"
#include "image/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::string const path = [] {
        char name[] = "/tmp/frame-read-fuzz-XXXXXX";
        int const fd = mkstemp(name);
        if (fd >= 0) close(fd);
        fxx::ImageFile::setMaxPixels(1u << 20);
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    for (OSType const format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        std::string error;
        IOSurfaceRef const frame = fxservice::readFrame(
            path, format, [format](int w, int h) { return IOSurfaceCreate({std::size_t(w), std::size_t(h), format}); },
            &error);
        if (!frame && error.empty()) std::abort();  // a failure always says why
        if (frame && (IOSurfaceGetWidth(frame) == 0 || IOSurfaceGetPixelFormat(frame) != format)) std::abort();
    }
    return 0;
}
