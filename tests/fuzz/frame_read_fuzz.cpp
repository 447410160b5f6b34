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
#include <filesystem>
#include <string>
#include <vector>

#include "host/fxservice/FrameRead.h"
#include "image/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = [] {
        // 512 x 512: three decodes of a frame of this size (one per tile format) stay well inside
        // a run's time limit under the sanitizers, whatever the codec.
        fxx::ImageFile::setMaxPixels(1u << 18);
        return true;
    }();
    (void)limited;
    // Each input has a file of its own, gone again before the next (the reader takes paths only).
    static std::string const pattern = (std::filesystem::temp_directory_path() / "frame-read-fuzz-XXXXXX").string();
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
    int const fd = mkstemp(name.data());
    if (fd < 0) return 0;
    char const* const path = name.data();
    struct Removed {
        char const* path;
        ~Removed() { unlink(path); }
    } const removed{path};
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return 0;
    }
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
