// What the service decides about movies and image streams without FFmpeg: stream formats, which
// paths are movies or streams, and standard output handed to a stream.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"

namespace fxservice {

std::optional<StreamFormat> parseStreamFormat(std::string const& text) {
    if (text == "png") return StreamFormat::kPng;
    if (text == "y4m") return StreamFormat::kY4m;
    if (text == "rgba") return StreamFormat::kRgba;
    return std::nullopt;
}

bool isMoviePath(std::string const& path) {
    std::string const ext = fileExtension(path);
    return ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "mkv" || ext == "mxf" || ext == "y4m";
}

bool isStandardStream(std::string const& path) {
    return path == "-" || path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/fd/0" || path == "/dev/fd/1";
}

bool isMovieInput(std::string const& path) {
    if (isMoviePath(path) || isStandardStream(path)) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int takeStandardOutput() {
    static int const stream = [] {
        std::fflush(stdout);
        int const fd = ::dup(1);
        if (fd >= 0) ::dup2(2, 1);
        return fd;
    }();
    return stream;
}

}  // namespace fxservice
