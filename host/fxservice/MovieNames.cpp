// What the service decides about movies and image streams without FFmpeg: stream formats, which
// paths are movies or streams, standard output handed to a stream, and what an output takes from
// its source's timing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"

namespace fxservice {

// The match is exact and case-sensitive: "PNG" or an empty text gives nullopt.
std::optional<StreamFormat> parseStreamFormat(std::string const& text) {
    if (text == "png") return StreamFormat::kPng;
    if (text == "y4m") return StreamFormat::kY4m;
    if (text == "rgba") return StreamFormat::kRgba;
    return std::nullopt;
}

// Goes by the extension alone and never touches the disk, so the path need not exist.
bool isMoviePath(std::string const& path) {
    std::string const ext = fileExtension(path);
    return ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "mkv" || ext == "mxf" || ext == "y4m";
}

bool isStandardStream(std::string const& path) {
    return path == "-" || path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/fd/0" || path == "/dev/fd/1";
}

bool isMovieInput(std::string const& path) {
    if (isMoviePath(path) || isStandardStream(path)) return true;
    // A named pipe counts whatever its extension; a path that stat cannot reach does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs its steps once; later calls return the same descriptor, or the same -1 if dup failed.
int takeStandardOutput() {
    static int const stream = [] {
        // Text already buffered must leave before descriptor 1 changes, or it would come out on
        // standard error.
        std::fflush(stdout);
        int const fd = ::dup(1);
        // From here on, whatever prints to standard output lands on standard error and cannot mix
        // with the stream's bytes.
        if (fd >= 0) ::dup2(2, 1);
        return fd;
    }();
    return stream;
}

std::string fieldOrderText(int fieldOrder) {
    switch (fieldOrder) {
    case 2: return "top field first";
    case 3: return "bottom field first";
    case 4: return "top field first, coded bottom first";
    case 5: return "bottom field first, coded top first";
    default: return fieldOrder == 1 ? "progressive" : "of unknown field order";
    }
}

// Only the first and last frame numbers are checked against the source, so `frames` must be
// ascending. When they do not fit, only the field order is taken.
void takeSourceTiming(MovieInfo const& source, std::vector<std::int64_t> const& frames, MovieSettings& settings) {
    settings.fieldOrder = source.fieldOrder;
    std::vector<std::int64_t> const& starts = source.frameStarts;
    if (starts.empty() || frames.empty() || frames.front() < 0 || std::size_t(frames.back()) >= starts.size()) return;
    std::int64_t const first = starts[std::size_t(frames.front())];
    settings.frameStarts.clear();
    for (std::int64_t const f : frames) settings.frameStarts.push_back(starts[std::size_t(f)] - first);
    std::size_t const after = std::size_t(frames.back()) + 1;
    // With starts 0, 1001, 2002, 3003 and source end 4004, frames 1 and 2 give starts 0 and 1001
    // and end 3003 - 1001 = 2002; frames 2 and 3 use the source's end, 4004 - 2002 = 2002.
    settings.end = (after < starts.size() ? starts[after] : source.end) - first;
    settings.ticks = source.ticks;
    // The audio of the frames' own times.
    double const tick = double(source.ticks.denominator) / double(source.ticks.numerator);
    // Seconds on the source's own clock, unlike the rebased starts: 1001 at 30000 ticks a second
    // is about 0.033.
    settings.audioStart = double(first) * tick;
    settings.audioDuration = double(settings.end) * tick;
}

}  // namespace fxservice
