// The movie library loaded when a run first needs it (Movie.h, MovieLibrary), and the service's
// calls that go through it.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "host/fxservice/Movie.h"

namespace fxservice {

namespace {

constexpr char kLibrary[] = "libfxx_fxservice_movies.so";

std::atomic<MovieLibrary const*> g_library{nullptr};

// A QuickTime or MP4 file ("ftyp", "moov", "mdat", "wide", "free" box first), Matroska (EBML) or
// MXF (its partition key).
bool looksLikeMovie(std::uint8_t const* p, std::size_t n) {
    if (n >= 8)
        for (char const* box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
            if (std::memcmp(p + 4, box, 4) == 0) return true;
    static std::uint8_t const ebml[] = {0x1A, 0x45, 0xDF, 0xA3}, mxf[] = {0x06, 0x0E, 0x2B, 0x34};
    return n >= 4 && (std::memcmp(p, ebml, 4) == 0 || std::memcmp(p, mxf, 4) == 0);
}

boost::intrusive_ptr<fxx::AudioFile<float>> decodeMovieAudio(std::string const& path, std::uint8_t const* head,
                                                             std::size_t size, bool* handled, std::string* message) {
    *handled = looksLikeMovie(head, size);
    if (!*handled) return nullptr;
    MovieLibrary const* library = movieLibrary(message);
    return library ? library->decodeAudio(path, message) : nullptr;
}

}  // namespace

MovieLibrary const* movieLibrary(std::string* error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // Beside this library (in the build and where it is installed), else where the loader looks.
        std::string beside;
        Dl_info self = {};
        if (::dladdr(reinterpret_cast<void*>(&movieLibrary), &self) && self.dli_fname) {
            std::string const path = self.dli_fname;
            std::size_t const slash = path.find_last_of('/');
            if (slash != std::string::npos) beside = path.substr(0, slash + 1) + kLibrary;
        }
        void* handle = beside.empty() ? nullptr : ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            char const* why = ::dlerror();
            failure = why ? why : "not found";
            return;
        }
        using Entry = MovieLibrary const* (*)();
        auto const entry = reinterpret_cast<Entry>(::dlsym(handle, "fxxMovieLibrary"));
        if (!entry) {
            // Appended rather than concatenated: g++ 12 warns of a bound it cannot see on the temporary.
            failure = kLibrary;
            failure += " has no entry fxxMovieLibrary";
            return;
        }
        g_library = entry();
    });
    MovieLibrary const* library = g_library.load();
    if (!library && error) *error = "movie files and image streams need FFmpeg's libraries: " + failure;
    return library;
}

std::shared_ptr<ClipSource> openMovieClip(std::string const& path, std::optional<StreamFormat> stream,
                                          std::string const& size, std::string option, std::string* error,
                                          std::optional<FrameRate> rate) {
    MovieLibrary const* library = movieLibrary(error);
    return library ? library->openClip(path, stream, size, std::move(option), error, rate) : nullptr;
}

MovieInfo const* movieInfoOf(ClipSource const& clip) {
    // No clip is a movie before the library is loaded.
    MovieLibrary const* library = g_library.load();
    return library ? library->infoOf(clip) : nullptr;
}

std::optional<MovieTarget> movieTargetOf(std::string const& path, std::optional<StreamFormat> stream,
                                         std::string const& codec, std::string const& quality, std::string* error,
                                         bool (*findEncoder)(char const* name)) {
    MovieLibrary const* library = movieLibrary(error);
    if (!library) return std::nullopt;
    return library->targetOf(path, stream, codec, quality, error, findEncoder);
}

std::unique_ptr<MovieWriter> MovieWriter::open(MovieTarget const& target, MovieSettings const& settings,
                                               std::string* error) {
    MovieLibrary const* library = movieLibrary(error);
    return library ? library->openWriter(target, settings, error) : nullptr;
}

std::string timecodeAfter(std::string const& start, FrameRate rate, std::int64_t frames) {
    MovieLibrary const* library = movieLibrary(nullptr);
    return library ? library->timecodeAfter(start, rate, frames) : std::string();
}

void installMovieAudio() { fxx::setOtherAudioDecoder(decodeMovieAudio); }

}  // namespace fxservice
